// The encoder's fixed quantisers, as the JPEG file's DQT segments carry them.
#pragma once
#include <cstdint>

namespace glimpy {

// The encoder's quantisers, natural order (row u vertical, column v
// horizontal frequency). The JPEG file's DQT segments carry them in zigzag
// order.
inline constexpr uint8_t kLumaQuantisers[64] = {
    8,  10, 10, 10, 11, 13, 15, 18, 10, 14, 14, 14, 14, 14, 14, 15, 10, 14, 14, 15, 17, 19,
    22, 26, 10, 14, 15, 16, 18, 21, 24, 28, 11, 14, 17, 18, 20, 22, 26, 30, 13, 14, 19, 21,
    22, 26, 29, 34, 15, 14, 22, 24, 26, 29, 33, 38, 18, 15, 26, 28, 30, 34, 38, 42,
};
inline constexpr uint8_t kChromaQuantisers[64] = {
    12, 20, 30, 40, 84, 84, 84, 84, 20, 32, 42, 54, 84, 84, 84, 84, 30, 42, 56, 66, 84, 84,
    84, 84, 40, 54, 66, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84,
    84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84, 84,
};

}  // namespace glimpy
