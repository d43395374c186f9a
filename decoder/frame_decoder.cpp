#include "decoder/frame_decoder.h"

#include <cstring>

#include "decoder/decoder_buffers.h"
#include "decoder/frame_parser.h"
#include "decoder/huffman_decoder.h"
#include "decoder/inverse_dct.h"
#include "decoder/picture_buffer.h"
#include "decoder/scan_walk.h"
#include "decoder/simd_avx2.h"
#include "jpeg/codec_forms.h"

GLIMPY_BEGIN

namespace {
inline uint8_t Clamp(int32_t v) {
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v);
}
inline int32_t Term(int32_t value, int64_t word) {
    return static_cast<int32_t>((int64_t{value} * word) >> 48);
}
}  // namespace

const uint8_t kPairIndex[64] = {
#define R(r) \
    4 * r + 0, 4 * r + 1, 4 * r + 2, 4 * r + 3, 32 + 4 * r, 33 + 4 * r, 34 + 4 * r, 35 + 4 * r
    R(0), R(1), R(2), R(3), R(4),
    R(5), R(6), R(7)
#undef R
};

// Pixel x (0 to 15) of MCU row r takes its luma from block x / 8, column
// x % 8, and its chroma from position 8r + x / 2: the pair index table
// written out. floor((y + 2^25) / 2^18) is floor(y / 2^18) + 128 exactly.
void ConvertRowPlain(const int32_t* y0, const int32_t* y1, const int32_t* cbRow,
                     const int32_t* crRow, uint8_t* out) {
    int32_t tB[8], tR[8], tG[8];
    for (int c = 0; c < 8; ++c) {
        tB[c] = Term(cbRow[c], kCbToBlue);
        tR[c] = Term(crRow[c], kCrToRed);
        tG[c] = Term(cbRow[c], kCbFromGreen) + Term(crRow[c], kCrFromGreen);
    }
    for (int x = 0; x < 16; ++x) {
        int32_t y = ((x < 8 ? y0[x] : y1[x - 8]) >> 18) + 128;
        out[3 * x] = Clamp(y + tB[x / 2]);
        out[3 * x + 1] = Clamp(y - tG[x / 2]);
        out[3 * x + 2] = Clamp(y + tR[x / 2]);
    }
}

namespace {

inline uint8_t* McuTopRow(uint32_t m, uint32_t j) {
    return PictureBuffer + kTopRowOffset - 8 * m * kPictureRow + 48 * j;
}

void ConvertMcuPlain(uint8_t* top) {
    for (uint32_t r = 0; r < 8; ++r)
        ConvertRowPlain(WorkBlocks[0] + 8 * r, WorkBlocks[1] + 8 * r, WorkBlocks[2] + 8 * r,
                        WorkBlocks[3] + 8 * r, top - r * kPictureRow);
}

}  // namespace

void ConvertMcu(uint32_t m, uint32_t j) {
    if (avx2::Available())
        avx2::ConvertMcu(WorkBlocks, McuTopRow(m, j), -ptrdiff_t{kPictureRow});
    else
        ConvertMcuPlain(McuTopRow(m, j));
}

void DecodeFrame(const uint8_t* frameStart, const uint8_t* frameEnd) {
    ResetScanReader();
    if (!ParseFrame(frameStart, frameEnd)) {
        DecodeStatusFlag = 0;
        return;
    }
    // The forms are chosen once for the frame; the vector form transforms
    // and converts each MCU in one step, which learns from the transform
    // which blocks have equal rows.
    if (avx2::Available()) {
        for (uint32_t m = 0; m < kDecoderMcuRows; ++m)
            for (uint32_t j = 0; j < kDecoderMcusPerRow; ++j) {
                DecodeMcu();
                avx2::TransformAndConvertMcu(WorkBlocks, McuTopRow(m, j), -ptrdiff_t{kPictureRow});
            }
        return;
    }
    for (uint32_t m = 0; m < kDecoderMcuRows; ++m)
        for (uint32_t j = 0; j < kDecoderMcusPerRow; ++j) {
            DecodeMcu();
            for (auto& block : WorkBlocks) InverseDctBlockPlain(block);
            ConvertMcuPlain(McuTopRow(m, j));
        }
}

void JudgeFrame(const uint8_t* frameStart, const uint8_t* frameEnd) {
    ResetScanReader();
    if (!ParseFrame(frameStart, frameEnd)) {
        DecodeStatusFlag = 0;
        return;
    }
    JudgeScan();
}

GLIMPY_END
