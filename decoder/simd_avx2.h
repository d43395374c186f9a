// AVX2 forms of the inverse DCT and the colour conversion. They compute the
// same integers as the plain forms, eight lanes at a time; the plain forms
// run where the processor lacks AVX2 or the build has GLIMPY_SIMD off.
#pragma once
#include <cstddef>
#include <cstdint>

namespace glimpy::avx2 {

// True where the AVX2 forms (decoder and encoder) may run: the processor has
// AVX2 and the forms are switched on.
bool Available();
// The run-time switch: off, the codec takes the plain forms everywhere
// (tests and the fuzzer compare the two); on again, the vector forms where
// the processor has them. On at start. Not for use while a frame decodes.
void SetEnabled(bool on);
// One block in place: columns, then rows.
void InverseDctBlock(int32_t* block);
// One MCU row of 16 pixels: luma of Y0 and Y1 (row r), chroma (row r),
// written as 48 blue-green-red bytes.
void ConvertRow(const int32_t* y0, const int32_t* y1, const int32_t* cb, const int32_t* cr,
                uint8_t* out);
// The eight rows of an MCU (blocks Y0, Y1, Cb, Cr): the top row's 48 bytes
// at `topRow`, each next row `rowStep` bytes further.
void ConvertMcu(const int32_t (*blocks)[64], uint8_t* topRow, ptrdiff_t rowStep);

}  // namespace glimpy::avx2
