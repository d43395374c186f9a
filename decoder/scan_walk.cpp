#include "decoder/scan_walk.h"

#include "decoder/decoder_buffers.h"
#include "decoder/fast_bits.h"
#include "decoder/frame_parser.h"
#include "decoder/huffman_decoder.h"
#include "decoder/huffman_fast.h"
#include "decoder/huffman_lookup.h"
#include "jpeg/codec_buffers.h"
#include "jpeg/codec_forms.h"

namespace glimpy::huffman {

// The walk's lookups: the next 12 bits of the scan into as many whole codes
// with their extra bits as the 12 bits decide. An entry, 16 bits: bits 0..4
// the bits to consume, 5..11 the coefficients the codes advance (the DC
// coefficient of a block's start counted), bit 12 the block's end of block
// among them (the entry's last code), bit 15 a first code that the 12 bits
// do not decide (longer, or none).
inline constexpr uint32_t kWalkBits = 12;
inline constexpr uint32_t kUsedMask = 31, kAdvanceShift = 5, kAdvanceMask = 127;
inline constexpr uint32_t kEndOfBlock = 1u << 12;
inline constexpr uint32_t kUndecided = 1u << 15;

// One lookup per class and phase: luma at a block's start (its DC code
// first), luma within the AC codes, then the same for chroma.
struct WalkTables {
    uint16_t entry[4u << kWalkBits];
};

// The codes that `pattern`, the next kWalkBits bits, decides: each code
// lies whole within them; the last one's extra bits may reach past them.
// Unknown bits read as 0, which cannot change a code that lies within the
// known ones.
constexpr uint16_t WalkEntry(const TableSet& t, const EntryLengths& len, bool start,
                             uint32_t pattern) {
    uint32_t used = 0, advance = 0;
    bool dc = start, any = false;
    while (used < kWalkBits) {
        const uint32_t window = (pattern << (16 - kWalkBits + used)) & 0xFFFF;
        const Lookup code = dc ? LookupDc(t, len, window) : LookupAc(t, len, window);
        if (code.symbol == kNoCode || code.length > kWalkBits - used) break;
        any = true;
        if (dc) {
            used += code.length + code.symbol;
            advance = 1;
            dc = false;
            continue;
        }
        used += code.length + (code.symbol >> 4);
        if (code.symbol == 0x00)
            return static_cast<uint16_t>(used | advance << kAdvanceShift | kEndOfBlock);
        advance += code.symbol == 0x0F ? 16 : (code.symbol & 15) + 1;
    }
    if (!any) return kUndecided;
    return static_cast<uint16_t>(used | advance << kAdvanceShift);
}

constexpr WalkTables MakeWalkTables() {
    WalkTables w{};
    for (uint32_t p = 0; p < (1u << kWalkBits); ++p) {
        w.entry[p] = WalkEntry(kLuminanceInitial, kLumaLengths, true, p);
        w.entry[(1u << kWalkBits) + p] = WalkEntry(kLuminanceInitial, kLumaLengths, false, p);
        w.entry[(2u << kWalkBits) + p] = WalkEntry(kChrominanceInitial, kChromaLengths, true, p);
        w.entry[(3u << kWalkBits) + p] = WalkEntry(kChrominanceInitial, kChromaLengths, false, p);
    }
    return w;
}

alignas(64) inline constexpr WalkTables kWalkTables = MakeWalkTables();

}  // namespace glimpy::huffman

GLIMPY_BEGIN

