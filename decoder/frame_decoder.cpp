#include "decoder/frame_decoder.h"

#include "decoder/codec_buffers.h"
#include "decoder/frame_parser.h"
#include "decoder/huffman_decoder.h"
#include "decoder/inverse_dct.h"

GLIMPY_BEGIN

namespace {
inline uint8_t Clamp(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v); }
inline int32_t Term(int32_t value, int64_t word) { return static_cast<int32_t>((value * word) >> 48); }
inline int32_t Luma(int32_t y) {
    return static_cast<int32_t>((int64_t{y} + (int64_t{1} << 25)) >> 18);
}
}  // namespace

const uint8_t kPairIndex[64] = {
#define R(r) 4 * r + 0, 4 * r + 1, 4 * r + 2, 4 * r + 3, 32 + 4 * r, 33 + 4 * r, 34 + 4 * r, 35 + 4 * r
    R(0), R(1), R(2), R(3), R(4), R(5), R(6), R(7)
#undef R
};

void ConvertMcu(uint32_t m, uint32_t j) {
    const int32_t* luma = &WorkBlocks[0][0];  // Y0 then Y1: 128 values
    const int32_t* cbBlock = WorkBlocks[2];
    const int32_t* crBlock = WorkBlocks[3];
    for (uint32_t r = 0; r < 8; ++r) {
        uint8_t* row = PictureBuffer + (H - 1 - (8 * m + r)) * kPictureRow + 3 * 16 * j;
        for (uint32_t c = 0; c < 8; ++c) {
            uint32_t i = 8 * r + c;
            uint32_t p = kPairIndex[i];
            int32_t ya = Luma(luma[2 * p]);
            int32_t yb = Luma(luma[2 * p + 1]);
            int64_t cb = cbBlock[i];
            int64_t cr = crBlock[i];
            int32_t tB = Term(static_cast<int32_t>(cb), kCbToBlue);
            int32_t tR = Term(static_cast<int32_t>(cr), kCrToRed);
            int32_t gB = Term(static_cast<int32_t>(cb), kCbFromGreen);
            int32_t gR = Term(static_cast<int32_t>(cr), kCrFromGreen);
            int32_t g = gB + gR;
            uint8_t* px = row + 6 * c;
            px[0] = Clamp(ya + tB);
            px[1] = Clamp(ya - g);
            px[2] = Clamp(ya + tR);
            px[3] = Clamp(yb + tB);
            px[4] = Clamp(yb - g);
            px[5] = Clamp(yb + tR);
        }
    }
}

void DecodeFrame(const uint8_t* frameStart, const uint8_t* frameEnd) {
    ResetScanReader();
    if (!ParseFrame(frameStart, frameEnd)) {
        DecodeStatusFlag = 0;
        return;
    }
    for (uint32_t m = 0; m < kDecoderMcuRows; ++m) {
        for (uint32_t j = 0; j < kDecoderMcusPerRow; ++j) {
            DecodeMcu();
            InverseDct();
            ConvertMcu(m, j);
        }
    }
}

GLIMPY_END
