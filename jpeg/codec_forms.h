// The switch between the codec's fast and plain forms, for the decoder and
// the encoder alike: the fast forms (the decoder's and the encoder's vector
// forms and the Huffman decoder's fast form) run where the processor has
// what they need (platform/processor_features.h) and the switch allows
// them. Each codec asks once per frame or picture.
#pragma once

namespace glimpy::avx2 {

// True where the fast forms may run: the processor has AVX2 and BMI2 and
// the forms are switched on.
bool Available();
// The run-time switch: off, the codec takes the plain forms everywhere
// (tests and the fuzzer compare the two); on again, the fast forms where
// the processor has them. On at start. Not for use while a frame decodes.
void SetEnabled(bool on);

// True where the AVX-512 forms (the encoder's transform and quantisation)
// may run besides: Available(), the processor has AVX-512 F, DQ, BW and VL,
// and they are switched on. They give the same integers as the AVX2 and
// plain forms.
bool Avx512Available();
// Off, the fast forms keep to AVX2 (tests compare the two); on at start.
void SetAvx512Enabled(bool on);

}  // namespace glimpy::avx2
