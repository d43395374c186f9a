// The fast form of the encoder: the AVX2 colour conversion, transform and
// quantisation, and Huffman coding with a 64-bit bit buffer that stores
// four bytes at once when none of them is 0xFF, and a bitmap of the
// nonzero coefficients so that runs of zeros cost nothing. The scan it
// writes is the plain form's, byte for byte.
#include <bit>
#include <cstring>

#include "decoder/decoder_buffers.h"
#include "decoder/picture_buffer.h"
#include "jpeg/codec_buffers.h"
#include "snapshot/encoder_avx2.h"
#include "snapshot/jpeg_encoder.h"

GLIMPY_BEGIN

namespace {

// For zigzag index k, the place of its value in ForwardDctQuantise's
// output; and the bitmap of places turned into a bitmap of zigzag
// indices, four places at a time.
struct Gather {
    uint8_t slot[64];
    uint64_t zigzagBits[16][16];
};
constexpr Gather MakeGather() {
    Gather g{};
    uint8_t indexOf[64] = {};
    for (int k = 0; k < 64; ++k) {
        g.slot[k] = static_cast<uint8_t>(avx2::QuantisedSlot(kZigzag[k]));
        indexOf[g.slot[k]] = static_cast<uint8_t>(k);
    }
    for (int nibble = 0; nibble < 16; ++nibble)
        for (int bits = 0; bits < 16; ++bits)
            for (int i = 0; i < 4; ++i)
                if (bits & (1 << i)) g.zigzagBits[nibble][bits] |= uint64_t{1} << indexOf[4 * nibble + i];
    return g;
}
constexpr Gather kGather = MakeGather();

constexpr uint32_t kCapacity = kScanBufferSize - kScanTailReserve;

// Stores one byte as the plain form does: nothing beyond the capacity.
inline void StoreByte(uint8_t byte) {
    if (Writer.outputLength >= kCapacity) {
        Writer.overflow = true;
        return;
    }
    ScanBuffer[Writer.outputLength++] = byte;
}

inline void StoreStuffed(uint8_t byte) {
    StoreByte(byte);
    if (byte == 0xFF) StoreByte(0x00);
}

// Up to 64 code bits, right-aligned; eight bytes go out at a time.
struct BitSink {
    uint64_t acc = 0;
    uint32_t bits = 0;  // 0 to 64

