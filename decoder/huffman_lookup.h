// The code lookup of the Huffman decoder, shared by its plain and its fast
// form: a 16-bit window of the scan into a lookup symbol and its code
// length, the extension of extra bits, and dequantisation.
#pragma once
#include <bit>
#include <cstdint>

#include "jpeg/huffman_tables.h"

namespace glimpy::huffman {

// The code length of every lookup entry, read beside the entry itself so
// that it does not wait for the symbol; the same lengths as the table set's.
struct EntryLengths {
    uint8_t dcShort[8];
    uint8_t dcLong[14];
    uint8_t acShort[72];
    uint8_t acLong[128];
};

constexpr EntryLengths MakeEntryLengths(const TableSet& t) {
    EntryLengths e{};
    for (int i = 0; i < 8; ++i)
        e.dcShort[i] = t.dcShort[i] == kNoCode ? 0 : t.dcCodeLengths[t.dcShort[i]];
    for (int i = 0; i < 14; ++i)
        e.dcLong[i] = t.dcLong[i] == kNoCode ? 0 : t.dcCodeLengths[t.dcLong[i]];
    for (int i = 0; i < 72; ++i)
        e.acShort[i] = t.acShort[i] == kNoCode ? 0 : t.acCodeLengths[t.acShort[i]];
    for (int i = 0; i < 128; ++i)
        e.acLong[i] = t.acLong[i] == kNoCode ? 0 : t.acCodeLengths[t.acLong[i]];
    return e;
}

inline constexpr EntryLengths kLumaLengths = MakeEntryLengths(kLuminanceInitial);
inline constexpr EntryLengths kChromaLengths = MakeEntryLengths(kChrominanceInitial);

struct Lookup {
    uint32_t symbol;  // category (DC) or 16 x size + run (AC); kNoCode when none
    uint32_t length;  // code length
};

// The DC code that begins the 16-bit window: one count of leading ones and
// one table read.
constexpr Lookup LookupDc(const TableSet& t, const EntryLengths& len, uint32_t window) {
    uint32_t n = static_cast<uint32_t>(std::countl_one(static_cast<uint16_t>(window)));
    if (n <= 1) {
        uint32_t e = 4 * n + ((window >> (13 - n)) & 3);
        return {t.dcShort[e], len.dcShort[e]};
    }
    if (n <= 15) return {t.dcLong[n - 2], len.dcLong[n - 2]};
    return {kNoCode, 0};
}

// The AC code that begins the 16-bit window.
constexpr Lookup LookupAc(const TableSet& t, const EntryLengths& len, uint32_t window) {
    uint32_t n = static_cast<uint32_t>(std::countl_one(static_cast<uint16_t>(window)));
    if (n <= 8) {
        uint32_t e = 8 * n + ((window >> (12 - n)) & 7);
        return {t.acShort[e], len.acShort[e]};
    }
    return {t.acLong[window & 0x7F], len.acLong[window & 0x7F]};
}

// EXTEND of s (1 to 16) extra bits b, without a branch: b when its first
// bit is 1, else b - 2^s + 1.
constexpr int32_t Extend(uint32_t b, uint32_t s) {
    uint32_t low = (b >> (s - 1)) - 1;  // 0 or all ones
    return static_cast<int32_t>(b + (low & (1u - (1u << s))));
}

inline int32_t Dequantise(int32_t x, uint32_t m) {
    return static_cast<int32_t>((int64_t{x} * static_cast<int32_t>(m)) >> 7);
}

}  // namespace glimpy::huffman
