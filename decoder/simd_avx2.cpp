#include "decoder/simd_avx2.h"

namespace glimpy::avx2 {

namespace {
bool enabled = true;
}  // namespace

bool Available() {
#ifdef GLIMPY_NO_SIMD
    return false;  // the build takes the plain forms only
#else
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return has && enabled;
#endif
}

void SetEnabled(bool on) { enabled = on; }

}  // namespace glimpy::avx2