    inline void Put(uint32_t value, uint32_t n) {  // n from 1 to 32
        uint32_t room = 64 - bits;
        if (n <= room) [[likely]] {
            acc = (acc << n) | value;
            bits += n;
            return;
        }
        // Fill the buffer with the leading bits of the value, send it, and
        // keep the rest.
        uint32_t rest = n - room;
        Emit(room == 0 ? acc : (acc << room) | (value >> rest));
        acc = value;
        bits = rest;
    }
    inline void Emit(uint64_t word) {
        // No 0xFF among the eight bytes and room for them: one store.
        uint64_t inverted = ~word;
        bool hasFF = ((inverted - 0x0101010101010101ull) & word & 0x8080808080808080ull) != 0;
        if (!hasFF && Writer.outputLength + 8 <= kCapacity) [[likely]] {
            uint64_t bigEndian = __builtin_bswap64(word);
            std::memcpy(ScanBuffer + Writer.outputLength, &bigEndian, 8);
            Writer.outputLength += 8;
            return;
        }
        for (int shift = 56; shift >= 0; shift -= 8) StoreStuffed(static_cast<uint8_t>(word >> shift));
    }
    // Whole bytes out; up to 7 bits stay pending in the scan writer.
    void Finish() {
        while (bits >= 8) {
            bits -= 8;
            StoreStuffed(static_cast<uint8_t>(acc >> bits));
        }
        Writer.pendingBits = static_cast<uint8_t>(acc & ((1u << bits) - 1));
        Writer.pendingCount = static_cast<uint8_t>(bits);
    }
};

inline uint32_t SizeOf(int32_t v) {
    uint32_t a = static_cast<uint32_t>(v < 0 ? -int64_t{v} : v);
    return static_cast<uint32_t>(std::bit_width(a));
}
// The code word followed by the value's extra bits (the low bits of v, or
// of v - 1 when v is negative).
inline uint32_t WithExtra(uint32_t word, int32_t v, uint32_t size) {
    uint32_t extra = static_cast<uint32_t>(v + (v >> 31)) & ((1u << size) - 1);
    return (word << size) | extra;
}

// Code word and length of each DC category and AC index in one word:
// the code in bits 8 and up, the length in bits 0 to 7.
struct Codes {
    uint32_t dc[12];
    uint32_t ac[176];
};
void MakeCodes(const TableSet& t, Codes* c) {
    for (int i = 0; i < 12; ++i) c->dc[i] = uint32_t{t.dcCodeWords[i]} << 8 | t.dcCodeLengths[i];
    for (int i = 0; i < 176; ++i) c->ac[i] = uint32_t{t.acCodeWords[i]} << 8 | t.acCodeLengths[i];
}

// Appends a code and the extra bits of its value.
inline void PutCoded(BitSink& sink, uint32_t code, int32_t v, uint32_t size) {
    sink.Put(WithExtra(code >> 8, v, size), (code & 0xFF) + size);
}

void CodeBlockFast(const int32_t* quantised, uint64_t places, const Codes& c, int32_t& predictor,
                   BitSink& sink) {
    uint64_t nonzero = 0;
    for (int nibble = 0; nibble < 16; ++nibble) nonzero |= kGather.zigzagBits[nibble][(places >> (4 * nibble)) & 15];
    int32_t dc = quantised[0];
    int32_t diff = dc - predictor;
    predictor = dc;
    PutCoded(sink, c.dc[SizeOf(diff)], diff, SizeOf(diff));
    nonzero &= ~uint64_t{1};
    uint32_t last = 0;
    while (nonzero) {
        uint32_t k = static_cast<uint32_t>(std::countr_zero(nonzero));
        uint32_t run = k - last - 1;
        while (run >= 16) {
            sink.Put(c.ac[15] >> 8, c.ac[15] & 0xFF);
            run -= 16;
        }
        int32_t v = quantised[kGather.slot[k]];
        uint32_t s = SizeOf(v);
        PutCoded(sink, c.ac[16 * s + run], v, s);
        last = k;
        nonzero &= nonzero - 1;
    }
    if (last != 63) sink.Put(c.ac[0] >> 8, c.ac[0] & 0xFF);
}

// Entry 8v + u: the multiplier of natural position 8u + v.
void ByColumn(const uint32_t* natural, uint32_t* byColumn) {
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) byColumn[8 * v + u] = natural[8 * u + v];
}

}  // namespace

void EncodeSnapshotJpegFast() {
    Writer = ScanWriter{};
    alignas(32) static uint32_t lumaByColumn[64], chromaByColumn[64];
    ByColumn(LuminanceTableSet.quantMultipliers, lumaByColumn);
    ByColumn(ChrominanceTableSet.quantMultipliers, chromaByColumn);
    static Codes luma, chroma;
    MakeCodes(LuminanceTableSet, &luma);
    MakeCodes(ChrominanceTableSet, &chroma);
    alignas(32) int32_t quantised[64];
    BitSink sink;
    for (uint32_t band = 0; band < kEncoderBlockRows; ++band) {
        const uint8_t* row = PictureBuffer + (H - 1 - 8 * band) * kPictureRow;
        for (uint32_t mcu = 0; mcu < kEncoderBlocksPerRow; ++mcu) {
            avx2::ConvertEncoderBlock(row + 24 * mcu, -ptrdiff_t{kPictureRow}, WorkBlocks[0], WorkBlocks[1],
                                      WorkBlocks[2]);
            uint64_t places = avx2::ForwardDctQuantise(WorkBlocks[0], lumaByColumn, quantised);
            CodeBlockFast(quantised, places, luma, Writer.dcPredictors[0], sink);
            places = avx2::ForwardDctQuantise(WorkBlocks[1], chromaByColumn, quantised);
            CodeBlockFast(quantised, places, chroma, Writer.dcPredictors[1], sink);
            places = avx2::ForwardDctQuantise(WorkBlocks[2], chromaByColumn, quantised);
            CodeBlockFast(quantised, places, chroma, Writer.dcPredictors[2], sink);
        }
    }
    sink.Finish();
    Writer.zeroRun = 0;
}

GLIMPY_END
