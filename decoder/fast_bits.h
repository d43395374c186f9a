// The fast reader's bits: up to 63 scan bits in a 64-bit word, loaded eight
// bytes at a time where no 0xFF is among them, with byte unstuffing, and
// never past a marker. The fast form of the Huffman decoder
// (decoder/huffman_fast.cpp) and the verdict's walk of a scan
// (decoder/scan_walk.cpp) read the scan through it, so that either can
// take the bits over where the other stops.
//
// It never loads an 0xFF that is not followed by a stuffed zero: such a
// byte begins a marker, which only DecodeMcu's restart check may take, and
// past it the reader goes on over zeros of its own. An MCU that took any of
// them is left to the plain form. As every scan ends with the marker FF D9,
// the reader cannot read past the scan (the scan buffer holds
// kScanLookAhead bytes more for the eight-byte loads).
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "profile/capture_profile.h"

GLIMPY_BEGIN

namespace fastbits {

#define GLIMPY_FAST __attribute__((target("avx2,bmi2"), always_inline)) inline

// The unconsumed bits, oldest at bit 63. Bits below `avail` are 0 or the
// leading bits of the next byte to load, so loading ORs them in. At a
// marker the reader goes on over zero bytes of its own: `marker` keeps the
// place, and what came from the zeros is counted off at the MCU's end.
struct FastBits {
    uint64_t acc;
    uint32_t avail;         // 0 to 63
    const uint8_t* p;       // next byte to load: of the scan, or of kZeros past a marker
    const uint8_t* marker;  // the marker the scan stopped at, or null
};

// More than an MCU can read: four blocks of 27 + 63 x 26 bits.
alignas(64) inline constexpr uint8_t kZeros[1024] = {};

inline uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
inline constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
inline bool HasZeroByte(uint64_t v) {
    return ((v - kOnes) & ~v & kHighs) != 0;
}

// The high bit of every byte of v that is 0xFF, exactly (no carry crosses
// a byte).
inline uint64_t FfBytes(uint64_t v) {
    constexpr uint64_t kLows = 0x7F7F7F7F7F7F7F7Full;
    uint64_t t = ~v;
    return ~(((t & kLows) + kLows) | t | kLows);
}

// Leaves at least 56 bits. Eight bytes are taken at once where no 0xFF is
// among them; else the bytes before the first 0xFF, then that byte, with
// the stuffing rule of the plain form, or, when it begins a marker, zeros.
GLIMPY_FAST FastBits RefillAroundStuffing(FastBits f) {
    for (;;) {
        uint64_t next = LoadBigEndian64(f.p);
        uint64_t ff = FfBytes(next);
        uint32_t room = (63 - f.avail) >> 3;  // whole bytes that fit
        uint32_t before = ff ? static_cast<uint32_t>(std::countl_zero(ff)) >> 3 : 8;
        if (before >= room) {
            f.acc |= next >> f.avail;
            f.p += room;
            f.avail |= 56;
            return f;
        }
        if (before) {
            f.acc |= (next & ~(~0ull >> (8 * before))) >> f.avail;
            f.avail += 8 * before;
            f.p += before;
        }
        if (f.p[1] != 0x00) {
            f.marker = f.p;  // not loaded: the restart check, or the plain form, takes it
            f.p = kZeros;
            continue;
        }
        f.acc |= uint64_t{0xFF} << (56 - f.avail);
        f.avail += 8;
        f.p += 2;
        if (f.avail >= 56) return f;
    }
}

GLIMPY_FAST void Refill(FastBits& f) {
    uint64_t next = LoadBigEndian64(f.p);
    uint32_t room = (63 - f.avail) >> 3;  // whole bytes that fit
    // No 0xFF among them: no stuffing, take them at once.
    if (!HasZeroByte(~(next & ~(~0ull >> (8 * room))))) [[likely]] {
        f.acc |= next >> f.avail;
        f.p += room;
        f.avail |= 56;
        return;
    }
    f = RefillAroundStuffing(f);
}

GLIMPY_FAST void Consume(FastBits& f, uint32_t bits) {
    f.acc <<= bits;
    f.avail -= bits;
}

}  // namespace fastbits

GLIMPY_END
