// glimpy.jpg: the header template, the completed scan and the end marker.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "jpeg/huffman_tables.h"
#include "platform/control_program.h"
#include "profile/capture_profile.h"
#include "snapshot/quantisers.h"

GLIMPY_BEGIN

inline constexpr uint32_t kJpegHeaderSize = 639;
struct JpegHeader {
    uint8_t bytes[kJpegHeaderSize];
};

inline constexpr void PutBytes(JpegHeader& t, int& at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) t.bytes[at++] = b;
}

inline constexpr void PutDht(JpegHeader& t, int& at, uint8_t classAndId,
                             const HuffmanTable& table) {
    int length = 2 + 1 + 16 + table.count;
    PutBytes(
        t, at,
        {0xFF, 0xC4, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), classAndId});
    for (uint8_t b : table.bits) t.bytes[at++] = b;
    for (int i = 0; i < table.count; ++i) t.bytes[at++] = table.vals[i];
}

constexpr JpegHeader MakeJpegHeaderTemplate() {
    JpegHeader t{};
    int at = 0;
    PutBytes(t, at, {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                     0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
    PutBytes(t, at,
             {0xFF, 0xFE, 0x00, 0x0E, 'V', 'o', 'k', '\'', 's', ' ', 'G', 'l', 'i', 'm', 'p', 'y'});
    PutBytes(t, at, {0xFF, 0xDB, 0x00, 0x43, 0x00});
    for (int k = 0; k < 64; ++k) t.bytes[at++] = kLumaQuantisers[kZigzag[k]];
    PutBytes(t, at, {0xFF, 0xDB, 0x00, 0x43, 0x01});
    for (int k = 0; k < 64; ++k) t.bytes[at++] = kChromaQuantisers[kZigzag[k]];
    PutBytes(t, at,
             {0xFF, 0xC0, 0x00, 0x11, 0x08, static_cast<uint8_t>(H >> 8), static_cast<uint8_t>(H),
              static_cast<uint8_t>(W >> 8), static_cast<uint8_t>(W), 0x03, 0x01, 0x11, 0x00, 0x02,
              0x11, 0x01, 0x03, 0x11, 0x01});
    PutDht(t, at, 0x00, kLumaDcTable);
    PutDht(t, at, 0x10, kLumaAcTable);
    PutDht(t, at, 0x01, kChromaDcTable);
    PutDht(t, at, 0x11, kChromaAcTable);
    PutBytes(t, at,
             {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
    if (at != static_cast<int>(kJpegHeaderSize)) throw "template size";  // compile-time check
    return t;
}

// The constant header written in front of every scan.
inline constexpr JpegHeader JpegHeaderTemplate = MakeJpegHeaderTemplate();

// Pads the pending bits with ones, stuffs, appends FF D9; yields the scan's
// length including the marker.
uint32_t CompleteScan();
// The file takes its name only when every write went through, replacing
// the old one whole. Returns the code of its last control-program call
// (NO_ERROR: glimpy.jpg is the new file), which the program never reads.
APIRET WriteSnapshotJpeg();

GLIMPY_END
