/*
 * Follows segment lengths from marker to marker, so 0xFF bytes inside a segment are not taken for
 * a marker. Each search starts from the segment the last one found, which fixes the order:
 * luminance table, chrominance table, scan.
 */
#include "decoder/frame_parser.h"

#include <cstring>

#include "decoder/aan_scale.h"
#include "jpeg/codec_buffers.h"

GLIMPY_BEGIN

uint32_t ScanLength = 0;

namespace {

// Steps at least once from p, testing the pattern only where it lands.
const uint8_t* Search(const uint8_t* p, const uint8_t* end, const uint8_t pattern[4]) {
    for (;;) {
        if (end - p < 4) return nullptr;
        uint32_t length = (uint32_t{p[2]} << 8) | p[3];
        // Four bytes must remain after the step for the compare: a length of 67 needs 73 bytes
        // from p.
        if (static_cast<size_t>(end - p) < 2 + length + 4) return nullptr;
        p += 2 + length;
        if (std::memcmp(p, pattern, 4) == 0) return p;
    }
}

constexpr uint8_t kDqt[4] = {0xFF, 0xDB, 0x00, 0x43};
constexpr uint8_t kSos[4] = {0xFF, 0xDA, 0x00, 0x0C};

}  // namespace

const uint8_t* LoadQuantTable(const uint8_t* position, const uint8_t* frameEnd, TableSet* set) {
    const uint8_t* p = Search(position, frameEnd, kDqt);
    if (!p || frameEnd - p < 69) return nullptr;
    for (int k = 63; k >= 0; --k) {
        // Byte 4 is the table id, so the 64 quantisers are bytes 5 to 68, in zigzag order.
        uint32_t q = p[5 + k];
        uint32_t n = kZigzag[k];
        set->dequantMultipliers[n] = kAanScale[n] * q;
    }
    return p;
}

// A failure after the first table leaves its multipliers replaced but ScanLength unchanged.
bool ParseFrame(const uint8_t* frameStart, const uint8_t* frameEnd) {
    if (frameEnd - frameStart < 4) return false;
    const uint8_t* p = frameStart + 2;
    p = LoadQuantTable(p, frameEnd, &LuminanceTableSet);
    if (!p) return false;
    p = LoadQuantTable(p, frameEnd, &ChrominanceTableSet);
    if (!p) return false;
    p = Search(p, frameEnd, kSos);
    if (!p || frameEnd - p < 14) return false;
    const uint8_t* scan = p + 14;
    size_t n = static_cast<size_t>(frameEnd - scan);
    if (n > kScanBufferSize) return false;
    std::memcpy(ScanBuffer, scan, n);
    ScanLength = static_cast<uint32_t>(n);
    return true;
}

GLIMPY_END
