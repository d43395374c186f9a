// Walks a camera frame's segments: the two quantisation tables become the
// dequantisation multipliers, the scan is copied to the scan buffer.
#pragma once
#include <cstdint>

#include "jpeg/huffman_tables.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

// Bytes copied to the scan buffer by the last successful parse.
extern uint32_t ScanLength;

// The next DQT segment after the one at `position`; converts its quantisers
// into the table set's multipliers. Null when the walk would leave the frame.
const uint8_t* LoadQuantTable(const uint8_t* position, const uint8_t* frameEnd, TableSet* set);

// False when a segment search would step past the frame end or the scan
// does not fit the scan buffer; such a frame must not be decoded.
bool ParseFrame(const uint8_t* frameStart, const uint8_t* frameEnd);

GLIMPY_END
