// The Supply Thread's check of a frame's outer markers.
#pragma once
#include <cstdint>

#include "profile/capture_profile.h"

GLIMPY_BEGIN

// First four bytes FF D8 FF E0 (tested first), last two FF D9.
inline bool FrameCheck(const uint8_t* start, const uint8_t* end) {
    if (end - start < 6) return false;
    if (start[0] != 0xFF || start[1] != 0xD8 || start[2] != 0xFF || start[3] != 0xE0) return false;
    return end[-2] == 0xFF && end[-1] == 0xD9;
}

GLIMPY_END
