// Pieces of the forward transform shared by the encoder's AVX2 and AVX-512
// forms: the one-dimensional transform on eight lanes and the column pass.
#pragma once
#include <immintrin.h>

#include <cstdint>

#include "jpeg/avx2_block.h"

namespace glimpy::avx2 {

#define GLIMPY_AVX2 __attribute__((target("avx2"))) inline

constexpr int32_t K1 = 0x187DE2A6, K2 = 0x22A2F4F7, K3 = 0x539EBA43, K4 = 0x2D413CCC;

// The size of a nonzero quantised value v (the bit width of |v|) from |v|
// converted to a float: the exponent field above its 23 fraction bits holds
// floor(log2 |v|) + 127, so the size is that field less 126. Exact only
// while |v| < 2^24, where the float holds |v| whole (beyond, rounding can
// carry into the next power of two); the quantised values, which the code
// tables take up to 11 bits, stay far below.
inline constexpr int kFloatFractionBits = 23;
inline constexpr int kFloatExponentLessSize = 126;

// floor(x K / 2^30) in 32-bit lanes, for products that fit 62 bits.
GLIMPY_AVX2 __m256i M32(__m256i x, __m256i k) {
    __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, k), 30);
    __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), k), 2);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// The one-dimensional transform on 32-bit lanes (and, with other lane
// types, on 64-bit lanes).
struct Lanes32 {
    GLIMPY_AVX2 static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
    GLIMPY_AVX2 static __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
    GLIMPY_AVX2 static __m256i M(__m256i a, __m256i k) { return M32(a, k); }
};
template <class L>
GLIMPY_AVX2 void Transform(__m256i d[8]) {
    const __m256i k1 = _mm256_set1_epi64x(K1), k2 = _mm256_set1_epi64x(K2);
    const __m256i k3 = _mm256_set1_epi64x(K3), k4 = _mm256_set1_epi64x(K4);
    __m256i s07 = L::Add(d[0], d[7]), t07 = L::Sub(d[0], d[7]);
    __m256i s16 = L::Add(d[1], d[6]), t16 = L::Sub(d[1], d[6]);
    __m256i s25 = L::Add(d[2], d[5]), t25 = L::Sub(d[2], d[5]);
    __m256i s34 = L::Add(d[3], d[4]), t34 = L::Sub(d[3], d[4]);
    __m256i e0 = L::Add(s07, s34), e3 = L::Sub(s07, s34), e1 = L::Add(s16, s25),
            e2 = L::Sub(s16, s25);
    __m256i z1 = L::M(L::Add(e2, e3), k4);
    d[0] = L::Add(e0, e1);
    d[4] = L::Sub(e0, e1);
    d[2] = L::Add(e3, z1);
    d[6] = L::Sub(e3, z1);
    __m256i p0 = L::Add(t34, t25), p1 = L::Add(t25, t16), p2 = L::Add(t16, t07);
    __m256i z5 = L::M(L::Sub(p0, p2), k1);
    __m256i z2 = L::Add(L::M(p0, k2), z5);
    __m256i z4 = L::Add(L::M(p2, k3), z5);
    __m256i z3 = L::M(p1, k4);
    __m256i z11 = L::Add(t07, z3), z13 = L::Sub(t07, z3);
    d[5] = L::Add(z13, z2);
    d[3] = L::Sub(z13, z2);
    d[1] = L::Add(z11, z4);
    d[7] = L::Sub(z11, z4);
}

// The column pass on all eight columns at once (their values fit 32 bits),
// then transposed: v[c] holds column c, one lane per row.
GLIMPY_AVX2 void Columns(const int32_t* samples, __m256i v[8]) {
    LoadRows(samples, v);
    Transform<Lanes32>(v);
    Transpose(v);
}

}  // namespace glimpy::avx2
