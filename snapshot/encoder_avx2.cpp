#include "snapshot/encoder_avx2.h"

#include <immintrin.h>

#include "jpeg/avx2_block.h"
#include "jpeg/constant_tables.h"

namespace glimpy::avx2 {

namespace {

#define GLIMPY_AVX2 __attribute__((target("avx2"))) inline

constexpr int32_t kYB = 0x0EA747D8, kYG = 0x4B160957, kYR = 0x2642AED1;
constexpr int32_t kCb = 0x48461F81, kCr = 0x5B49532E;
constexpr int32_t K1 = 0x187DE2A6, K2 = 0x22A2F4F7, K3 = 0x539EBA43, K4 = 0x2D413CCC;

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

// floor(x K / 2^30) in 32-bit lanes, for products that fit 62 bits.
GLIMPY_AVX2 __m256i M32(__m256i x, __m256i k) {
    __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, k), 30);
    __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), k), 2);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// floor(x K / 2^30) in 64-bit lanes for a positive 31-bit K: with x = h 2^32
// + l (l unsigned), it is 4 h K + floor(l K / 2^30).
GLIMPY_AVX2 __m256i M64(__m256i x, __m256i k) {
    __m256i high = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), k), 2);
    return _mm256_add_epi64(high, _mm256_srli_epi64(_mm256_mul_epu32(x, k), 30));
}

// The one-dimensional transform, on 32-bit or on 64-bit lanes.
struct Lanes32 {
    GLIMPY_AVX2 static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
    GLIMPY_AVX2 static __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
    GLIMPY_AVX2 static __m256i M(__m256i a, __m256i k) { return M32(a, k); }
};
struct Lanes64 {
    GLIMPY_AVX2 static __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }
    GLIMPY_AVX2 static __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi64(a, b); }
    GLIMPY_AVX2 static __m256i M(__m256i a, __m256i k) { return M64(a, k); }
};

template <class L>
GLIMPY_AVX2 void Transform(__m256i d[8]) {
    const __m256i k1 = _mm256_set1_epi64x(K1), k2 = _mm256_set1_epi64x(K2);
    const __m256i k3 = _mm256_set1_epi64x(K3), k4 = _mm256_set1_epi64x(K4);
    __m256i s07 = L::Add(d[0], d[7]), t07 = L::Sub(d[0], d[7]);
    __m256i s16 = L::Add(d[1], d[6]), t16 = L::Sub(d[1], d[6]);
    __m256i s25 = L::Add(d[2], d[5]), t25 = L::Sub(d[2], d[5]);
    __m256i s34 = L::Add(d[3], d[4]), t34 = L::Sub(d[3], d[4]);
    __m256i e0 = L::Add(s07, s34), e3 = L::Sub(s07, s34), e1 = L::Add(s16, s25), e2 = L::Sub(s16, s25);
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

// Every value of the row pass is at most 10.06 times its largest input
// (the sum of the magnitudes of a row of the transform), so with inputs
// below 2^27 the row pass, its products and the quantisation products'
// factors stay inside 32-bit lanes. Blocks of strong contrast, and those
// whose mean lies far from mid-grey, take the 64-bit row pass.
GLIMPY_AVX2 bool RowsFit32(const __m256i v[8]) {
    __m256i any = _mm256_setzero_si256();
    for (int c = 0; c < 8; ++c) any = _mm256_or_si256(any, _mm256_abs_epi32(v[c]));
    return _mm256_testz_si256(any, _mm256_set1_epi32(~((1 << 27) - 1)));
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
GLIMPY_AVX2 __m256i Quantise32(__m256i x, __m256i m) {
    const __m256i half = _mm256_set1_epi64x(1ll << 47);
    __m256i even = _mm256_add_epi64(_mm256_mul_epi32(x, m), half);
    __m256i odd = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(m, 32)), half);
    return _mm256_srai_epi32(_mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA), 16);
}

// floor((x m + 2^47) / 2^48) in the low half of each 64-bit lane, for
// 26-bit multipliers m: x m = 2^32 h m + l m, added in 64 bits, where the
// exact sum fits; its high half shifted by 16 more is the floor.
GLIMPY_AVX2 __m256i Quantise(__m256i x, __m256i m) {
    __m256i high = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), m), 32);
    __m256i sum = _mm256_add_epi64(_mm256_add_epi64(high, _mm256_mul_epu32(x, m)), _mm256_set1_epi64x(1ll << 47));
    return _mm256_srai_epi32(_mm256_srli_epi64(sum, 32), 16);
}

