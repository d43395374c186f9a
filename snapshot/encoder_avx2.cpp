#include "snapshot/encoder_avx2.h"

#include <immintrin.h>

#include "jpeg/constant_tables.h"
#include "snapshot/forward_dct_avx2.h"

namespace glimpy::avx2 {

namespace {

constexpr int32_t kYB = 0x0EA747D8, kYG = 0x4B160957, kYR = 0x2642AED1;
constexpr int32_t kCb = 0x48461F81, kCr = 0x5B49532E;

// floor(p x c / 2^13) for bytes p and a 31-bit word c, exactly, in 32-bit
// lanes: with c = h 2^16 + l it is 8 p h + floor(p l / 2^13).
GLIMPY_AVX2 __m256i LumaTerm(__m256i p, int32_t c) {
    __m256i high = _mm256_mullo_epi32(p, _mm256_set1_epi32((c >> 16) << 3));
    __m256i low = _mm256_srli_epi32(_mm256_mullo_epi32(p, _mm256_set1_epi32(c & 0xFFFF)), 13);
    return _mm256_add_epi32(high, low);
}

// 2 floor(x c / 2^32), the product formed exactly: its high half, doubled.
GLIMPY_AVX2 __m256i ChromaTerm(__m256i x, __m256i c) {
    __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, c), 32);
    __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(x, 32), c);
    return _mm256_slli_epi32(_mm256_blend_epi32(even, odd, 0xAA), 1);
}

// floor(x K / 2^30) in 64-bit lanes for a positive 31-bit K: with x = h 2^32
// + l (l unsigned), it is 4 h K + floor(l K / 2^30).
GLIMPY_AVX2 __m256i M64(__m256i x, __m256i k) {
    __m256i high = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), k), 2);
    return _mm256_add_epi64(high, _mm256_srli_epi64(_mm256_mul_epu32(x, k), 30));
}

struct Lanes64 {
    GLIMPY_AVX2 static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }
    GLIMPY_AVX2 static __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi64(a, b); }
    GLIMPY_AVX2 static __m256i M(__m256i a, __m256i k) { return M64(a, k); }
};

// Whether the row pass and the quantisation products may run in 32-bit
// lanes. A row (one lane) may when its eight inputs are below 2^27 in
// magnitude: every value of the row pass is at most 10.06 times the
// largest input. Or when they lie in [-2^28, 2^28) and within 2^27 of the
// first: the products then take differences of inputs only (at most 7
// times the largest difference), every output but the first is at most
// 8.14 times that difference, and the first, the sum of the eight, stays
// inside 32 bits; the sums on the way may wrap around, but they are exact
// modulo 2^32, which is all the outputs need. The second holds for dark
// and bright blocks, the first for the rest but those of strong contrast,
// which take the 64-bit row pass.
GLIMPY_AVX2 bool RowsFit32(const __m256i v[8]) {
    __m256i any = _mm256_setzero_si256();
    for (int c = 0; c < 8; ++c) any = _mm256_or_si256(any, _mm256_abs_epi32(v[c]));
    const __m256i below27 = _mm256_set1_epi32(~((1 << 27) - 1));
    if (_mm256_testz_si256(any, below27)) return true;
    __m256i apart = _mm256_setzero_si256(), range = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(1 << 28);
    for (int c = 0; c < 8; ++c) {
        apart = _mm256_or_si256(apart, _mm256_abs_epi32(_mm256_sub_epi32(v[c], v[0])));
        range = _mm256_or_si256(range, _mm256_add_epi32(v[c], half));  // in [0, 2^29) when in range
    }
    const __m256i zero = _mm256_setzero_si256();
    __m256i small = _mm256_cmpeq_epi32(_mm256_and_si256(any, below27), zero);
    __m256i near = _mm256_and_si256(
        _mm256_cmpeq_epi32(_mm256_and_si256(apart, below27), zero),
        _mm256_cmpeq_epi32(_mm256_and_si256(range, _mm256_set1_epi32(~((1 << 29) - 1))), zero));
    return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(small, near))) == 0xFF;
}

