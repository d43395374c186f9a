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

// For zigzag index k, the place of its value in ForwardDctQuantise's output.
struct Gather {
    uint8_t slot[64];
};
constexpr Gather MakeGather() {
    Gather g{};
    for (int k = 0; k < 64; ++k) g.slot[k] = static_cast<uint8_t>(avx2::QuantisedSlot(kZigzag[k]));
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

// Up to 63 code bits, right-aligned; 32 of them go out at a time.
struct BitSink {
    uint64_t acc = 0;
    uint32_t bits = 0;  // below 32 between appends

    inline void Put(uint32_t value, uint32_t n) {  // n up to 32
        acc = (acc << n) | value;
        bits += n;
        if (bits >= 32) {
            bits -= 32;
            Emit(static_cast<uint32_t>(acc >> bits));
        }
    }
    inline void Emit(uint32_t word) {
        // No 0xFF among the four bytes and room for them: one store.
        uint32_t inverted = ~word;
        bool hasFF = ((inverted - 0x01010101u) & word & 0x80808080u) != 0;
        if (!hasFF && Writer.outputLength + 4 <= kCapacity) [[likely]] {
            uint32_t bigEndian = __builtin_bswap32(word);
            std::memcpy(ScanBuffer + Writer.outputLength, &bigEndian, 4);
            Writer.outputLength += 4;
            return;
        }
        for (int shift = 24; shift >= 0; shift -= 8) StoreStuffed(static_cast<uint8_t>(word >> shift));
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

void CodeBlockFast(const int32_t* quantised, const TableSet& t, int32_t& predictor, BitSink& sink) {
    int32_t zz[64];
    uint64_t nonzero = 0;
#pragma GCC unroll 64
    for (int k = 0; k < 64; ++k) {
        zz[k] = quantised[kGather.slot[k]];
        nonzero |= uint64_t{zz[k] != 0} << k;
    }
    int32_t diff = zz[0] - predictor;
    predictor = zz[0];
    uint32_t size = SizeOf(diff);
    sink.Put(WithExtra(t.dcCodeWords[size], diff, size), t.dcCodeLengths[size] + size);
    nonzero &= ~uint64_t{1};
    uint32_t last = 0;
    while (nonzero) {
        uint32_t k = static_cast<uint32_t>(std::countr_zero(nonzero));
        uint32_t run = k - last - 1;
        while (run >= 16) {
            sink.Put(t.acCodeWords[15], t.acCodeLengths[15]);
            run -= 16;
        }
        int32_t v = zz[k];
        uint32_t s = SizeOf(v);
        uint32_t index = 16 * s + run;
        sink.Put(WithExtra(t.acCodeWords[index], v, s), t.acCodeLengths[index] + s);
        last = k;
        nonzero &= nonzero - 1;
    }
    if (last != 63) sink.Put(t.acCodeWords[0], t.acCodeLengths[0]);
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
    alignas(32) int32_t quantised[64];
    BitSink sink;
    for (uint32_t band = 0; band < kEncoderBlockRows; ++band) {
        const uint8_t* row = PictureBuffer + (H - 1 - 8 * band) * kPictureRow;
        for (uint32_t mcu = 0; mcu < kEncoderBlocksPerRow; ++mcu) {
            avx2::ConvertEncoderBlock(row + 24 * mcu, -ptrdiff_t{kPictureRow}, WorkBlocks[0], WorkBlocks[1],
                                      WorkBlocks[2]);
            avx2::ForwardDctQuantise(WorkBlocks[0], lumaByColumn, quantised);
            CodeBlockFast(quantised, LuminanceTableSet, Writer.dcPredictors[0], sink);
            avx2::ForwardDctQuantise(WorkBlocks[1], chromaByColumn, quantised);
            CodeBlockFast(quantised, ChrominanceTableSet, Writer.dcPredictors[1], sink);
            avx2::ForwardDctQuantise(WorkBlocks[2], chromaByColumn, quantised);
            CodeBlockFast(quantised, ChrominanceTableSet, Writer.dcPredictors[2], sink);
        }
    }
    sink.Finish();
    Writer.zeroRun = 0;
}

GLIMPY_END
