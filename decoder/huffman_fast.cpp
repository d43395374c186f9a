// The fast form of the Huffman decoder. It decodes the same codes from the
// same bits as the plain form, but keeps up to 64 scan bits in a register,
// refills them eight bytes at a time where no 0xFF is among them, and reads
// the code, the run and the value of a short coefficient with one lookup of
// the next 10 bits. Everything unusual (long codes, ZRL, runs past the end
// of the block, bits that begin no code) goes through the plain lookup on
// the 16-bit window, so it is decided exactly as the plain form decides it.
#include <emmintrin.h>

#include <cstring>

#include "jpeg/codec_buffers.h"
#include "decoder/decoder_buffers.h"
#include "decoder/frame_parser.h"
#include "decoder/huffman_decoder.h"
#include "decoder/huffman_lookup.h"

namespace glimpy::huffman {

// One entry of a 10-bit lookup: bits 0..4 the bits to consume, then the
// kind; bits 8..11 the run, 12..15 the size of a value still to be read,
// 16..31 the value itself when code and extra bits fit the 10 bits.
inline constexpr uint32_t kFastBits = 10;
inline constexpr uint32_t kValue = 1u << 5;    // code and extra bits: a value
inline constexpr uint32_t kEnd = 1u << 6;      // end of block
inline constexpr uint32_t kPartial = 1u << 7;  // code only; size bits follow
// An entry of 0 sends the code to the plain lookup.

struct FastTables {
    uint32_t dc[1u << kFastBits];
    uint32_t ac[1u << kFastBits];
};

constexpr uint32_t ValueEntry(uint32_t total, uint32_t run, int32_t value) {
    return total | kValue | (run << 8) | (static_cast<uint32_t>(value) << 16);
}

constexpr FastTables MakeFastTables(const TableSet& t, const EntryLengths& len) {
    FastTables f{};
    for (uint32_t p = 0; p < (1u << kFastBits); ++p) {
        uint32_t window = p << (16 - kFastBits);
        Lookup dc = LookupDc(t, len, window);
        if (dc.symbol != kNoCode && dc.length <= kFastBits) {
            uint32_t s = dc.symbol, total = dc.length + s;
            if (s == 0)
                f.dc[p] = ValueEntry(dc.length, 0, 0);
            else if (total <= kFastBits)
                f.dc[p] = ValueEntry(total, 0, Extend((p >> (kFastBits - total)) & ((1u << s) - 1), s));
            else
                f.dc[p] = dc.length | kPartial | (s << 12);
        }
        Lookup ac = LookupAc(t, len, window);
        if (ac.symbol != kNoCode && ac.symbol != 0x0F && ac.length <= kFastBits) {
            uint32_t run = ac.symbol & 15, s = ac.symbol >> 4, total = ac.length + s;
            if (ac.symbol == 0)
                f.ac[p] = ac.length | kEnd;
            else if (total <= kFastBits)
                f.ac[p] = ValueEntry(total, run, Extend((p >> (kFastBits - total)) & ((1u << s) - 1), s));
            else
                f.ac[p] = ac.length | kPartial | (run << 8) | (s << 12);
        }
    }
    return f;
}

inline constexpr FastTables kLumaFast = MakeFastTables(kLuminanceInitial, kLumaLengths);
inline constexpr FastTables kChromaFast = MakeFastTables(kChrominanceInitial, kChromaLengths);

}  // namespace glimpy::huffman

GLIMPY_BEGIN

namespace {

using namespace huffman;

inline uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
inline bool HasZeroByte(uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; }

// The unconsumed bits, oldest at bit 63. Bits below `avail` are either 0
// or the leading bits of the next byte to load, so loading ORs them in.
struct FastBits {
    uint64_t acc;
    uint32_t avail;    // 0 to 64
    const uint8_t* p;  // next byte of the scan to load

