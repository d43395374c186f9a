// The AVX2 form of the inverse DCT: the eight columns at once in the eight
// row registers, then, transposed, the eight rows. Blocks whose rows or
// columns are zero beyond the first take shorter ways to the same
// integers: a transform with zero inputs adds and multiplies zeros, which
// changes nothing, so leaving those terms out is exact.
#include <immintrin.h>

#include "decoder/simd_avx2.h"
#include "jpeg/avx2_block.h"

namespace glimpy::avx2 {

namespace {

#define GLIMPY_AVX2 __attribute__((target("avx2"))) inline

constexpr int32_t K1 = 0x2D413CCC, K2 = 0x3B20D79D, K3 = 0x22A2F4F7, K4 = 0x539EBA43;

// floor(x * k / 2^29) in every lane, the product formed exactly: the low 32
// bits of a 64-bit product shifted right by 29 are the same whether the
// shift is arithmetic or logical.
GLIMPY_AVX2 __m256i P(__m256i x, __m256i k) {
    __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(x, k), 29);
    // Odd lanes: bits 29 to 60 of the product moved to the lane's high half.
    __m256i odd = _mm256_slli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(x, 32), k), 3);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

struct Constants {
    __m256i k1, k2, k3, k4;
};
GLIMPY_AVX2 Constants MakeConstants() {
    return {_mm256_set1_epi64x(K1), _mm256_set1_epi64x(K2), _mm256_set1_epi64x(K3),
            _mm256_set1_epi64x(K4)};
}

// The last steps of the one-dimensional transform: the odd part's sums
// and the outputs, from the even part's e0 to e3 and u10, u11, u12, o7.
GLIMPY_AVX2 void Outputs(__m256i v[8], __m256i e0, __m256i e1, __m256i e2, __m256i e3, __m256i u10,
                         __m256i u11, __m256i u12, __m256i o7) {
    __m256i o6 = _mm256_sub_epi32(u12, o7), o5 = _mm256_sub_epi32(u11, o6),
            o4 = _mm256_add_epi32(u10, o5);
    v[0] = _mm256_add_epi32(e0, o7);
    v[7] = _mm256_sub_epi32(e0, o7);
    v[1] = _mm256_add_epi32(e1, o6);
    v[6] = _mm256_sub_epi32(e1, o6);
    v[2] = _mm256_add_epi32(e2, o5);
    v[5] = _mm256_sub_epi32(e2, o5);
    v[3] = _mm256_sub_epi32(e3, o4);
    v[4] = _mm256_add_epi32(e3, o4);
}

// The one-dimensional transform across the eight registers, lane by lane.
GLIMPY_AVX2 void Pass(__m256i v[8], const Constants& k) {
    __m256i t10 = _mm256_add_epi32(v[0], v[4]), t11 = _mm256_sub_epi32(v[0], v[4]);
    __m256i t13 = _mm256_add_epi32(v[2], v[6]);
    __m256i t12 = _mm256_sub_epi32(P(_mm256_sub_epi32(v[2], v[6]), k.k1), t13);
    __m256i e0 = _mm256_add_epi32(t10, t13), e3 = _mm256_sub_epi32(t10, t13);
    __m256i e1 = _mm256_add_epi32(t11, t12), e2 = _mm256_sub_epi32(t11, t12);
    __m256i z13 = _mm256_add_epi32(v[5], v[3]), z10 = _mm256_sub_epi32(v[5], v[3]);
    __m256i z11 = _mm256_add_epi32(v[1], v[7]), z12 = _mm256_sub_epi32(v[1], v[7]);
    __m256i o7 = _mm256_add_epi32(z11, z13);
    __m256i z5 = P(_mm256_add_epi32(z10, z12), k.k2);
    __m256i u10 = _mm256_sub_epi32(P(z12, k.k3), z5);
    __m256i u12 = _mm256_sub_epi32(z5, P(z10, k.k4));
    __m256i u11 = P(_mm256_sub_epi32(z11, z13), k.k1);
    Outputs(v, e0, e1, e2, e3, u10, u11, u12, o7);
}

