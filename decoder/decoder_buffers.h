// The decoder's own storage: the work blocks of one MCU and the decode
// status flag the Supply Thread reads after each frame.
#pragma once
#include <cstdint>

#include "profile/capture_profile.h"

GLIMPY_BEGIN

extern int32_t WorkBlocks[4][64];  // Y0, Y1, Cb, Cr
// 1 before each decode; the decoder sets 0 for a damaged scan or frame.
extern volatile uint8_t DecodeStatusFlag;

GLIMPY_END
