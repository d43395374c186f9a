// The build's capture profile: named compile-time constants and every size
// derived from them. The build selects the row with GLIMPY_PROFILE_INDEX and
// names the profile's namespace with GLIMPY_NS, so that code built for
// several profiles can live side by side in one tool or test binary.
#pragma once
#include <cstdint>

#include "profile/profile_table.h"

#ifndef GLIMPY_PROFILE_INDEX
#error "GLIMPY_PROFILE_INDEX must name the build's capture profile (0..6)"
#endif
#ifndef GLIMPY_NS
#error "GLIMPY_NS must name the profile's namespace"
#endif

#define GLIMPY_BEGIN   \
    namespace glimpy { \
    inline namespace GLIMPY_NS {
#define GLIMPY_END \
    }              \
    }

GLIMPY_BEGIN

inline constexpr ProfileRow kRow = kProfileRows[GLIMPY_PROFILE_INDEX];

inline constexpr uint16_t W = kRow.W;
inline constexpr uint16_t H = kRow.H;
inline constexpr uint8_t bFrameIndex = kRow.bFrameIndex;
inline constexpr uint8_t bAlternateSetting = kRow.bAlternateSetting;
inline constexpr uint16_t wMaxPacketSize = kRow.wMaxPacketSize;
inline constexpr uint16_t kPacketStride = PacketStrideOf(wMaxPacketSize);
inline constexpr uint16_t N = kRow.N;
inline constexpr const char* kProfileTag = kRow.tag;

// Values shared by every profile.
inline constexpr uint32_t kHalfSize = kHalfBytes;
inline constexpr uint32_t kTransferSize = 2 * kHalfSize;
inline constexpr uint8_t kIsoEndpoint = 0x82;

// Derived quantities.
inline constexpr uint32_t kFrameSlotSize = uint32_t{W} * H * 2;
inline constexpr uint32_t kScanBufferSize = uint32_t{W} * H * 2;
inline constexpr uint32_t kPictureSize = uint32_t{W} * H * 3;
inline constexpr uint32_t kPictureRow = 3u * W;
inline constexpr uint32_t kTopRowOffset = (uint32_t{H} - 1) * kPictureRow;
inline constexpr uint32_t kDecoderMcusPerRow = W / 16;
inline constexpr uint32_t kDecoderMcuRows = H / 8;
inline constexpr uint32_t kEncoderBlocksPerRow = W / 8;
inline constexpr uint32_t kEncoderBlockRows = H / 8;
inline constexpr uint32_t kLengthTableOffset = kHalfSize - 4 - 2u * N;
inline constexpr uint32_t kBitmapFileSize = kPictureSize + 26;

// Invariants every profile must meet.
static_assert(W % 16 == 0, "whole 16x8 decoder MCUs across");
static_assert(H % 8 == 0, "whole MCU rows down");
static_assert(W % 2 == 0 && H % 2 == 0, "whole half-size display");
static_assert(uint32_t{N} * kPacketStride + 2u * N + 4 <= kHalfSize,
              "packets and length table of a half must not overlap");
static_assert(kPacketStride < kFrameSlotSize, "a packet fits a slot");
static_assert(kPacketStride > 12, "a packet holds its payload header");
static_assert(((wMaxPacketSize >> 11) & 3) == 0 || (W == 1280 && H == 720),
              "only 1280x720 uses additional transactions");
static_assert(kPictureRow % 4 == 0, "bitmap rows need no padding");

GLIMPY_END
