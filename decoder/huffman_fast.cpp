// The fast form of the Huffman decoder. It decodes the same codes from the
// same bits as the plain form, but keeps up to 63 scan bits in a 64-bit
// word from one MCU to the next (decoder/fast_bits.h), and reads each code
// with one lookup of the next 12 bits (9 for DC), which gives the code's
// length, the run and the size at once; the value's extra bits are then
// cut from the same word without a branch. Codes longer than the lookup go
// through the plain lookup on the 16-bit window.
//
// An MCU that took any of the zeros the reader gives past a marker, or met
// bits that begin no code or a run past the end of a block, is left to the
// plain form, which decides it from the state the MCU began with.
#include "decoder/huffman_fast.h"

#include <immintrin.h>

#include <cstring>

#include "decoder/decoder_buffers.h"
#include "decoder/fast_bits.h"
#include "decoder/frame_parser.h"
#include "decoder/huffman_lookup.h"
#include "jpeg/codec_buffers.h"

namespace glimpy::huffman {

inline constexpr uint32_t kAcBits = 12, kDcBits = 9;

// An entry of the fast lookups, 16 bits: bits 0..5 the bits to consume
// (code and extra bits, below 32), 6..9 the size, 10..13 the run. An entry
// of size 0 is an end of block (run 0) or ZRL (run 15) of an AC lookup, or
// a DC category 0; kSlow marks a code the entry cannot decide.
inline constexpr uint32_t kSizeShift = 6, kRunShift = 10;
inline constexpr uint32_t kSizeBits = 15u << kSizeShift;
inline constexpr uint32_t kSlow = 1u << 14;

constexpr uint16_t ValueEntry(uint32_t length, uint32_t size, uint32_t run) {
    return static_cast<uint16_t>((length + size) | (size << kSizeShift) | (run << kRunShift));
}

// The entry of an AC code found by the plain lookup (never kNoCode): end
// of block and ZRL keep their run/size symbol, size 0.
constexpr uint16_t AcEntry(Lookup ac) {
    return ValueEntry(ac.length, ac.symbol >> 4, ac.symbol & 15);
}

struct FastTables {
    uint16_t dc[1u << kDcBits];
    uint16_t ac[1u << kAcBits];
};

constexpr FastTables MakeFastTables(const TableSet& t, const EntryLengths& len) {
    FastTables f{};
    for (uint32_t p = 0; p < (1u << kDcBits); ++p) {
        Lookup dc = LookupDc(t, len, p << (16 - kDcBits));
        f.dc[p] = dc.symbol != kNoCode && dc.length <= kDcBits ? ValueEntry(dc.length, dc.symbol, 0)
                                                               : kSlow;
    }
    for (uint32_t p = 0; p < (1u << kAcBits); ++p) {
        Lookup ac = LookupAc(t, len, p << (16 - kAcBits));
        f.ac[p] = ac.symbol != kNoCode && ac.length <= kAcBits ? AcEntry(ac) : kSlow;
    }
    return f;
}

inline constexpr FastTables kLumaFast = MakeFastTables(kLuminanceInitial, kLumaLengths);
inline constexpr FastTables kChromaFast = MakeFastTables(kChrominanceInitial, kChromaLengths);

// Zigzag order for the index k up to 79, where a damaged run may carry it;
// the positions past 63 stand for a coefficient the plain form refuses.
struct SafeZigzag {
    uint8_t pos[80];
};
constexpr SafeZigzag MakeSafeZigzag() {
    SafeZigzag z{};
    for (int k = 0; k < 80; ++k) z.pos[k] = k < 64 ? kZigzag[k] : 63;
    return z;
}
inline constexpr SafeZigzag kSafeZigzag = MakeSafeZigzag();

}  // namespace glimpy::huffman

GLIMPY_BEGIN

