// Vector pieces shared by the decoder's and the encoder's AVX2 forms: an
// 8 x 8 block of 32-bit values held in eight registers, one row each.
#pragma once
#include <immintrin.h>

#include <cstdint>

namespace glimpy::avx2 {

// Loads the block's eight rows. They are loaded one by one, written out, so
// that the compiler keeps the block in registers rather than copying it.
__attribute__((target("avx2"))) inline void LoadRows(const int32_t* block, __m256i v[8]) {
    const __m256i* rows = reinterpret_cast<const __m256i*>(block);
    v[0] = _mm256_loadu_si256(rows + 0);
    v[1] = _mm256_loadu_si256(rows + 1);
    v[2] = _mm256_loadu_si256(rows + 2);
    v[3] = _mm256_loadu_si256(rows + 3);
    v[4] = _mm256_loadu_si256(rows + 4);
    v[5] = _mm256_loadu_si256(rows + 5);
    v[6] = _mm256_loadu_si256(rows + 6);
    v[7] = _mm256_loadu_si256(rows + 7);
}

// Transposes an 8 x 8 block of 32-bit values held as eight rows.
__attribute__((target("avx2"))) inline void Transpose(__m256i v[8]) {
    __m256i a0 = _mm256_unpacklo_epi32(v[0], v[1]), a1 = _mm256_unpackhi_epi32(v[0], v[1]);
    __m256i a2 = _mm256_unpacklo_epi32(v[2], v[3]), a3 = _mm256_unpackhi_epi32(v[2], v[3]);
    __m256i a4 = _mm256_unpacklo_epi32(v[4], v[5]), a5 = _mm256_unpackhi_epi32(v[4], v[5]);
    __m256i a6 = _mm256_unpacklo_epi32(v[6], v[7]), a7 = _mm256_unpackhi_epi32(v[6], v[7]);
    __m256i b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2);
    __m256i b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3);
    __m256i b4 = _mm256_unpacklo_epi64(a4, a6), b5 = _mm256_unpackhi_epi64(a4, a6);
    __m256i b6 = _mm256_unpacklo_epi64(a5, a7), b7 = _mm256_unpackhi_epi64(a5, a7);
    v[0] = _mm256_permute2x128_si256(b0, b4, 0x20);
    v[1] = _mm256_permute2x128_si256(b1, b5, 0x20);
    v[2] = _mm256_permute2x128_si256(b2, b6, 0x20);
    v[3] = _mm256_permute2x128_si256(b3, b7, 0x20);
    v[4] = _mm256_permute2x128_si256(b0, b4, 0x31);
    v[5] = _mm256_permute2x128_si256(b1, b5, 0x31);
    v[6] = _mm256_permute2x128_si256(b2, b6, 0x31);
    v[7] = _mm256_permute2x128_si256(b3, b7, 0x31);
}

}  // namespace glimpy::avx2