namespace {

using fastbits::FastBits;
using namespace huffman;

// The lookup for a block's start (phase 0) or its AC codes (phase 1), of
// the class of block b of an MCU: blocks 0 and 1 are luma, 2 and 3 chroma.
inline const uint16_t* WalkLookup(uint32_t b, uint32_t phase) {
    return kWalkTables.entry + (((b & 2) | phase) << kWalkBits);
}

// The bits where the walk gives back, chosen without a branch: `to` where
// `take`, else as they were.
GLIMPY_FAST void KeepWhere(bool take, FastBits& kept, uint64_t acc, uint32_t avail,
                           const uint8_t* p) {
    const uint64_t m = 0 - uint64_t{take};
    kept.acc ^= (kept.acc ^ acc) & m;
    kept.avail ^= (kept.avail ^ avail) & uint32_t(m);
    kept.p = reinterpret_cast<const uint8_t*>(
        reinterpret_cast<uintptr_t>(kept.p) ^
        ((reinterpret_cast<uintptr_t>(kept.p) ^ reinterpret_cast<uintptr_t>(p)) & uintptr_t(m)));
}

// Walks up to `mcus` MCUs from `bits`, which stand at an MCU's start, for as
// long as no 0xFF is among the next eight bytes (so every byte taken is
// data, and no marker can begin where an MCU ends), and leaves `bits` at
// the start of the first MCU it did not decide; returns the MCUs it
// decided. Each code is looked up in the bits held before the refill that
// goes with it (at least 33 are held: a step takes at most 23), and the
// lookup, the MCU's end and the bits kept there are chosen without a
// branch, so that the steps follow each other as fast as the lookups can.
__attribute__((target("avx2,bmi2"))) uint32_t Walmcus(FastBits& bits, uint32_t mcus) {
    uint64_t acc = bits.acc;
    uint32_t avail = bits.avail;
    const uint8_t* p = bits.p;
    uint64_t next = fastbits::LoadBigEndian64(p);
    if (fastbits::FfBytes(next)) return 0;
    acc |= next >> avail;
    p += (63 - avail) >> 3;
    avail |= 56;
    FastBits begun = bits;  // where the MCU under way began
    const uint32_t blockLimit = 4 * mcus;
    uint32_t blocks = 0, k = 0, within = 0;  // within: ~0 inside a block's AC codes
    const uint16_t* lookup = WalkLookup(0, 0);
    while (blocks < blockLimit) {
        const uint32_t e = lookup[acc >> (64 - kWalkBits)];
        next = fastbits::LoadBigEndian64(p);
        if (fastbits::FfBytes(next)) break;  // stuffing, a marker or the scan's end ahead
        k = (k & within) + ((e >> kAdvanceShift) & kAdvanceMask);
        // A code the lookup does not decide, or a block that may end without
        // its end-of-block code or run past its end: decided with care.
        if ((e & kUndecided) || k > 63) break;
        acc |= next >> avail;
        p += (63 - avail) >> 3;
        avail |= 56;
        acc <<= e & kUsedMask;
        avail -= e & kUsedMask;
        const bool ended = e & kEndOfBlock;
        lookup = ended ? WalkLookup(blocks + 1, 0) : WalkLookup(blocks, 1);
        within = ended ? 0 : ~0u;
        blocks += ended;
        KeepWhere(ended && (blocks & 3) == 0, begun, acc, avail, p);
    }
    bits = begun;
    return blocks / 4;
}

// One code at a time, for what the lookups leave undecided: a longer code,
// none, or a block near its end. False where the decoder must decide (bits
// that begin no code, a run past the end of the block); else the block's
// state goes on, `ended` once the block is done.
GLIMPY_FAST bool WalkOneCode(FastBits& f, uint32_t b, uint32_t& k, bool& ended) {
    const TableSet& t = b < 2 ? kLuminanceInitial : kChrominanceInitial;
    const EntryLengths& len = b < 2 ? kLumaLengths : kChromaLengths;
    const uint32_t window = static_cast<uint32_t>(f.acc >> 48);
    if (k == 0) {
        const Lookup dc = LookupDc(t, len, window);
        if (dc.symbol == kNoCode) return false;
        fastbits::Consume(f, dc.length + dc.symbol);
        k = 1;
        return true;
    }
    const Lookup ac = LookupAc(t, len, window);
    if (ac.symbol == kNoCode) return false;
    if (ac.symbol == 0x00) {
        fastbits::Consume(f, ac.length);
        ended = true;
        return true;
    }
    if (ac.symbol == 0x0F) {
        fastbits::Consume(f, ac.length);
        k += 16;
        ended = k > 63;
        return true;
    }
    k += ac.symbol & 15;
    if (k > 63) return false;
    fastbits::Consume(f, ac.length + (ac.symbol >> 4));
    ended = ++k == 64;
    return true;
}

// One MCU from `bits` (at its start) as the fast form reads it: stuffing
// taken, zeros past a marker, the restart after it. True with `bits` at
// the next MCU's start; false, `bits` unchanged, where the decoder must
// decide the MCU: bits that begin no code, a run past the end of a block,
// or a code that reaches past a marker.
__attribute__((target("avx2,bmi2"))) bool WalkMcuWithCare(FastBits& bits) {
    FastBits f = bits;
    for (uint32_t b = 0; b < 4; ++b) {
        uint32_t k = 0;
        bool ended = false;
        while (!ended) {
            fastbits::Refill(f);
            const uint32_t e = WalkLookup(b, k ? 1 : 0)[f.acc >> (64 - kWalkBits)];
            const uint32_t after = (k ? k : 0) + ((e >> kAdvanceShift) & kAdvanceMask);
            if ((e & kUndecided) || after > 63) {
                if (!WalkOneCode(f, b, k, ended)) return false;
                continue;
            }
            fastbits::Consume(f, e & kUsedMask);
            k = after;
            ended = e & kEndOfBlock;
        }
    }
    if (f.marker) {
        // Back to the scan at the marker; a code that took any of the zeros
        // went past it.
        const uint32_t zeros = 8 * static_cast<uint32_t>(f.p - fastbits::kZeros);
        if (f.avail < zeros) return false;
        f.avail -= zeros;
        f.p = f.marker;
        f.marker = nullptr;
    }
    // The restart, as DecodeMcu takes it: a marker begins only where no
    // whole byte is held.
    const uint32_t boundary = static_cast<uint32_t>(f.p - ScanBuffer);
    if (f.avail < 8 && boundary + 1 < ScanLength && f.p[0] == 0xFF && (f.p[1] & 0xF8) == 0xD0)
        f = {0, 0, f.p + 2, nullptr};
    bits = f;
    return true;
}

}  // namespace

void JudgeScan(uint32_t mcus) {
    // The walk takes the fast form's bits, which are there where the fast
    // forms run.
    const bool walk = avx2::Available();
    uint32_t n = 0;
    while (n < mcus && DecodeStatusFlag == 1) {
        FastBits bits;
        if (walk && TakeFastBits(&bits)) {
            n += Walmcus(bits, mcus - n);
            const bool decided = n < mcus && WalkMcuWithCare(bits);
            n += decided;
            HandFastBits(bits);
            if (decided || n == mcus) continue;
        }
        DecodeMcu();
        ++n;
    }
}

GLIMPY_END
