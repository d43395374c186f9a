#include "decoder/simd_avx2.h"

#include <immintrin.h>

#include "decoder/simd_avx2_inline.h"


namespace glimpy::avx2 {

bool Available() {
#ifdef GLIMPY_NO_SIMD
    return false;  // the build takes the plain forms only
#else
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#endif
}

namespace {

constexpr int32_t K1 = 0x2D413CCC, K2 = 0x3B20D79D, K3 = 0x22A2F4F7, K4 = 0x539EBA43;

// floor(x * k / 2^29) in every lane, the product formed exactly: the low 32
// bits of a 64-bit product shifted right by 29 are the same whether the
// shift is arithmetic or logical.
__attribute__((target("avx2"))) inline __m256i P(__m256i x, __m256i k) {
    __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, k), 29);
    // Odd lanes: bits 29 to 60 of the product moved to the lane's high half.
    __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), k), 3);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

__attribute__((target("avx2"))) inline void Pass(__m256i v[8], const __m256i k[4]) {
    __m256i t10 = _mm256_add_epi32(v[0], v[4]), t11 = _mm256_sub_epi32(v[0], v[4]);
    __m256i t13 = _mm256_add_epi32(v[2], v[6]);
    __m256i t12 = _mm256_sub_epi32(P(_mm256_sub_epi32(v[2], v[6]), k[0]), t13);
    __m256i e0 = _mm256_add_epi32(t10, t13), e3 = _mm256_sub_epi32(t10, t13);
    __m256i e1 = _mm256_add_epi32(t11, t12), e2 = _mm256_sub_epi32(t11, t12);
    __m256i z13 = _mm256_add_epi32(v[5], v[3]), z10 = _mm256_sub_epi32(v[5], v[3]);
    __m256i z11 = _mm256_add_epi32(v[1], v[7]), z12 = _mm256_sub_epi32(v[1], v[7]);
    __m256i o7 = _mm256_add_epi32(z11, z13);
    __m256i z5 = P(_mm256_add_epi32(z10, z12), k[1]);
    __m256i u10 = _mm256_sub_epi32(P(z12, k[2]), z5);
    __m256i u12 = _mm256_sub_epi32(z5, P(z10, k[3]));
    __m256i u11 = P(_mm256_sub_epi32(z11, z13), k[0]);
    __m256i o6 = _mm256_sub_epi32(u12, o7), o5 = _mm256_sub_epi32(u11, o6), o4 = _mm256_add_epi32(u10, o5);
    v[0] = _mm256_add_epi32(e0, o7);
    v[7] = _mm256_sub_epi32(e0, o7);
    v[1] = _mm256_add_epi32(e1, o6);
    v[6] = _mm256_sub_epi32(e1, o6);
    v[2] = _mm256_add_epi32(e2, o5);
    v[5] = _mm256_sub_epi32(e2, o5);
    v[3] = _mm256_sub_epi32(e3, o4);
    v[4] = _mm256_add_epi32(e3, o4);
}

// floor(x * w / 2^48): the high 32 bits of the exact product, shifted by 16.
__attribute__((target("avx2"))) inline __m256i Term(__m256i x, __m256i w) {
    __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, w), 32);
    __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(x, 32), w);
    return _mm256_srai_epi32(_mm256_blend_epi32(even, odd, 0xAA), 16);
}

// Sixteen lanes clamped to 0..255 by saturating packs, in pixel order.
__attribute__((target("avx2"))) inline __m128i clamp8(__m256i a, __m256i b) {
    __m256i w = _mm256_packs_epi32(a, b);
    w = _mm256_permute4x64_epi64(w, 0xD8);
    __m256i bytes = _mm256_packus_epi16(w, w);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
}

}  // namespace

