#include "decoder/picture_buffer.h"

#include <atomic>
#include <cstring>

GLIMPY_BEGIN

alignas(64) uint8_t PictureBuffer[kPictureSize];

namespace {
alignas(64) uint8_t shownPictures[3][kPictureSize];
// The index of the picture between the two sides, with kFresh set while the
// paint has not taken it.
constexpr uint8_t kFresh = 0x80;
std::atomic<uint8_t> between{1};
uint8_t filling = 0;   // decoding thread only
uint8_t painting = 2;  // painting thread only
}  // namespace

void HandOverPicture() {
    std::memcpy(shownPictures[filling], PictureBuffer, kPictureSize);
    filling = between.exchange(filling | kFresh, std::memory_order_acq_rel) & ~kFresh;
}

const uint8_t* PictureToPaint() {
    if (between.load(std::memory_order_relaxed) & kFresh)
        painting = between.exchange(painting, std::memory_order_acq_rel) & ~kFresh;
    return shownPictures[painting];
}

GLIMPY_END