// The row pass in 64-bit lanes: lo[v] holds the outputs of column v for
// rows 0 to 3, hi[v] those for rows 4 to 7.
GLIMPY_AVX2 void Rows64(const __m256i v[8], __m256i lo[8], __m256i hi[8]) {
    for (int c = 0; c < 8; ++c) {
        lo[c] = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(v[c]));
        hi[c] = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v[c], 1));
    }
    Transform<Lanes64>(lo);
    Transform<Lanes64>(hi);
}

// floor((x m + 2^47) / 2^48) for 32-bit x and 26-bit m in all eight lanes:
// the exact products plus the rounding term, their high halves shifted by 16.
//
// Both take the product's high half h = floor(x m / 2^32), which fits 32
// bits, and floor((h + 2^15) / 2^16): the same floor, since 2^47 = 2^15 2^32.
GLIMPY_AVX2 __m256i Quantise32(__m256i x, __m256i m) {
    __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, m), 32);
    __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(m, 32));
    __m256i high = _mm256_blend_epi32(even, odd, 0xAA);
    return _mm256_srai_epi32(_mm256_add_epi32(high, _mm256_set1_epi32(1 << 15)), 16);
}

// floor((x m + 2^47) / 2^48) in the low half of each 64-bit lane, for
// 26-bit multipliers m: with x = 2^32 a + b (b unsigned), the product's
// high half is a m + floor(b m / 2^32).
GLIMPY_AVX2 __m256i Quantise(__m256i x, __m256i m) {
    __m256i high = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), m),
                                    _mm256_srli_epi64(_mm256_mul_epu32(x, m), 32));
    return _mm256_srai_epi32(_mm256_add_epi32(high, _mm256_set1_epi32(1 << 15)), 16);
}

// For column c and the byte of its zero values (bit u for row u), the
// bits of the zigzag indices of the others.
struct ColumnZigzag {
    uint64_t bits[8][256];
};
constexpr ColumnZigzag MakeColumnZigzag() {
    ColumnZigzag t{};
    uint8_t indexOf[64] = {};
    for (int k = 0; k < 64; ++k) indexOf[kZigzag[k]] = static_cast<uint8_t>(k);
    for (int c = 0; c < 8; ++c)
        for (int zeros = 0; zeros < 256; ++zeros)
            for (int u = 0; u < 8; ++u)
                if (!(zeros & (1 << u))) t.bits[c][zeros] |= uint64_t{1} << indexOf[8 * u + c];
    return t;
}
constexpr ColumnZigzag kColumnZigzag = MakeColumnZigzag();

// Stores the quantised column c (rows 0 to 7) with the size row of its
// values, and returns the zigzag bits of its nonzero values. The size comes
// from the float exponent (kFloatExponentLessSize); the row is 16 times
// the size.
GLIMPY_AVX2 uint64_t StoreColumn(QuantisedBlock* out, int c, __m256i column) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(out->value + 8 * c), column);
    __m256i magnitude = _mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_abs_epi32(column)));
    __m256i size = _mm256_sub_epi32(_mm256_srli_epi32(magnitude, kFloatFractionBits),
                                    _mm256_set1_epi32(kFloatExponentLessSize));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out->sizeRow + 8 * c),
                       _mm256_slli_epi32(size, 4));
    __m256i zero = _mm256_cmpeq_epi32(column, _mm256_setzero_si256());
    return kColumnZigzag.bits[c][_mm256_movemask_ps(_mm256_castsi256_ps(zero))];
}

}  // namespace

