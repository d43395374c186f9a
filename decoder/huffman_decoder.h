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
// Takes the fast form while the scan holds at least kFastScanMargin bytes
// from the read position on, the plain form otherwise.
void DecodeMcu();

// The two forms. They decode the same bits into the same blocks, DC
// predictors and decode status; the fast form leaves the reader with at
// most 7 unconsumed bits and its read position on the following byte,
// where the plain form may have fetched up to two bytes more.
void DecodeMcuPlain();
void DecodeMcuFast();  // needs kFastScanMargin bytes of scan ahead

// Raw scan bytes one MCU can take at most, stuffed zeros and the fast
// reader's look-ahead included: four blocks of 27 + 63 x 26 bits each,
// doubled for stuffing, plus 16.
inline constexpr uint32_t kFastScanMargin = 2048;

GLIMPY_END
