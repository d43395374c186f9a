// AVX2 forms of the inverse DCT and the colour conversion, and the switch
// between the codec's fast and plain forms. The AVX2 forms compute the same
// integers as the plain forms, eight lanes at a time; the plain forms run
// where the processor lacks AVX2 or the build has GLIMPY_SIMD off.
#pragma once
#include <cstddef>
#include <cstdint>

namespace glimpy::avx2 {

// True where the fast forms (the decoder's and the encoder's vector forms
// and the Huffman decoder's fast form) may run: the processor has AVX2 and
// BMI2 and the forms are switched on. Asked once per frame or picture.
bool Available();
// The run-time switch: off, the codec takes the plain forms everywhere
// (tests and the fuzzer compare the two); on again, the fast forms where
// the processor has them. On at start. Not for use while a frame decodes.
void SetEnabled(bool on);

// True where the AVX-512 forms (the encoder's transform and quantisation)
// may run besides: Available(), the processor has AVX-512 F, DQ, BW and VL,
// and they are switched on. They give the same integers as the AVX2 and
// plain forms. Asked once per picture.
bool Avx512Available();
// Off, the fast forms keep to AVX2 (tests compare the two); on at start.
void SetAvx512Enabled(bool on);

// What a transformed block holds, as InverseDctBlock finds it on the way:
// the colour step computes a chroma row once when all rows are equal.
inline constexpr uint32_t kRowsEqual = 1;  // the eight rows are equal
inline constexpr uint32_t kAllEqual = 3;   // all 64 samples are equal (rows equal too)

// One block in place: columns, then rows. Returns its shape (0, kRowsEqual
// or kAllEqual).
uint32_t InverseDctBlock(int32_t* block);
// The eight rows of an MCU (blocks Y0, Y1, Cb, Cr, transformed): the top
// row's 48 blue-green-red bytes at `topRow`, each next row `rowStep` bytes
// further. `shapes` holds each block's shape, block b at bits 2b and 2b + 1;
// 0 (nothing known) is always right.
void ConvertMcu(const int32_t (*blocks)[64], uint8_t* topRow, ptrdiff_t rowStep,
                uint32_t shapes = 0);
// InverseDctBlock on the four blocks, then ConvertMcu with their shapes.
void TransformAndConvertMcu(int32_t (*blocks)[64], uint8_t* topRow, ptrdiff_t rowStep);

}  // namespace glimpy::avx2