__attribute__((target("avx2"))) void ConvertEncoderBlock(const uint8_t* pixels, ptrdiff_t rowStep,
                                                         bool firstInRow, int32_t* y, int32_t* cb,
                                                         int32_t* cr) {
    // Each row's 24 bytes are read with one 32-byte load, from eight bytes
    // before them but at the start of an image row (then from them); four
    // pixels go to each 128-bit lane, and each colour's bytes to 32-bit
    // lanes with one byte shuffle.
    const int before = firstInRow ? 0 : 8;
    const __m256i spread = firstInRow ? _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5)
                                      : _mm256_setr_epi32(2, 3, 4, 4, 5, 6, 7, 7);
    const __m256i pickB =
        _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1,  //
                         0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m256i pickG =
        _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1,  //
                         1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    const __m256i pickR =
        _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,  //
                         2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m256i cbWord = _mm256_set1_epi64x(kCb), crWord = _mm256_set1_epi64x(kCr);
    const __m256i levelShift = _mm256_set1_epi32(0x2000000);
    for (int r = 0; r < 8; ++r, pixels += rowStep) {
        __m256i bytes = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels - before)), spread);
        __m256i b = _mm256_shuffle_epi8(bytes, pickB);
        __m256i g = _mm256_shuffle_epi8(bytes, pickG);
        __m256i red = _mm256_shuffle_epi8(bytes, pickR);
        __m256i y18 = _mm256_add_epi32(_mm256_add_epi32(LumaTerm(b, kYB), LumaTerm(g, kYG)),
                                       LumaTerm(red, kYR));
        __m256i cb18 = ChromaTerm(_mm256_sub_epi32(_mm256_slli_epi32(b, 18), y18), cbWord);
        __m256i cr18 = ChromaTerm(_mm256_sub_epi32(_mm256_slli_epi32(red, 18), y18), crWord);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 8 * r),
                            _mm256_sub_epi32(y18, levelShift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + 8 * r), cb18);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + 8 * r), cr18);
    }
}

__attribute__((target("avx2"))) void ForwardDct(const int32_t* samples, int64_t* out) {
    __m256i v[8];
    Columns(samples, v);
    alignas(32) int64_t column[8];
    if (RowsFit32(v)) {
        Transform<Lanes32>(v);
        alignas(32) int32_t narrow[8];
        for (int c = 0; c < 8; ++c) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(narrow), v[c]);
            for (int u = 0; u < 8; ++u) out[8 * u + c] = narrow[u];
        }
        return;
    }
    __m256i lo[8], hi[8];
    Rows64(v, lo, hi);
    for (int c = 0; c < 8; ++c) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(column), lo[c]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(column + 4), hi[c]);
        for (int u = 0; u < 8; ++u) out[8 * u + c] = column[u];
    }
}

__attribute__((target("avx2"))) void ForwardDctQuantise(const int32_t* samples,
                                                        const uint32_t* multipliersByColumn,
                                                        QuantisedBlock* out) {
    __m256i v[8];
    Columns(samples, v);
    uint64_t nonzero = 0;
    if (RowsFit32(v)) {
        Transform<Lanes32>(v);
        for (int c = 0; c < 8; ++c) {
            __m256i m =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(multipliersByColumn + 8 * c));
            nonzero |= StoreColumn(out, c, Quantise32(v[c], m));
        }
        out->nonzero = nonzero;
        return;
    }
    __m256i lo[8], hi[8];
    Rows64(v, lo, hi);
    for (int c = 0; c < 8; ++c) {
        const __m128i* m = reinterpret_cast<const __m128i*>(multipliersByColumn + 8 * c);
        __m256i qLo = Quantise(lo[c], _mm256_cvtepu32_epi64(_mm_loadu_si128(m)));
        __m256i qHi = Quantise(hi[c], _mm256_cvtepu32_epi64(_mm_loadu_si128(m + 1)));
        // Rows 0 1 4 5 | 2 3 6 7, then in order.
        __m256i rows = _mm256_castps_si256(_mm256_shuffle_ps(
            _mm256_castsi256_ps(qLo), _mm256_castsi256_ps(qHi), _MM_SHUFFLE(2, 0, 2, 0)));
        nonzero |= StoreColumn(out, c, _mm256_permute4x64_epi64(rows, 0xD8));
    }
    out->nonzero = nonzero;
}

}  // namespace glimpy::avx2