namespace {

using namespace huffman;
using fastbits::FastBits;
using fastbits::kZeros;
using fastbits::Refill;

FastBits fast{};  // the lasting state while FastReaderHeld

// Consumes the code and extra bits of a fast lookup entry.
GLIMPY_FAST void ConsumeEntry(FastBits& f, uint32_t entry) {
    fastbits::Consume(f, entry & 63);
}

// The value of `size` (0 to 16) extra bits that follow a code of `length`
// bits, extended: 0 for size 0.
GLIMPY_FAST int32_t ExtraValue(uint64_t acc, uint32_t length, uint32_t size) {
    uint64_t u = acc << length;
    uint32_t raw = static_cast<uint32_t>((u >> 1) >> (63 - size));
    uint32_t positive = static_cast<uint32_t>(static_cast<int64_t>(u) >> 63);  // first extra bit 1
    return static_cast<int32_t>(raw - (~positive & ((1u << size) - 1)));
}

enum class Step { kNext, kEnd, kRefuse };

// One AC code and its value: kEnd after the block's last coefficient,
// kRefuse where the plain form must decide.
GLIMPY_FAST Step AcStep(FastBits& f, const FastTables& tables, const TableSet& t,
                        const EntryLengths& len, uint32_t& k, int32_t* block) {
    uint32_t e = tables.ac[f.acc >> (64 - kAcBits)];
    if (!(e & kSizeBits)) [[unlikely]] {
        if (e & kSlow) {
            Lookup ac = LookupAc(t, len, static_cast<uint32_t>(f.acc >> 48));
            if (ac.symbol == kNoCode) return Step::kRefuse;
            e = AcEntry(ac);
        }
        if (!(e & kSizeBits)) {
            ConsumeEntry(f, e);
            if (!(e >> kRunShift)) return Step::kEnd;  // end of block
            k += 16;                                   // ZRL
            return k > 63 ? Step::kEnd : Step::kNext;
        }
    }
    uint32_t size = (e >> kSizeShift) & 15;
    uint64_t u = f.acc << ((e & 63) - size);
    int32_t raw = static_cast<int32_t>(u >> (64 - size));
    int32_t positive = static_cast<int32_t>(static_cast<int64_t>(u) >> 63);
    int32_t value = raw - (~positive & ((1 << size) - 1));
    ConsumeEntry(f, e);
    k += e >> kRunShift;
    uint32_t pos = kSafeZigzag.pos[k];
    block[pos] = Dequantise(value, t.dequantMultipliers[pos]);
    if (++k <= 63) return Step::kNext;
    return k == 64 ? Step::kEnd : Step::kRefuse;  // past 64: the run went beyond the block
}

// One block; false where the plain form must decide. A refill leaves 56
// bits: enough for the DC code and one AC code, then for two AC codes of
// at most 26 bits each, and a third where 26 bits are still held (codes
// and values are mostly short: that saves a refill for most three).
GLIMPY_FAST bool DecodeBlockFast(FastBits& f, const FastTables& tables, const TableSet& t,
                                 const EntryLengths& len, int32_t& predictor, int32_t* block) {
    Refill(f);
    uint32_t e = tables.dc[f.acc >> (64 - kDcBits)];
    if (e & kSlow) [[unlikely]] {
        Lookup dc = LookupDc(t, len, static_cast<uint32_t>(f.acc >> 48));
        if (dc.symbol == kNoCode) return false;
        e = ValueEntry(dc.length, dc.symbol, 0);
    }
    uint32_t size = (e >> kSizeShift) & 15;
    predictor += ExtraValue(f.acc, (e & 63) - size, size);
    ConsumeEntry(f, e);
    block[0] = Dequantise(predictor, t.dequantMultipliers[0]);

    uint32_t k = 1;
    Step step = AcStep(f, tables, t, len, k, block);
    while (step == Step::kNext) {
        Refill(f);
        step = AcStep(f, tables, t, len, k, block);
        if (step != Step::kNext) break;
        step = AcStep(f, tables, t, len, k, block);
        if (step != Step::kNext) break;
        if (f.avail >= 26) step = AcStep(f, tables, t, len, k, block);
    }
    return step == Step::kEnd;
}

// The four blocks cleared with 32-byte stores: a string store takes too
// long to start for one kilobyte.
__attribute__((target("avx2"), always_inline)) inline void ClearWorkBlocks() {
    __m256i* p = reinterpret_cast<__m256i*>(WorkBlocks);
    const __m256i zero = _mm256_setzero_si256();
#pragma GCC unroll 32
    for (int i = 0; i < 32; ++i) _mm256_store_si256(p + i, zero);
}

}  // namespace

