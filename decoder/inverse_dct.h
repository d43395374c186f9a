// The scaled AAN inverse DCT, in place on the four work blocks.
#pragma once
#include <cstdint>

#include "profile/capture_profile.h"

GLIMPY_BEGIN

inline constexpr int32_t kIdctK1 = 0x2D413CCC;  // sqrt(2), 29 fraction bits
inline constexpr int32_t kIdctK2 = 0x3B20D79D;  // 2 cos(pi/8)
inline constexpr int32_t kIdctK3 = 0x22A2F4F7;  // 2 (cos(pi/8) - cos(3pi/8))
inline constexpr int32_t kIdctK4 = 0x539EBA43;  // 2 (cos(pi/8) + cos(3pi/8))

void InverseDctBlock(int32_t* block);
// The same transform without the vector unit, for processors without AVX2.
void InverseDctBlockPlain(int32_t* block);
void InverseDct();  // Y0, Y1, Cb, Cr in turn

GLIMPY_END
