// The snapshot's JPEG encoder: the picture buffer into one baseline 4:4:4
// scan in the scan buffer, with fixed quantisers and the Annex K tables.
#pragma once
#include <cstdint>

#include "profile/capture_profile.h"

GLIMPY_BEGIN

struct ScanWriter {
    uint32_t outputLength;  // bytes stored in the scan buffer
    uint8_t pendingBits;    // up to 7 code bits, right-aligned
    uint8_t pendingCount;   // 0 to 7
    uint8_t zeroRun;        // zero AC coefficients passed over in the block
    int32_t dcPredictors[3];
    bool overflow;  // the scan did not fit the scan buffer
};

extern ScanWriter Writer;

// Bytes kept free at the end of the scan buffer for the padding byte, its
// stuffed zero and the end-of-image marker.
inline constexpr uint32_t kScanTailReserve = 4;

// Forward transform constants, 30 fraction bits.
inline constexpr int64_t kFdctK1 = 0x187DE2A6;
inline constexpr int64_t kFdctK2 = 0x22A2F4F7;
inline constexpr int64_t kFdctK3 = 0x539EBA43;
inline constexpr int64_t kFdctK4 = 0x2D413CCC;

// The encoder's own blocks, Y, Cb, Cr: the transform's values need more than
// 32 bits, so they are held in 64-bit words.
extern int64_t EncoderBlocks[3][64];

void ConvertEncoderMcu(uint32_t band, uint32_t mcu);
void ForwardDctBlock(int64_t* block);
// out x multiplier / 2^48, rounded half up, the product formed exactly.
inline int32_t Quantise(int64_t out, uint32_t multiplier) {
    return static_cast<int32_t>((out * int64_t{multiplier} + (int64_t{1} << 47)) >> 48);
}
// The whole picture into the scan buffer: the fast form where the
// processor has AVX2, else the plain form. Both write the same scan.
void EncodeSnapshotJpeg();
void EncodeSnapshotJpegPlain();
void EncodeSnapshotJpegFast();  // needs AVX2

GLIMPY_END
