/*
 * Defines the blocks each MCU is decoded and transformed in, and the flag DecodeFrame clears when
 * parsing fails.
 */
#include "decoder/decoder_buffers.h"

GLIMPY_BEGIN

alignas(64) int32_t WorkBlocks[4][64];
volatile uint8_t DecodeStatusFlag = 1;

GLIMPY_END
