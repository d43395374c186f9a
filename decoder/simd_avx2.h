// AVX2 forms of the inverse DCT and the colour conversion. They compute the
// same integers as the plain forms, eight lanes at a time; the plain forms
// run where the switch of jpeg/codec_forms.h says so (the processor lacks
// AVX2, the build has GLIMPY_SIMD off, or a test asks for them).
#pragma once
#include <cstddef>
#include <cstdint>

namespace glimpy::avx2 {

// What a transformed block holds, as InverseDctBlock finds it on the way:
// the colour step computes a chroma row once when all rows are equal.
inline constexpr uint32_t kRowsEqual = 1;  // the eight rows are equal
inline constexpr uint32_t kAllEqual = 3;   // all 64 samples are equal (rows equal too)

// One block in place: columns, then rows. Returns its shape (0, kRowsEqual
// or kAllEqual).
uint32_t InverseDctBlock(int32_t* block);
// The eight rows of an MCU (blocks Y0, Y1, Cb, Cr, transformed): the top
// row's 48 blue-green-red bytes at `topRow`, each next row `rowStep` bytes
// further. `shapes` holds each block's shape, block b at bits 2b and 2b + 1;
// 0 (nothing known) is always right.
void ConvertMcu(const int32_t (*blocks)[64], uint8_t* topRow, ptrdiff_t rowStep,
                uint32_t shapes = 0);
// InverseDctBlock on the four blocks, then ConvertMcu with their shapes.
void TransformAndConvertMcu(int32_t (*blocks)[64], uint8_t* topRow, ptrdiff_t rowStep);

}  // namespace glimpy::avx2
