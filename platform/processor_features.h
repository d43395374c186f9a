// What the processor offers the fast forms, asked once for the process:
// the first call asks the processor, every later one reads that answer.
// The codec's switch (jpeg/codec_forms.h) and the paint's pel loops
// (platform/pm_pels.h) take the features from here and nowhere else. A
// build with GLIMPY_SIMD off has none of them, so that only the plain forms
// run.
#pragma once

namespace platform {

struct ProcessorFeatures {
    bool avx2;
    bool bmi2;
    bool avx512;  // F, DQ, BW and VL, as the encoder's AVX-512 form needs them
};
const ProcessorFeatures& Processor();

}  // namespace platform