// The rows are loaded and stored one by one, written out, so that the
// compiler keeps the block in registers rather than copying it.
__attribute__((target("avx2"))) void InverseDctBlock(int32_t* block) {
    __m256i* rows = reinterpret_cast<__m256i*>(block);
    __m256i v[8];
    v[0] = _mm256_loadu_si256(rows + 0);
    v[1] = _mm256_loadu_si256(rows + 1);
    v[2] = _mm256_loadu_si256(rows + 2);
    v[3] = _mm256_loadu_si256(rows + 3);
    v[4] = _mm256_loadu_si256(rows + 4);
    v[5] = _mm256_loadu_si256(rows + 5);
    v[6] = _mm256_loadu_si256(rows + 6);
    v[7] = _mm256_loadu_si256(rows + 7);
    // Only a DC value: every product is of zero and all 64 samples equal it.
    __m256i ac = _mm256_or_si256(_mm256_or_si256(_mm256_or_si256(v[1], v[2]), _mm256_or_si256(v[3], v[4])),
                                 _mm256_or_si256(_mm256_or_si256(v[5], v[6]), v[7]));
    ac = _mm256_or_si256(ac, _mm256_blend_epi32(v[0], _mm256_setzero_si256(), 0x01));
    if (_mm256_testz_si256(ac, ac)) {
        __m256i dc = _mm256_broadcastd_epi32(_mm256_castsi256_si128(v[0]));
        for (int r = 0; r < 8; ++r) _mm256_storeu_si256(rows + r, dc);
        return;
    }
    const __m256i k[4] = {_mm256_set1_epi64x(K1), _mm256_set1_epi64x(K2), _mm256_set1_epi64x(K3),
                          _mm256_set1_epi64x(K4)};
    Pass(v, k);  // the eight columns
    Transpose(v);
    Pass(v, k);  // the eight rows, as columns of the transposed block
    Transpose(v);
    _mm256_storeu_si256(rows + 0, v[0]);
    _mm256_storeu_si256(rows + 1, v[1]);
    _mm256_storeu_si256(rows + 2, v[2]);
    _mm256_storeu_si256(rows + 3, v[3]);
    _mm256_storeu_si256(rows + 4, v[4]);
    _mm256_storeu_si256(rows + 5, v[5]);
    _mm256_storeu_si256(rows + 6, v[6]);
    _mm256_storeu_si256(rows + 7, v[7]);
}

__attribute__((target("avx2"))) void ConvertRow(const int32_t* y0, const int32_t* y1,
                                                const int32_t* cb, const int32_t* cr, uint8_t* out) {
    const __m256i wB = _mm256_set1_epi64x(0x716872B0), wR = _mm256_set1_epi64x(0x59BA5E35);
    const __m256i wGb = _mm256_set1_epi64x(0x160663C7), wGr = _mm256_set1_epi64x(0x2DB47842);
    __m256i vcb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb));
    __m256i vcr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr));
    __m256i tB = Term(vcb, wB), tR = Term(vcr, wR);
    __m256i tG = _mm256_add_epi32(Term(vcb, wGb), Term(vcr, wGr));
    const __m256i lo = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i hi = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    const __m256i c128 = _mm256_set1_epi32(128);
    __m256i ya = _mm256_add_epi32(_mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0)), 18), c128);
    __m256i yb = _mm256_add_epi32(_mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y1)), 18), c128);
    __m128i B = clamp8(_mm256_add_epi32(ya, _mm256_permutevar8x32_epi32(tB, lo)),
                       _mm256_add_epi32(yb, _mm256_permutevar8x32_epi32(tB, hi)));
    __m128i G = clamp8(_mm256_sub_epi32(ya, _mm256_permutevar8x32_epi32(tG, lo)),
                       _mm256_sub_epi32(yb, _mm256_permutevar8x32_epi32(tG, hi)));
    __m128i R = clamp8(_mm256_add_epi32(ya, _mm256_permutevar8x32_epi32(tR, lo)),
                       _mm256_add_epi32(yb, _mm256_permutevar8x32_epi32(tR, hi)));
    // Blue, green and red planes of 16 pixels interleaved into 48 bytes.
    const __m128i b0 = _mm_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
    const __m128i g0 = _mm_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
    const __m128i r0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
    const __m128i g1 = _mm_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
    const __m128i r1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
    const __m128i b2 = _mm_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
    const __m128i r2 = _mm_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
    __m128i* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o + 0, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(B, b0), _mm_shuffle_epi8(G, g0)),
                                         _mm_shuffle_epi8(R, r0)));
    _mm_storeu_si128(o + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(B, b1), _mm_shuffle_epi8(G, g1)),
                                         _mm_shuffle_epi8(R, r1)));
    _mm_storeu_si128(o + 2, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(B, b2), _mm_shuffle_epi8(G, g2)),
                                         _mm_shuffle_epi8(R, r2)));
}

}  // namespace glimpy::avx2
