// Storage the decoder and the encoder share: the scan buffer, the picture,
// the work blocks, the two table sets and the decode status flag.
#pragma once
#include <cstdint>

#include "decoder/huffman_tables.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

extern uint8_t ScanBuffer[kScanBufferSize];
extern uint8_t PictureBuffer[kPictureSize];  // blue-green-red, rows bottom-up
extern int32_t WorkBlocks[4][64];            // Y0, Y1, Cb, Cr (encoder: Y, Cb, Cr)
extern TableSet LuminanceTableSet;
extern TableSet ChrominanceTableSet;
// 1 before each decode; the decoder sets 0 for a damaged scan or frame.
extern volatile uint8_t DecodeStatusFlag;

GLIMPY_END
