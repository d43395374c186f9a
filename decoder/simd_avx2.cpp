/*
 * Decides whether the vector forms may run, from processor checks made once and switches that are
 * read on each call.
 */
#include "decoder/simd_avx2.h"

namespace glimpy::avx2 {

namespace {
bool enabled = true;
bool avx512Enabled = true;
}  // namespace

bool Available() {
#ifdef GLIMPY_NO_SIMD
    return false;  // the build takes the plain forms only
#else
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return has && enabled;
#endif
}

void SetEnabled(bool on) {
    enabled = on;
}

bool Avx512Available() {
#ifdef GLIMPY_NO_SIMD
    return false;  // as Available()
#else
    static const bool has =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    // Going through Available() means that SetEnabled(false) turns the AVX-512 forms off too,
    // whatever their own switch says.
    return has && avx512Enabled && Available();
#endif
}

void SetAvx512Enabled(bool on) {
    avx512Enabled = on;
}

}  // namespace glimpy::avx2
