// Entropy decoding of one MCU (Y0, Y1, Cb, Cr) into the work blocks, with
// byte unstuffing, restart markers, DC prediction and dequantisation.
#pragma once
#include <cstdint>

#include "profile/capture_profile.h"

GLIMPY_BEGIN

struct ScanReader {
    uint32_t bitBuffer;     // low bitCount bits: fetched, unconsumed, oldest highest
    uint8_t bitCount;       // 0 to 23
    uint32_t readPosition;  // next byte of the scan buffer to fetch
    int32_t dcPredictors[3];
};

extern ScanReader Reader;

void ResetScanReader();
// Decodes the next MCU; a damaged scan sets the decode status flag to 0.
void DecodeMcu();

GLIMPY_END
