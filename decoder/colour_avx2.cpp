// The AVX2 form of the colour conversion, two picture rows at a time (one
// per 128-bit lane), in 16-bit lanes: every sum it forms fits them for any
// 32-bit samples. A luma value is at most 2^13 in magnitude after its 18
// fraction bits are dropped, a chroma term at most 1.772 x 2^13, so a
// colour before clamping lies within +-22835, and the saturating pack to
// bytes is the clamp to 0..255.
#include <immintrin.h>

#include "decoder/simd_avx2.h"

namespace glimpy::avx2 {

namespace {

#define GLIMPY_AVX2 __attribute__((target("avx2"))) inline

// The luma of a row packed to 16 bits lands in each 128-bit lane as the
// pixels 0 1 2 3 8 9 10 11 (lane 0) and 4 5 6 7 12 13 14 15 (lane 1); the
// chroma terms are laid out to meet them, two pixels per chroma sample.
//
// floor(x w / 2^48) fits 16 bits for every 32-bit x, so it is bits 48 to
// 63 of the exact 64-bit product: word 0 of a product shifted right by 48
// (even lanes), word 3 of the product itself (odd lanes). Blended, the
// chroma values c0 c1 c4 c5 | c2 c3 c6 c7 (the input reordered) leave their
// terms in words 0, 3, 4 and 7 of each lane.
struct ChromaTerms {
    __m256i blue, green, red;  // + 128, - 128 and + 128: the level shift goes with them
};

GLIMPY_AVX2 __m256i Term(__m256i even, __m256i odd, __m256i w) {
    return _mm256_blend_epi16(_mm256_srli_epi64(_mm256_mul_epi32(even, w), 48),
                              _mm256_mul_epi32(odd, w), 0x88);
}

GLIMPY_AVX2 ChromaTerms MakeTerms(const int32_t* cb, const int32_t* cr) {
    const __m256i wB = _mm256_set1_epi64x(0x716872B0), wR = _mm256_set1_epi64x(0x59BA5E35);
    const __m256i wGb = _mm256_set1_epi64x(0x160663C7), wGr = _mm256_set1_epi64x(0x2DB47842);
    const __m256i pairs = _mm256_setr_epi8(0, 1, 0, 1, 6, 7, 6, 7, 8, 9, 8, 9, 14, 15, 14, 15,  //
                                           0, 1, 0, 1, 6, 7, 6, 7, 8, 9, 8, 9, 14, 15, 14, 15);
    const __m256i level = _mm256_set1_epi16(128);
    __m256i vcb =
        _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb)), 0xD8);
    __m256i vcr =
        _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr)), 0xD8);
    __m256i cbOdd = _mm256_srli_epi64(vcb, 32), crOdd = _mm256_srli_epi64(vcr, 32);
    __m256i green = _mm256_add_epi16(Term(vcb, cbOdd, wGb), Term(vcr, crOdd, wGr));
    return {_mm256_add_epi16(_mm256_shuffle_epi8(Term(vcb, cbOdd, wB), pairs), level),
            _mm256_sub_epi16(_mm256_shuffle_epi8(green, pairs), level),
            _mm256_add_epi16(_mm256_shuffle_epi8(Term(vcr, crOdd, wR), pairs), level)};
}

// floor(y / 2^18) of a row's 16 luma values, 16 bits each, in the lane
// order above.
GLIMPY_AVX2 __m256i Luma(const int32_t* y0, const int32_t* y1) {
    __m256i a = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y0)), 18);
    __m256i b = _mm256_srai_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y1)), 18);
    return _mm256_packs_epi32(a, b);
}

// The bytes of one colour for two rows: row r in lane 0, row r + 1 in lane
// 1, each as the pixels 0 1 2 3 8 9 10 11 4 5 6 7 12 13 14 15.
GLIMPY_AVX2 __m256i Bytes(__m256i first, __m256i second) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
}

