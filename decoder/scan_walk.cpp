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

// Made at compile time where the compiler evaluates that much (GCC); at
// start-up otherwise (clang stops at its limit of constant-evaluation steps).
alignas(64) const WalkTables kWalkTables = MakeWalkTables();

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

// Leaves at least 56 bits; `careful` once eight bytes it looked at held a
// 0xFF, of stuffing or a marker.
GLIMPY_FAST void WalkRefill(FastBits& f, bool& careful) {
    const uint64_t next = fastbits::LoadBigEndian64(f.p);
    if (fastbits::FfBytes(next)) [[unlikely]] {
        f = fastbits::RefillAroundStuffing(f);
        careful = true;
        return;
    }
    f.acc |= next >> f.avail;
    f.p += (63 - f.avail) >> 3;
    f.avail |= 56;
}

// A walk of the scan, MCU by MCU. The bits are read as the fast form reads
// them: stuffing taken, zeros past a marker, a marker left to the restart
// check at the MCU's end. Each code is looked up in the bits held before
// the refill that goes with it (at least 30 are held: a step takes at most
// 26), and the bits kept at an MCU's end are chosen without a branch, so
// that the steps follow each other as fast as the lookups can. Where no
// 0xFF was among the eight bytes a refill looked at, no marker can begin
// where the MCU ends, and the MCU's end needs no look.
struct Walker {
    FastBits f;
    FastBits begun;  // where the MCU under way began
    const uint16_t* lookup;
    uint32_t b, k, within;  // the block of the MCU, its coefficients so far; ~0 within its AC codes
    bool careful;           // a refill of this MCU met a 0xFF

    // From `bits`, at an MCU's start.
    GLIMPY_FAST explicit Walker(const FastBits& bits)
        : f(bits), begun(bits), lookup(WalkLookup(0, 0)), b(0), k(0), within(0), careful(false) {
        WalkRefill(f, careful);
    }

    // One step: 1 where it ended an MCU, 0 where the MCU goes on, -1 where
    // the decoder must decide the MCU, from `begun`.
    GLIMPY_FAST int Step() {
        const uint32_t e = lookup[f.acc >> (64 - kWalkBits)];
        WalkRefill(f, careful);
        uint32_t after = (k & within) + ((e >> kAdvanceShift) & kAdvanceMask);
        bool ended;
        if ((e & kUndecided) || after > 63) [[unlikely]] {
            // A code the lookup does not decide, or a block that may end
            // without its end-of-block code or run past its end.
            after = k & within;
            ended = false;
            if (!WalkOneCode(f, b, after, ended)) return -1;
        } else {
            fastbits::Consume(f, e & kUsedMask);
            ended = e & kEndOfBlock;
        }
        k = after;
        // The next lookup by a branch: where blocks end the same way, as in
        // a picture's even parts, the next code is looked up before this
        // one is done.
        lookup = ended ? WalkLookup(b + 1, 0) : WalkLookup(b, 1);
        within = ended ? 0 : ~0u;
        b = (b + ended) & 3;
        const bool mcuEnd = ended && b == 0;
        if (careful && mcuEnd) [[unlikely]] {
            if (f.marker) {
                // Back to the scan at the marker; a code that took any of
                // the zeros went past it.
                const uint32_t zeros = 8 * static_cast<uint32_t>(f.p - fastbits::kZeros);
                if (f.avail < zeros) return -1;
                f.avail -= zeros;
                f.p = f.marker;
                f.marker = nullptr;
            }
            // The restart, as DecodeMcu takes it: a marker begins only
            // where no whole byte is held.
            const uint32_t boundary = static_cast<uint32_t>(f.p - ScanBuffer);
            if (f.avail < 8 && boundary + 1 < ScanLength && f.p[0] == 0xFF &&
                (f.p[1] & 0xF8) == 0xD0)
                f = {0, 0, f.p + 2, nullptr};
            careful = false;
            begun = f;
            WalkRefill(f, careful);
        } else {
            KeepWhere(mcuEnd, begun, f.acc, f.avail, f.p);
        }
        return mcuEnd;
    }
};

// Walks up to `mcus` MCUs from `bits`, which stand at an MCU's start, and
// leaves `bits` at the start of the first MCU it did not decide; returns
// the MCUs it decided.
__attribute__((target("avx2,bmi2"))) uint32_t WalkMcus(FastBits& bits, uint32_t mcus) {
    Walker w(bits);
    uint32_t done = 0;
    while (done < mcus) {
        const int step = w.Step();
        if (step < 0) break;
        done += step;
    }
    bits = w.begun;
    return done;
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
            n += WalkMcus(bits, mcus - n);
            HandFastBits(bits);
            if (n == mcus) break;
        }
        DecodeMcu();
        ++n;
    }
}

GLIMPY_END
