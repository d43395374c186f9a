// The Huffman decoder's lasting state from one MCU to the next, in the
// plain form's layout: the bits fetched and not yet consumed, where the
// next byte of the scan buffer is fetched from, and the three DC
// predictors.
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

// The lasting state of the plain form. While the fast form holds the bits,
// its bit fields are out of date (the predictors never are); CurrentScanReader
// gives them as they stand.
extern ScanReader Reader;

// The scan offset of the byte boundary after an MCU's last bit, where a
// restart marker may begin, as each form gives it to the restart check;
// kNoBoundary where no marker can begin there (a damaged MCU, or whole
// bytes held beyond it that were loaded as data).
inline constexpr uint32_t kNoBoundary = ~uint32_t{0};

GLIMPY_END
