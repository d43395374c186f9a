#include "decoder/simd_avx2.h"

#include <immintrin.h>

#include "jpeg/avx2_block.h"


namespace glimpy::avx2 {

namespace {
bool enabled = true;
}  // namespace

bool Available() {
#ifdef GLIMPY_NO_SIMD
    return false;  // the build takes the plain forms only
#else
    static const bool has = __builtin_cpu_supports("avx2");
    return has && enabled;
#endif
}

void SetEnabled(bool on) { enabled = on; }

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

// The colour step splits a row's luma into even and odd pixels, so that
// pixel 2c and 2c + 1 both meet chroma c in the same lane. After the
// saturating packs, the 128-bit lane 0 holds the pixels 0 2 8 10 1 3 9 11
// and lane 1 the pixels 4 6 12 14 5 7 13 15: blue then green in one
// vector, red (twice) in another. These masks pick each output byte.
constexpr int kLanePixels[2][8] = {{0, 2, 8, 10, 1, 3, 9, 11}, {4, 6, 12, 14, 5, 7, 13, 15}};

struct InterleaveMasks {
    alignas(16) int8_t m[3][4][16];  // output vector, source (bg0, r0, bg1, r1), byte
};
constexpr InterleaveMasks MakeInterleaveMasks() {
    InterleaveMasks t{};
    for (int o = 0; o < 48; ++o) {
        for (int src = 0; src < 4; ++src) t.m[o / 16][src][o % 16] = -1;
        int x = o / 3, channel = o % 3;
        for (int lane = 0; lane < 2; ++lane)
            for (int j = 0; j < 8; ++j) {
                if (kLanePixels[lane][j] != x) continue;
                int src = 2 * lane + (channel == 2 ? 1 : 0);
                t.m[o / 16][src][o % 16] = static_cast<int8_t>(channel == 1 ? 8 + j : j);
            }
    }
    return t;
}
constexpr InterleaveMasks kInterleave = MakeInterleaveMasks();

}  // namespace

// The rows are stored one by one, written out, so that the compiler keeps
// the block in registers rather than copying it.
__attribute__((target("avx2"))) void InverseDctBlock(int32_t* block) {
    __m256i* rows = reinterpret_cast<__m256i*>(block);
    __m256i v[8];
    LoadRows(block, v);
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

__attribute__((target("avx2"))) inline void ConvertRowInline(const int32_t* y0, const int32_t* y1,
                                                             const int32_t* cb, const int32_t* cr, uint8_t* out) {
    const __m256i wB = _mm256_set1_epi64x(0x716872B0), wR = _mm256_set1_epi64x(0x59BA5E35);
    const __m256i wGb = _mm256_set1_epi64x(0x160663C7), wGr = _mm256_set1_epi64x(0x2DB47842);
    // Chroma in the lane order of the even and odd pixels: 0 1 4 5 2 3 6 7.
    __m256i vcb = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb)), 0xD8);
    __m256i vcr = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr)), 0xD8);
    __m256i tB = Term(vcb, wB), tR = Term(vcr, wR);
    __m256i tG = _mm256_add_epi32(Term(vcb, wGb), Term(vcr, wGr));
    __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0)));
    __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y1)));
    const __m256i c128 = _mm256_set1_epi32(128);
    __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));  // 0 2 8 10 4 6 12 14
    __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));   // 1 3 9 11 5 7 13 15
    even = _mm256_add_epi32(_mm256_srai_epi32(even, 18), c128);
    odd = _mm256_add_epi32(_mm256_srai_epi32(odd, 18), c128);
    __m256i blue = _mm256_packs_epi32(_mm256_add_epi32(even, tB), _mm256_add_epi32(odd, tB));
    __m256i green = _mm256_packs_epi32(_mm256_sub_epi32(even, tG), _mm256_sub_epi32(odd, tG));
    __m256i red = _mm256_packs_epi32(_mm256_add_epi32(even, tR), _mm256_add_epi32(odd, tR));
    __m256i bg = _mm256_packus_epi16(blue, green);
    __m256i rr = _mm256_packus_epi16(red, red);
    const __m128i src[4] = {_mm256_castsi256_si128(bg), _mm256_castsi256_si128(rr),
                            _mm256_extracti128_si256(bg, 1), _mm256_extracti128_si256(rr, 1)};
    __m128i* o = reinterpret_cast<__m128i*>(out);
    for (int i = 0; i < 3; ++i) {
        const __m128i* m = reinterpret_cast<const __m128i*>(kInterleave.m[i]);
        __m128i lo = _mm_or_si128(_mm_shuffle_epi8(src[0], _mm_load_si128(m + 0)),
                                  _mm_shuffle_epi8(src[1], _mm_load_si128(m + 1)));
        __m128i hi = _mm_or_si128(_mm_shuffle_epi8(src[2], _mm_load_si128(m + 2)),
                                  _mm_shuffle_epi8(src[3], _mm_load_si128(m + 3)));
        _mm_storeu_si128(o + i, _mm_or_si128(lo, hi));
    }
}

__attribute__((target("avx2"))) void ConvertRow(const int32_t* y0, const int32_t* y1,
                                                const int32_t* cb, const int32_t* cr, uint8_t* out) {
    ConvertRowInline(y0, y1, cb, cr, out);
}

__attribute__((target("avx2"))) void ConvertMcu(const int32_t (*blocks)[64], uint8_t* topRow, ptrdiff_t rowStep) {
    for (int r = 0; r < 8; ++r, topRow += rowStep)
        ConvertRowInline(blocks[0] + 8 * r, blocks[1] + 8 * r, blocks[2] + 8 * r, blocks[3] + 8 * r, topRow);
}

}  // namespace glimpy::avx2
