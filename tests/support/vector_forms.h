// Why a test of the codec's vector forms against its plain forms is
// skipped: the build has the plain forms alone, or the processor lacks AVX2
// or BMI2.
#pragma once

namespace glimpy_test {
#ifdef GLIMPY_NO_SIMD
inline constexpr char kNoVectorForms[] = "the vector forms are off in this build (GLIMPY_SIMD=OFF)";
#else
inline constexpr char kNoVectorForms[] = "this processor lacks AVX2 or BMI2";
#endif
}  // namespace glimpy_test