// Byte masks that gather the 48 blue-green-red bytes of a row from the
// three colours' bytes in that order.
struct InterleaveMasks {
    alignas(32) int8_t m[3][3][32];  // output vector, colour, byte (both lanes alike)
};
constexpr InterleaveMasks MakeInterleaveMasks() {
    InterleaveMasks t{};
    for (int o = 0; o < 48; ++o) {
        int x = o / 3, colour = o % 3;
        int at = x < 4 ? x : x < 8 ? x + 4 : x < 12 ? x - 4 : x;  // where pixel x stands
        for (int c = 0; c < 3; ++c)
            for (int lane = 0; lane < 2; ++lane)
                t.m[o / 16][c][16 * lane + o % 16] = c == colour ? int8_t(at) : -1;
    }
    return t;
}
constexpr InterleaveMasks kInterleave = MakeInterleaveMasks();

// Two rows: luma of rows r and r + 1, chroma terms of each.
GLIMPY_AVX2 void StoreTwoRows(__m256i lumaR, __m256i lumaS, const ChromaTerms& tR,
                              const ChromaTerms& tS, uint8_t* rowR, uint8_t* rowS) {
    __m256i blue = Bytes(_mm256_add_epi16(lumaR, tR.blue), _mm256_add_epi16(lumaS, tS.blue));
    __m256i green = Bytes(_mm256_sub_epi16(lumaR, tR.green), _mm256_sub_epi16(lumaS, tS.green));
    __m256i red = Bytes(_mm256_add_epi16(lumaR, tR.red), _mm256_add_epi16(lumaS, tS.red));
    for (int i = 0; i < 3; ++i) {
        const __m256i* m = reinterpret_cast<const __m256i*>(kInterleave.m[i]);
        __m256i out =
            _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(blue, _mm256_load_si256(m + 0)),
                                            _mm256_shuffle_epi8(green, _mm256_load_si256(m + 1))),
                            _mm256_shuffle_epi8(red, _mm256_load_si256(m + 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rowR + 16 * i), _mm256_castsi256_si128(out));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rowS + 16 * i),
                         _mm256_extracti128_si256(out, 1));
    }
}

}  // namespace

__attribute__((target("avx2"))) void ConvertMcu(const int32_t (*blocks)[64], uint8_t* topRow,
                                                ptrdiff_t rowStep, uint32_t shapes) {
    const int32_t *y0 = blocks[0], *y1 = blocks[1], *cb = blocks[2], *cr = blocks[3];
    const bool chromaRowsEqual = ((shapes >> 4) & (shapes >> 6) & kRowsEqual) != 0;
    if (chromaRowsEqual && (shapes & (shapes >> 2) & kRowsEqual)) {
        // Every row of the four blocks equal: eight equal rows of pixels.
        ChromaTerms t = MakeTerms(cb, cr);
        __m256i luma = Luma(y0, y1);
        StoreTwoRows(luma, luma, t, t, topRow, topRow + rowStep);
        for (int r = 2; r < 8; ++r)
            for (int i = 0; i < 3; ++i)
                _mm_storeu_si128(
                    reinterpret_cast<__m128i*>(topRow + r * rowStep + 16 * i),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(topRow + 16 * i)));
        return;
    }
    if (chromaRowsEqual) {
        ChromaTerms t = MakeTerms(cb, cr);
        for (int r = 0; r < 8; r += 2, topRow += 2 * rowStep)
            StoreTwoRows(Luma(y0 + 8 * r, y1 + 8 * r), Luma(y0 + 8 * r + 8, y1 + 8 * r + 8), t, t,
                         topRow, topRow + rowStep);
        return;
    }
    for (int r = 0; r < 8; r += 2, topRow += 2 * rowStep)
        StoreTwoRows(Luma(y0 + 8 * r, y1 + 8 * r), Luma(y0 + 8 * r + 8, y1 + 8 * r + 8),
                     MakeTerms(cb + 8 * r, cr + 8 * r), MakeTerms(cb + 8 * r + 8, cr + 8 * r + 8),
                     topRow, topRow + rowStep);
}

__attribute__((target("avx2"))) void TransformAndConvertMcu(int32_t (*blocks)[64], uint8_t* topRow,
                                                            ptrdiff_t rowStep) {
    uint32_t shapes = InverseDctBlock(blocks[0]);
    shapes |= InverseDctBlock(blocks[1]) << 2;
    shapes |= InverseDctBlock(blocks[2]) << 4;
    shapes |= InverseDctBlock(blocks[3]) << 6;
    ConvertMcu(blocks, topRow, rowStep, shapes);
}

}  // namespace glimpy::avx2