bool FastReaderHeld = false;

bool LoadFastReader() {
    if (ScanLength < 2 || ScanBuffer[ScanLength - 2] != 0xFF ||
        ScanBuffer[ScanLength - 1] != 0xD9 || Reader.readPosition > ScanLength - 2)
        return false;
    uint32_t count = Reader.bitCount;
    uint64_t bits = count ? uint64_t{Reader.bitBuffer} << (64 - count) : 0;
    uint64_t whole = bits << (count & 7);
    for (uint32_t i = 0; i < count / 8; ++i)
        if (((whole >> (56 - 8 * i)) & 0xFF) == 0xFF) return false;
    fast = {bits, count, ScanBuffer + Reader.readPosition, nullptr};
    FastReaderHeld = true;
    return true;
}

ScanReader SavedFastReader() {
    ScanReader r = Reader;
    const FastBits& f = fast;
    uint32_t count = f.avail & 7, ahead = f.avail >> 3;
    // Every whole byte loaded ahead is given back; an 0xFF among them came
    // with its stuffed zero.
    uint64_t whole = f.acc << count;
    uint32_t raw = ahead;
    for (uint32_t i = 0; i < ahead; ++i) raw += ((whole >> (56 - 8 * i)) & 0xFF) == 0xFF;
    r.readPosition = static_cast<uint32_t>(f.p - ScanBuffer) - raw;
    r.bitCount = static_cast<uint8_t>(count);
    r.bitBuffer = count ? static_cast<uint32_t>(f.acc >> (64 - count)) : 0;
    return r;
}

void SaveFastReader() {
    Reader = SavedFastReader();
    FastReaderHeld = false;
}

void RestartFastReader(uint32_t position) {
    fast = {0, 0, ScanBuffer + position, nullptr};
}

bool TakeFastBits(FastBits* bits) {
    if (!FastReaderHeld && !LoadFastReader()) return false;
    *bits = fast;
    return true;
}

void HandFastBits(const FastBits& bits) {
    fast = bits;
    FastReaderHeld = true;
}

__attribute__((target("avx2,bmi2"))) FastMcu DecodeMcuFast() {
    FastBits f = fast;
    int32_t predictors[3] = {Reader.dcPredictors[0], Reader.dcPredictors[1],
                             Reader.dcPredictors[2]};
    ClearWorkBlocks();
    bool ok = DecodeBlockFast(f, kLumaFast, LuminanceTableSet, kLumaLengths, predictors[0],
                              WorkBlocks[0]) &&
              DecodeBlockFast(f, kLumaFast, LuminanceTableSet, kLumaLengths, predictors[0],
                              WorkBlocks[1]) &&
              DecodeBlockFast(f, kChromaFast, ChrominanceTableSet, kChromaLengths, predictors[1],
                              WorkBlocks[2]) &&
              DecodeBlockFast(f, kChromaFast, ChrominanceTableSet, kChromaLengths, predictors[2],
                              WorkBlocks[3]);
    if (!ok) return {false, kNoBoundary};
    if (f.marker) {
        // Back to the scan at the marker; a code that took any of the zeros
        // went past it.
        uint32_t zeros = 8 * static_cast<uint32_t>(f.p - kZeros);
        if (f.avail < zeros) return {false, kNoBoundary};
        f.avail -= zeros;
        f.p = f.marker;
        f.marker = nullptr;
    }
    std::memcpy(Reader.dcPredictors, predictors, sizeof predictors);
    // Field by field: a copy of the whole record would be assembled on the
    // stack from narrower stores and stall on reading them back.
    fast.acc = f.acc;
    fast.avail = f.avail;
    fast.p = f.p;
    fast.marker = nullptr;
    // Whole bytes held ahead are never a marker's; with none held, the
    // boundary is the next byte to load.
    return {true, f.avail < 8 ? static_cast<uint32_t>(f.p - ScanBuffer) : kNoBoundary};
}

GLIMPY_END