    // Called with fewer than 32 bits; leaves at least 56.
    inline void Refill() {
        uint64_t next = LoadBigEndian64(p);
        if (!HasZeroByte(~next)) [[likely]] {
            // No 0xFF among the eight bytes: no stuffing, take them whole.
            acc |= next >> avail;
            p += (63 - avail) >> 3;
            avail |= 56;
            return;
        }
        // Byte by byte, with the stuffing rule of the plain form.
        while (avail <= 56) {
            uint64_t byte = *p++;
            if (byte == 0xFF && *p == 0x00) ++p;
            acc |= byte << (56 - avail);
            avail += 8;
        }
    }
    inline uint32_t Peek() const { return static_cast<uint32_t>(acc >> (64 - kFastBits)); }
    inline uint32_t Window() const { return static_cast<uint32_t>(acc >> 48); }
    inline void Consume(uint32_t n) {
        acc <<= n;
        avail -= n;
    }
    inline uint32_t Take(uint32_t s) {  // s from 1 to 16
        uint32_t b = static_cast<uint32_t>(acc >> (64 - s));
        Consume(s);
        return b;
    }
};

// One block; false exactly where the plain form fails, with the same bits
// consumed.
__attribute__((always_inline)) inline bool DecodeBlockLocal(FastBits& f, const FastTables& fast, const TableSet& t,
                            const EntryLengths& len, int32_t& predictor, int32_t* block) {
    if (f.avail < 32) f.Refill();
    uint32_t e = fast.dc[f.Peek()];
    int32_t diff;
    if (e & kValue) {
        f.Consume(e & 31);
        diff = static_cast<int32_t>(e) >> 16;
    } else if (e & kPartial) {
        f.Consume(e & 31);
        uint32_t s = (e >> 12) & 15;
        diff = Extend(f.Take(s), s);
    } else {
        Lookup dc = LookupDc(t, len, f.Window());
        if (dc.symbol == kNoCode) return false;
        f.Consume(dc.length);
        diff = dc.symbol ? Extend(f.Take(dc.symbol), dc.symbol) : 0;
    }
    predictor += diff;
    block[0] = Dequantise(predictor, t.dequantMultipliers[0]);

    const uint32_t* m = t.dequantMultipliers;
    uint32_t k = 1;
    for (;;) {
        if (f.avail < 32) f.Refill();
        e = fast.ac[f.Peek()];
        uint32_t run = (e >> 8) & 15;
        if ((e & kValue) && k + run <= 63) [[likely]] {
            f.Consume(e & 31);
            k += run;
            uint32_t pos = kZigzag[k];
            block[pos] = Dequantise(static_cast<int32_t>(e) >> 16, m[pos]);
            if (++k > 63) break;
            continue;
        }
        if (e & kEnd) {
            f.Consume(e & 31);
            break;
        }
        if ((e & kPartial) && k + run <= 63) {
            f.Consume(e & 31);
            uint32_t s = (e >> 12) & 15;
            k += run;
            uint32_t pos = kZigzag[k];
            block[pos] = Dequantise(Extend(f.Take(s), s), m[pos]);
            if (++k > 63) break;
            continue;
        }
        // The plain step on the 16-bit window.
        Lookup ac = LookupAc(t, len, f.Window());
        if (ac.symbol == kNoCode) return false;
        f.Consume(ac.length);
        if (ac.symbol == 0x00) break;
        if (ac.symbol == 0x0F) {
            k += 16;
            if (k > 63) break;
            continue;
        }
        k += ac.symbol & 15;
        if (k > 63) return false;
        uint32_t s = ac.symbol >> 4;
        uint32_t pos = kZigzag[k];
        block[pos] = Dequantise(Extend(f.Take(s), s), m[pos]);
        if (++k > 63) break;
    }
    return true;
}

// The reader is worked on in a local copy: the block's stores could
// otherwise alias it, and it would go through memory at every code.
inline bool DecodeBlockFast(FastBits& reader, const FastTables& fast, const TableSet& t,
                            const EntryLengths& len, int32_t& predictor, int32_t* block) {
    FastBits f = reader;
    bool ok = DecodeBlockLocal(f, fast, t, len, predictor, block);
    reader = f;
    return ok;
}

// The four blocks cleared with 16-byte stores: a string store takes too
// long to start for one kilobyte.
inline void ClearWorkBlocks() {
    __m128i* p = reinterpret_cast<__m128i*>(WorkBlocks);
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) _mm_store_si128(p + i, zero);
}

}  // namespace

void DecodeMcuFast() {
    if (Reader.bitCount > 7) {
        // Only the plain form leaves whole bytes fetched ahead.
        DecodeMcuPlain();
        return;
    }
    ClearWorkBlocks();
    const uint8_t* start = ScanBuffer + Reader.readPosition;
    uint32_t count = Reader.bitCount;
    FastBits f{count ? uint64_t{Reader.bitBuffer & ((1u << count) - 1)} << (64 - count) : 0, count, start};
    bool ok = DecodeBlockFast(f, kLumaFast, LuminanceTableSet, kLumaLengths, Reader.dcPredictors[0], WorkBlocks[0]) &&
              DecodeBlockFast(f, kLumaFast, LuminanceTableSet, kLumaLengths, Reader.dcPredictors[0], WorkBlocks[1]) &&
              DecodeBlockFast(f, kChromaFast, ChrominanceTableSet, kChromaLengths, Reader.dcPredictors[1], WorkBlocks[2]) &&
              DecodeBlockFast(f, kChromaFast, ChrominanceTableSet, kChromaLengths, Reader.dcPredictors[2], WorkBlocks[3]);

    // Give back the whole bytes loaded ahead, so that the read position
    // stands on the byte boundary after the last consumed bit. Every byte
    // loaded since `start` was a data byte or the stuffed zero after an
    // 0xFF; without a zero byte among the last eight, no stuffing is there.
    uint32_t ahead = f.avail >> 3;
    const uint8_t* q = f.p;
    if (q - ScanBuffer >= 8 && !HasZeroByte(LoadBigEndian64(q - 8))) {
        q -= ahead;
    } else {
        for (uint32_t i = 0; i < ahead; ++i) q -= (q - 2 >= start && q[-1] == 0x00 && q[-2] == 0xFF) ? 2 : 1;
    }
    count = f.avail & 7;
    uint32_t bits = count ? static_cast<uint32_t>(f.acc >> (64 - count)) : 0;
    uint32_t position = static_cast<uint32_t>(q - ScanBuffer);
    if (ok && position + 1 < ScanLength && q[0] == 0xFF && (q[1] & 0xF8) == 0xD0) {
        // A restart marker at the boundary: the padding bits are dropped.
        position += 2;
        count = 0;
        bits = 0;
        Reader.dcPredictors[0] = Reader.dcPredictors[1] = Reader.dcPredictors[2] = 0;
    }
    if (!ok) DecodeStatusFlag = 0;
    Reader.bitBuffer = bits;
    Reader.bitCount = static_cast<uint8_t>(count);
    Reader.readPosition = position;
}

GLIMPY_END