// For column c and the byte of its nonzero places (bit j for the row in
// place j: 0, 4, 1, 5, 2, 6, 3, 7), the bits of their zigzag indices.
struct ColumnZigzag {
    uint64_t bits[8][256];
};
constexpr ColumnZigzag MakeColumnZigzag() {
    ColumnZigzag t{};
    uint8_t indexOf[64] = {};
    for (int k = 0; k < 64; ++k) indexOf[kZigzag[k]] = static_cast<uint8_t>(k);
    for (int c = 0; c < 8; ++c)
        for (int byte = 0; byte < 256; ++byte)
            for (int j = 0; j < 8; ++j)
                if (byte & (1 << j)) {
                    int u = j % 2 ? 4 + j / 2 : j / 2;
                    t.bits[c][byte] |= uint64_t{1} << indexOf[8 * u + c];
                }
    return t;
}
constexpr ColumnZigzag kColumnZigzag = MakeColumnZigzag();

// Stores the quantised column c (rows 0, 4, 1, 5, 2, 6, 3, 7) with the
// sizes of its values, and returns the zigzag bits of its nonzero values.
// The size of v (nonzero, below 2^24 here) is the exponent of |v| as a
// float less 126.
GLIMPY_AVX2 uint64_t StoreColumn(QuantisedBlock* out, int c, __m256i column) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(out->value + 8 * c), column);
    __m256i magnitude = _mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_abs_epi32(column)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out->size + 8 * c),
                       _mm256_sub_epi32(_mm256_srli_epi32(magnitude, 23), _mm256_set1_epi32(126)));
    __m256i zero = _mm256_cmpeq_epi32(column, _mm256_setzero_si256());
    uint32_t places = ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(zero))) & 0xFFu;
    return kColumnZigzag.bits[c][places];
}

}  // namespace

__attribute__((target("avx2"))) void ConvertEncoderBlock(const uint8_t* pixels, ptrdiff_t rowStep, int32_t* y,
                                                         int32_t* cb, int32_t* cr) {
    // Eight blue-green-red pixels, 24 bytes, into the bytes of each colour.
    const __m128i pickB = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i pickG = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i pickR = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i tailB = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i tailG = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i tailR = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i cbWord = _mm256_set1_epi64x(kCb), crWord = _mm256_set1_epi64x(kCr);
    const __m256i levelShift = _mm256_set1_epi32(0x2000000);
    for (int r = 0; r < 8; ++r, pixels += rowStep) {
        __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
        __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + 16));
        __m256i b = _mm256_cvtepu8_epi32(_mm_or_si128(_mm_shuffle_epi8(head, pickB), _mm_shuffle_epi8(tail, tailB)));
        __m256i g = _mm256_cvtepu8_epi32(_mm_or_si128(_mm_shuffle_epi8(head, pickG), _mm_shuffle_epi8(tail, tailG)));
        __m256i red = _mm256_cvtepu8_epi32(_mm_or_si128(_mm_shuffle_epi8(head, pickR), _mm_shuffle_epi8(tail, tailR)));
        __m256i y18 = _mm256_add_epi32(_mm256_add_epi32(LumaTerm(b, kYB), LumaTerm(g, kYG)), LumaTerm(red, kYR));
        __m256i cb18 = ChromaTerm(_mm256_sub_epi32(_mm256_slli_epi32(b, 18), y18), cbWord);
        __m256i cr18 = ChromaTerm(_mm256_sub_epi32(_mm256_slli_epi32(red, 18), y18), crWord);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 8 * r), _mm256_sub_epi32(y18, levelShift));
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

__attribute__((target("avx2"))) void ForwardDctQuantise(const int32_t* samples, const uint32_t* multipliersByColumn,
                                                        QuantisedBlock* out) {
    __m256i v[8];
    Columns(samples, v);
    uint64_t nonzero = 0;
    if (RowsFit32(v)) {
        Transform<Lanes32>(v);
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (int c = 0; c < 8; ++c) {
            __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(multipliersByColumn + 8 * c));
            nonzero |= StoreColumn(out, c, _mm256_permutevar8x32_epi32(Quantise32(v[c], m), order));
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
        nonzero |= StoreColumn(out, c, _mm256_blend_epi32(qLo, _mm256_slli_epi64(qHi, 32), 0xAA));
    }
    out->nonzero = nonzero;
}

}  // namespace glimpy::avx2
