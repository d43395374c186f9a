/*
 * Defines the shared scan buffer and starts both table sets from their initial constants.
 */
#include "jpeg/codec_buffers.h"

GLIMPY_BEGIN

alignas(64) uint8_t ScanBuffer[kScanBufferSize + kScanLookAhead];
TableSet LuminanceTableSet = kLuminanceInitial;
TableSet ChrominanceTableSet = kChrominanceInitial;

GLIMPY_END
