// Storage both sides of the codec share: the scan buffer (the decoder's copy
// of a frame's scan, later the encoder's output scan) and the two table sets.
#pragma once
#include <cstdint>

#include "jpeg/huffman_tables.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

extern uint8_t ScanBuffer[kScanBufferSize];
extern TableSet LuminanceTableSet;
extern TableSet ChrominanceTableSet;

GLIMPY_END