// Pass for inputs 2 to 7 all zero: x2 - x6, x5 + x3 and x5 - x3 are 0, the
// sums with them are their other terms (e0 to e3 are x0, o7 is x1), and
// z10 + z12 = z11 - z13 = z12 = x1.
GLIMPY_AVX2 void PassLow2(__m256i v[8], const Constants& k) {
    const __m256i x0 = v[0], x1 = v[1];
    __m256i z5 = P(x1, k.k2);
    __m256i u10 = _mm256_sub_epi32(P(x1, k.k3), z5);
    __m256i u11 = P(x1, k.k1);
    Outputs(v, x0, x0, x0, x0, u10, u11, z5, x1);  // u12 = z5 - P(0, K4)
}

GLIMPY_AVX2 void StoreRows(int32_t* block, const __m256i v[8]) {
    __m256i* rows = reinterpret_cast<__m256i*>(block);
    _mm256_storeu_si256(rows + 0, v[0]);
    _mm256_storeu_si256(rows + 1, v[1]);
    _mm256_storeu_si256(rows + 2, v[2]);
    _mm256_storeu_si256(rows + 3, v[3]);
    _mm256_storeu_si256(rows + 4, v[4]);
    _mm256_storeu_si256(rows + 5, v[5]);
    _mm256_storeu_si256(rows + 6, v[6]);
    _mm256_storeu_si256(rows + 7, v[7]);
}

GLIMPY_AVX2 void StoreRow8(int32_t* block, __m256i row) {
    __m256i* rows = reinterpret_cast<__m256i*>(block);
    for (int r = 0; r < 8; ++r) _mm256_storeu_si256(rows + r, row);
}

GLIMPY_AVX2 __m256i Lane0(__m256i v) {
    return _mm256_broadcastd_epi32(_mm256_castsi256_si128(v));
}

}  // namespace

__attribute__((target("avx2"))) uint32_t InverseDctBlock(int32_t* block) {
    __m256i v[8];
    LoadRows(block, v);
    __m256i high = _mm256_or_si256(_mm256_or_si256(v[2], v[3]), _mm256_or_si256(v[4], v[5]));
    high = _mm256_or_si256(high, _mm256_or_si256(v[6], v[7]));  // rows 2 to 7
    __m256i below = _mm256_or_si256(high, v[1]);                // rows 1 to 7
    const Constants k = MakeConstants();
    if (_mm256_testz_si256(below, below)) {
        // Rows 1 to 7 zero: each column transform gives its row-0 value in
        // every row, so all rows equal the row transform of row 0.
        if (_mm256_testz_si256(v[0], _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1))) {
            StoreRow8(block, Lane0(v[0]));  // only the DC value: all 64 samples equal it
            return kAllEqual;
        }
        __m256i b[8];
        for (int i = 0; i < 8; ++i) b[i] = _mm256_set1_epi32(block[i]);
        Pass(b, k);  // each b[c] now holds output c in every lane
        __m256i row =
            _mm256_blend_epi32(_mm256_blend_epi32(_mm256_blend_epi32(b[0], b[1], 0x02),
                                                  _mm256_blend_epi32(b[2], b[3], 0x08), 0x0C),
                               _mm256_blend_epi32(_mm256_blend_epi32(b[4], b[5], 0x20),
                                                  _mm256_blend_epi32(b[6], b[7], 0x80), 0xC0),
                               0xF0);
        StoreRow8(block, row);
        return kRowsEqual;
    }
    __m256i columns = _mm256_or_si256(below, v[0]);
    const bool lowRows = _mm256_testz_si256(high, high);
    if (lowRows)
        PassLow2(v, k);
    else
        Pass(v, k);  // the eight columns
    if (_mm256_testz_si256(columns, _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1))) {
        // Columns 1 to 7 zero, before the column pass and so after it: each
        // row transform gives its column-0 value in every column.
        for (int r = 0; r < 8; ++r) v[r] = Lane0(v[r]);
        StoreRows(block, v);
        return 0;
    }
    Transpose(v);
    // Columns 2 to 7 zero before the column pass are zero after it: the
    // transposed rows 2 to 7 are.
    if (_mm256_testz_si256(columns, _mm256_setr_epi32(0, 0, -1, -1, -1, -1, -1, -1)))
        PassLow2(v, k);
    else
        Pass(v, k);  // the eight rows, as columns of the transposed block
    Transpose(v);
    StoreRows(block, v);
    return 0;
}

}  // namespace glimpy::avx2
