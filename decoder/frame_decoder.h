// One camera frame into the picture buffer.
#pragma once
#include <cstdint>

#include "profile/capture_profile.h"

GLIMPY_BEGIN

// Colour words, 30 fraction bits.
inline constexpr int64_t kCbToBlue = 0x716872B0;
inline constexpr int64_t kCrToRed = 0x59BA5E35;
inline constexpr int64_t kCbFromGreen = 0x160663C7;
inline constexpr int64_t kCrFromGreen = 0x2DB47842;

// The pair of luma values each chroma position of an MCU colours.
extern const uint8_t kPairIndex[64];

// Converts the transformed MCU at (row m, column j) into the picture.
void ConvertMcu(uint32_t m, uint32_t j);
// One MCU row of 16 pixels into 48 bytes, without the vector unit.
void ConvertRowPlain(const int32_t* y0, const int32_t* y1, const int32_t* cb, const int32_t* cr,
                     uint8_t* out);

// Decodes the frame [frameStart, frameEnd) into the picture buffer. The
// caller sets the decode status flag to 1 before and reads it after; a
// frame whose segments cannot be found is not decoded and the flag goes 0.
void DecodeFrame(const uint8_t* frameStart, const uint8_t* frameEnd);
// DecodeFrame's verdict without its picture: the same parse, then the
// scan's codes walked as the Huffman decoder meets them (decoder/scan_walk.h),
// which alone may clear the decode status flag, without the inverse
// transform and the colour conversion, which never do; and no MCU after
// the first damaged one, which decides. The flag ends as DecodeFrame would
// leave it; the picture buffer is not touched.
void JudgeFrame(const uint8_t* frameStart, const uint8_t* frameEnd);

GLIMPY_END
