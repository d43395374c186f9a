// The capture profile's derived sizes and offsets, with the worked values of
// the profiles that have them.
#include <gtest/gtest.h>

#include "profile/capture_profile.h"

using namespace glimpy;

TEST(Profile, DerivedQuantities) {
    EXPECT_EQ(kFrameSlotSize, uint32_t{W} * H * 2);
    EXPECT_EQ(kPictureSize, uint32_t{W} * H * 3);
    // The length table takes two bytes for each of N packets, and four more bytes fill the half
    // exactly.
    EXPECT_EQ(kLengthTableOffset + 2u * N + 4, kHalfSize);
    EXPECT_LE(uint32_t{N} * kPacketStride, kLengthTableOffset);
    // Three slots take 6 and the picture 3 of the 11, which leaves 2 * W * H for the scan buffer.
    EXPECT_EQ(3u * kFrameSlotSize + kScanBufferSize + kPictureSize, 11u * W * H);
    if (W == 1280) {
        EXPECT_EQ(kPacketStride, 2048);
        EXPECT_EQ(kLengthTableOffset, 0x7FEBu);
    } else if (wMaxPacketSize == 0x03C0) {
        EXPECT_EQ(kPacketStride, 960);
        EXPECT_EQ(kLengthTableOffset, 0x7FBBu);
    } else {
        EXPECT_EQ(kPacketStride, wMaxPacketSize);
        EXPECT_EQ(kLengthTableOffset, 0x7FCBu);
    }
    if (W == 640 && H == 360) {
        // 640 * 360 * 3 = 691200 pixel bytes, plus 26 for the headers.
        EXPECT_EQ(kBitmapFileSize, 691226u);
        // Rows are stored bottom up, so the top one follows 359 rows of 1920 bytes.
        EXPECT_EQ(kTopRowOffset, 689280u);
        EXPECT_EQ(kDecoderMcusPerRow * kDecoderMcuRows, 40u * 45u);
    }
}
