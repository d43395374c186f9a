#include "decoder/decoder_buffers.h"

#include "decoder/scan_reader.h"

GLIMPY_BEGIN

alignas(64) int32_t WorkBlocks[4][64];
volatile uint8_t DecodeStatusFlag = 1;
ScanReader Reader;

GLIMPY_END
