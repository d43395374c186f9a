// The encoder's transform and quantisation with AVX-512: the column pass as
// in the AVX2 form, then the row pass and the quantisation in 64-bit lanes,
// eight rows to a register, for every block (no test for what fits 32
// bits, no second path); the values go out in zigzag order, so that the
// Huffman coder takes them by their index.
//
// GCC 12's AVX-512 headers make their undefined vectors from themselves,
// which -Wuninitialized (and, in the sanitizer builds, -Wmaybe-uninitialized)
// reports inside the intrinsics, not here.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "jpeg/constant_tables.h"
#include "snapshot/encoder_avx2.h"
#include "snapshot/forward_dct_avx2.h"

namespace glimpy::avx2 {

namespace {

#define GLIMPY_AVX512 __attribute__((target("avx2,avx512f,avx512dq,avx512bw,avx512vl"))) inline

// M(x, K) from the low half of the exact product: its magnitude stays
// below 2^63, as the row pass's values are below 2^31.7 and K below 2^30.4.
GLIMPY_AVX512 __m512i M512(__m512i x, int64_t k) {
    return _mm512_srai_epi64(_mm512_mullo_epi64(x, _mm512_set1_epi64(k)), 30);
}

GLIMPY_AVX512 void Transform512(__m512i d[8]) {
    __m512i s07 = _mm512_add_epi64(d[0], d[7]), t07 = _mm512_sub_epi64(d[0], d[7]);
    __m512i s16 = _mm512_add_epi64(d[1], d[6]), t16 = _mm512_sub_epi64(d[1], d[6]);
    __m512i s25 = _mm512_add_epi64(d[2], d[5]), t25 = _mm512_sub_epi64(d[2], d[5]);
    __m512i s34 = _mm512_add_epi64(d[3], d[4]), t34 = _mm512_sub_epi64(d[3], d[4]);
    __m512i e0 = _mm512_add_epi64(s07, s34), e3 = _mm512_sub_epi64(s07, s34);
    __m512i e1 = _mm512_add_epi64(s16, s25), e2 = _mm512_sub_epi64(s16, s25);
    __m512i z1 = M512(_mm512_add_epi64(e2, e3), K4);
    d[0] = _mm512_add_epi64(e0, e1);
    d[4] = _mm512_sub_epi64(e0, e1);
    d[2] = _mm512_add_epi64(e3, z1);
    d[6] = _mm512_sub_epi64(e3, z1);
    __m512i p0 = _mm512_add_epi64(t34, t25), p1 = _mm512_add_epi64(t25, t16),
            p2 = _mm512_add_epi64(t16, t07);
    __m512i z5 = M512(_mm512_sub_epi64(p0, p2), K1);
    __m512i z2 = _mm512_add_epi64(M512(p0, K2), z5);
    __m512i z4 = _mm512_add_epi64(M512(p2, K3), z5);
    __m512i z3 = M512(p1, K4);
    __m512i z11 = _mm512_add_epi64(t07, z3), z13 = _mm512_sub_epi64(t07, z3);
    d[5] = _mm512_add_epi64(z13, z2);
    d[3] = _mm512_sub_epi64(z13, z2);
    d[1] = _mm512_add_epi64(z11, z4);
    d[7] = _mm512_sub_epi64(z11, z4);
}

// The quantised values sit in four registers of sixteen, register j holding
// the places 16j to 16j + 15 of QuantisedSlot (columns 2j and 2j + 1).
// Zigzag index k is picked by the low five bits of its place from registers
// 0 and 1, or from 2 and 3 where bit k % 16 of fromHigh[k / 16] is set.
struct ZigzagPicks {
    alignas(64) int32_t place[4][16];
    uint16_t fromHigh[4];
};
constexpr ZigzagPicks MakeZigzagPicks() {
    ZigzagPicks z{};
    for (int k = 0; k < 64; ++k) {
        uint32_t slot = QuantisedSlot(kZigzag[k]);
        z.place[k / 16][k % 16] = static_cast<int32_t>(slot % 32);
        if (slot >= 32)
            z.fromHigh[k / 16] = static_cast<uint16_t>(z.fromHigh[k / 16] | (1u << (k % 16)));
    }
    return z;
}
constexpr ZigzagPicks kZigzagPicks = MakeZigzagPicks();

}  // namespace

__attribute__((target("avx2,avx512f,avx512dq,avx512bw,avx512vl"))) void ForwardDctQuantise512(
    const int32_t* samples, const uint32_t* multipliersByColumn, QuantisedBlock* out) {
    __m256i v[8];
    Columns(samples, v);
    __m512i w[8];
    for (int c = 0; c < 8; ++c) w[c] = _mm512_cvtepi32_epi64(v[c]);
    Transform512(w);
    // Quantised, each column's values to the low halves of its lanes; two
    // columns to a register of sixteen.
    const __m512i half = _mm512_set1_epi64(int64_t{1} << 47);
    for (int c = 0; c < 8; ++c) {
        const __m256i* column = reinterpret_cast<const __m256i*>(multipliersByColumn + 8 * c);
        __m512i m = _mm512_cvtepu32_epi64(_mm256_loadu_si256(column));
        w[c] = _mm512_srai_epi64(_mm512_add_epi64(_mm512_mullo_epi64(w[c], m), half), 48);
    }
    const __m512i lowHalves =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    __m512i r[4];
    for (int j = 0; j < 4; ++j) r[j] = _mm512_permutex2var_epi32(w[2 * j], lowHalves, w[2 * j + 1]);
    uint64_t nonzero = 0;
    for (int i = 0; i < 4; ++i) {
        __m512i place = _mm512_load_si512(kZigzagPicks.place[i]);
        __m512i q = _mm512_mask_blend_epi32(kZigzagPicks.fromHigh[i],
                                            _mm512_permutex2var_epi32(r[0], place, r[1]),
                                            _mm512_permutex2var_epi32(r[2], place, r[3]));
        __m512i magnitude = _mm512_castps_si512(_mm512_cvtepi32_ps(_mm512_abs_epi32(q)));
        __m512i size = _mm512_sub_epi32(_mm512_srli_epi32(magnitude, kFloatFractionBits),
                                        _mm512_set1_epi32(kFloatExponentLessSize));
        __m512i low =
            _mm512_sub_epi32(_mm512_sllv_epi32(_mm512_set1_epi32(1), size), _mm512_set1_epi32(1));
        _mm512_store_si512(out->value + 16 * i, q);
        _mm512_store_si512(out->sizeRow + 16 * i, _mm512_slli_epi32(size, 4));
        _mm512_store_si512(out->extra + 16 * i,
                           _mm512_and_si512(_mm512_add_epi32(q, _mm512_srai_epi32(q, 31)), low));
        nonzero |= uint64_t{_mm512_test_epi32_mask(q, q)} << (16 * i);
    }
    out->nonzero = nonzero;
}

}  // namespace glimpy::avx2
