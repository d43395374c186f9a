// Storage both sides of the codec share: the scan buffer (the decoder's copy
// of a frame's scan, later the encoder's output scan) and the two table sets.
#pragma once
#include <cstdint>

#include "jpeg/huffman_tables.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

// The decoder's fast reader loads eight bytes at a time and may look up to
// seven bytes past a scan's last byte; it never uses what it finds there.
inline constexpr uint32_t kScanLookAhead = 8;

extern uint8_t ScanBuffer[kScanBufferSize + kScanLookAhead];
extern TableSet LuminanceTableSet;
extern TableSet ChrominanceTableSet;

GLIMPY_END
