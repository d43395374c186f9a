/*
 * Defines the codec's static buffers and its writable table sets, which start from the initial
 * constants.
 */
#include "decoder/codec_buffers.h"

GLIMPY_BEGIN

alignas(64) uint8_t ScanBuffer[kScanBufferSize];
alignas(64) uint8_t PictureBuffer[kPictureSize];
alignas(64) int32_t WorkBlocks[4][64];
TableSet LuminanceTableSet = kLuminanceInitial;
TableSet ChrominanceTableSet = kChrominanceInitial;
volatile uint8_t DecodeStatusFlag = 1;

GLIMPY_END
