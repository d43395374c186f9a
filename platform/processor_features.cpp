/*
 * Fills the feature flags from the compiler's processor queries, or with false throughout when
 * GLIMPY_NO_SIMD is defined.
 */
#include "platform/processor_features.h"

namespace platform {

namespace {

ProcessorFeatures Ask() {
#ifdef GLIMPY_NO_SIMD
    return {};  // the build takes the plain forms only
#else
    return {__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("bmi2") != 0,
            __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")};
#endif
}

}  // namespace

const ProcessorFeatures& Processor() {
    // The language runs this initialiser once, even when several threads arrive first together.
    static const ProcessorFeatures features = Ask();
    return features;
}

}  // namespace platform
