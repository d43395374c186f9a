// The seven capture profiles of the camera this program serves. Every value
// of a row belongs to that row; rows are never mixed.
#pragma once
#include <cstdint>

namespace glimpy {

struct ProfileRow {
    uint16_t W;
    uint16_t H;
    uint8_t bFrameIndex;
    uint8_t bAlternateSetting;
    uint16_t wMaxPacketSize;
    uint16_t N;  // isochronous packets per transfer half
    const char* tag;
};

inline constexpr ProfileRow kProfileRows[7] = {
    {640, 360, 2, 2, 0x0400, 24, "640x360"},  {640, 480, 1, 2, 0x0400, 24, "640x480"},
    {1280, 720, 7, 4, 0x0C00, 8, "1280x720"}, {960, 544, 6, 2, 0x0400, 24, "960x544"},
    {352, 288, 3, 1, 0x03C0, 32, "352x288"},  {800, 448, 5, 2, 0x0400, 24, "800x448"},
    {320, 240, 4, 1, 0x03C0, 32, "320x240"},
};

// The same camera's alternate settings 1 to 4 of video streaming interface
// 1: the wMaxPacketSize word of each one's isochronous endpoint (0 for
// alternate setting 0, which has none). Each profile's bAlternateSetting
// names one of them.
inline constexpr uint16_t kAlternatePacketSizes[5] = {0, 0x03C0, 0x0400, 0x0B00, 0x0C00};
constexpr uint16_t AlternatePacketSize(uint8_t alternate) {
    return alternate < 5 ? kAlternatePacketSizes[alternate] : 0;
}

// The row whose UVC frame index that is, or null: the camera numbers each
// frame size once.
constexpr const ProfileRow* RowOfFrameIndex(uint8_t frameIndex) {
    for (const ProfileRow& row : kProfileRows)
        if (row.bFrameIndex == frameIndex) return &row;
    return nullptr;
}

constexpr bool RowsUseTheirAlternate() {
    for (const ProfileRow& row : kProfileRows)
        if (AlternatePacketSize(row.bAlternateSetting) != row.wMaxPacketSize) return false;
    return true;
}
static_assert(RowsUseTheirAlternate(), "a row's wMaxPacketSize is that of its alternate setting");

// The frame interval every profile negotiates, in 100 ns units: 15 frames a
// second.
inline constexpr uint32_t kFrameInterval = 666666;

// Bytes of one transfer half, and of one packet place: wMaxPacketSize with
// its additional transactions.
inline constexpr uint32_t kHalfBytes = 0x7FFF;
constexpr uint16_t PacketStrideOf(uint16_t wMaxPacketSize) {
    return static_cast<uint16_t>((wMaxPacketSize & 0x7FF) * (1 + ((wMaxPacketSize >> 11) & 3)));
}

}  // namespace glimpy
