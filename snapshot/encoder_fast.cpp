// The fast form of the encoder: the AVX2 colour conversion, the AVX2 or
// AVX-512 transform and quantisation (which also give each value's size,
// the AVX-512 form its extra bits too, and the bitmap of the nonzero values
// in zigzag order), and a Huffman coder that
// finds the coded values by the bitmap, so that runs of zeros cost
// nothing, and writes eight bytes at a time where none of them is 0xFF.
// The scan it writes is the plain form's, byte for byte.
#include <bit>
#include <cstring>

#include "decoder/decoder_buffers.h"
#include "decoder/picture_buffer.h"
#include "jpeg/codec_buffers.h"
#include "jpeg/codec_forms.h"
#include "snapshot/encoder_avx2.h"
#include "snapshot/jpeg_encoder.h"

GLIMPY_BEGIN

namespace {

#define GLIMPY_FAST __attribute__((target("avx2,bmi,bmi2"), always_inline)) inline

// For zigzag index k, the place of its value in a QuantisedBlock.
struct Slots {
    uint8_t of[64];
};
constexpr Slots MakeSlots() {
    Slots s{};
    for (int k = 0; k < 64; ++k) s.of[k] = static_cast<uint8_t>(avx2::QuantisedSlot(kZigzag[k]));
    return s;
}
constexpr Slots kSlots = MakeSlots();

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

// The code of a DC category or an AC index together with room for the
// value's extra bits: the code word shifted left by `size` in the low half,
// the code's length plus `size` in the high half. Indexed by category (DC)
// or 16 x size + run (AC), as the table sets are.
struct Codes {
    uint64_t dc[12];
    uint64_t ac[176];
};
void MakeCodes(const TableSet& t, Codes* c) {
    for (uint32_t i = 0; i < 12; ++i)
        c->dc[i] = (uint64_t{t.dcCodeWords[i]} << i) | (uint64_t{t.dcCodeLengths[i] + i} << 32);
    for (uint32_t i = 0; i < 176; ++i) {
        uint32_t size = i / 16;
        c->ac[i] =
            (uint64_t{t.acCodeWords[i]} << size) | (uint64_t{t.acCodeLengths[i] + size} << 32);
    }
}

// Pending code bits, right-aligned, oldest highest. After a flush at most
// 7 bits are held; an append adds at most 27 (26 for an AC code and its
// extra bits), and the coder appends only while 64 bits hold the result.
struct BitSink {
    uint64_t acc = 0;
    uint32_t count = 0;

    GLIMPY_FAST void Put(uint32_t bits, uint32_t length) {
        acc = (acc << length) | bits;
        count += length;
    }
    GLIMPY_FAST void PutCode(uint64_t code, uint32_t extra) {
        Put(static_cast<uint32_t>(code) | extra, static_cast<uint32_t>(code >> 32));
    }

    // Whole bytes out. `roomy`: the scan buffer has room for eight more
    // bytes, so the bytes go out in one store where none of them is 0xFF
    // (the held bits, under a byte, cannot make one).
    template <bool roomy>
    GLIMPY_FAST void Flush() {
        if (count < 8) return;
        uint64_t word = acc << (64 - count);
        uint32_t bytes = count >> 3;
        count &= 7;
        if (roomy && ((~word - 0x0101010101010101ull) & word & 0x8080808080808080ull) == 0)
            [[likely]] {
            uint64_t bigEndian = __builtin_bswap64(word);
            std::memcpy(ScanBuffer + Writer.outputLength, &bigEndian, 8);
            Writer.outputLength += bytes;
            return;
        }
        for (uint32_t i = 0; i < bytes; ++i)
            StoreStuffed(static_cast<uint8_t>(word >> (56 - 8 * i)));
    }
    // Whole bytes out; up to 7 bits stay pending in the scan writer.
    __attribute__((target("avx2,bmi,bmi2"))) void Finish() {
        Flush<false>();
        Writer.pendingBits = static_cast<uint8_t>(acc & ((1u << count) - 1));
        Writer.pendingCount = static_cast<uint8_t>(count);
    }
};

// The extra bits of a nonzero value of the given size: its low bits, or
// those of v - 1 when it is negative.
GLIMPY_FAST uint32_t ExtraBits(int32_t v, uint32_t size) {
    return static_cast<uint32_t>(v + (v >> 31)) & ((1u << size) - 1);
}

// The next nonzero value of the block: a ZRL code for each sixteen zeros
// before it, then its code and extra bits. `zigzag`: the block holds its
// values and their extra bits in zigzag order, else the values alone at
// the places QuantisedSlot gives.
template <bool roomy, bool zigzag>
GLIMPY_FAST void CodeNext(const avx2::QuantisedBlock& b, const Codes& c, uint64_t& nonzero,
                          uint32_t& last, BitSink& sink) {
    uint32_t k = static_cast<uint32_t>(std::countr_zero(nonzero));
    nonzero &= nonzero - 1;
    uint32_t run = k - last - 1;
    last = k;
    while (run >= 16) [[unlikely]] {
            sink.PutCode(c.ac[15], 0);
            sink.Flush<roomy>();
            run -= 16;
        }
    uint32_t slot = zigzag ? k : kSlots.of[k], row = b.sizeRow[slot];
    sink.PutCode(c.ac[row + run], zigzag ? b.extra[slot] : ExtraBits(b.value[slot], row >> 4));
}

template <bool roomy, bool zigzag>
GLIMPY_FAST void CodeBlock(const avx2::QuantisedBlock& b, const Codes& c, int32_t& predictor,
                           BitSink& sink) {
    int32_t diff = b.value[0] - predictor;
    predictor = b.value[0];
    uint32_t size =
        static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(diff < 0 ? -diff : diff)));
    sink.PutCode(c.dc[size], ExtraBits(diff, size));
    // The last block's end of block and this DC code are mostly short, and
    // go out with the next flush.
    if (sink.count > 38) [[unlikely]]
        sink.Flush<roomy>();
    uint64_t nonzero = b.nonzero & ~uint64_t{1};
    uint32_t last = 0;  // zigzag index of the last value coded
    // Between flushes: the DC code and one value, then two values, and one
    // more where at most 37 bits are pending (values are mostly short: that
    // saves a flush for most three).
    if (nonzero) CodeNext<roomy, zigzag>(b, c, nonzero, last, sink);
    if (nonzero && sink.count <= 37) CodeNext<roomy, zigzag>(b, c, nonzero, last, sink);
    sink.Flush<roomy>();
    while (nonzero) {
        CodeNext<roomy, zigzag>(b, c, nonzero, last, sink);
        if (nonzero) {
            CodeNext<roomy, zigzag>(b, c, nonzero, last, sink);
            if (nonzero && sink.count <= 37) CodeNext<roomy, zigzag>(b, c, nonzero, last, sink);
        }
        sink.Flush<roomy>();
    }
    if (last != 63) sink.PutCode(c.ac[0], 0);
}

// Entry 8v + u: the multiplier of natural position 8u + v.
void ByColumn(const uint32_t* natural, uint32_t* byColumn) {
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) byColumn[8 * v + u] = natural[8 * u + v];
}

// The longest an MCU can code: three blocks of a DC code and extra bits
// and 63 AC codes with theirs, each byte stuffed, and one store's reach.
constexpr uint32_t kMcuBytesAtMost = 2 * 3 * (27 + 63 * 27 + 16) / 8 + 16;

// The picture, with the transform and quantisation given and the Huffman
// coder for their layout.
template <bool zigzag>
__attribute__((target("avx2,bmi,bmi2"))) void EncodePicture(
    void (*transform)(const int32_t*, const uint32_t*, avx2::QuantisedBlock*)) {
    Writer = ScanWriter{};
    alignas(32) static uint32_t lumaByColumn[64], chromaByColumn[64];
    ByColumn(LuminanceTableSet.quantMultipliers, lumaByColumn);
    ByColumn(ChrominanceTableSet.quantMultipliers, chromaByColumn);
    static Codes luma, chroma;
    MakeCodes(LuminanceTableSet, &luma);
    MakeCodes(ChrominanceTableSet, &chroma);
    static avx2::QuantisedBlock y, cb, cr;
    BitSink sink;
    for (uint32_t band = 0; band < kEncoderBlockRows; ++band) {
        const uint8_t* row = PictureBuffer + (H - 1 - 8 * band) * kPictureRow;
        for (uint32_t mcu = 0; mcu < kEncoderBlocksPerRow; ++mcu) {
            avx2::ConvertEncoderBlock(row + 24 * mcu, -ptrdiff_t{kPictureRow}, mcu == 0,
                                      WorkBlocks[0], WorkBlocks[1], WorkBlocks[2]);
            transform(WorkBlocks[0], lumaByColumn, &y);
            transform(WorkBlocks[1], chromaByColumn, &cb);
            transform(WorkBlocks[2], chromaByColumn, &cr);
            if (Writer.outputLength + kMcuBytesAtMost <= kCapacity) [[likely]] {
                CodeBlock<true, zigzag>(y, luma, Writer.dcPredictors[0], sink);
                CodeBlock<true, zigzag>(cb, chroma, Writer.dcPredictors[1], sink);
                CodeBlock<true, zigzag>(cr, chroma, Writer.dcPredictors[2], sink);
            } else {
                CodeBlock<false, zigzag>(y, luma, Writer.dcPredictors[0], sink);
                CodeBlock<false, zigzag>(cb, chroma, Writer.dcPredictors[1], sink);
                CodeBlock<false, zigzag>(cr, chroma, Writer.dcPredictors[2], sink);
            }
        }
    }
    sink.Finish();
    Writer.zeroRun = 0;
}

}  // namespace

void EncodeSnapshotJpegFast() {
    if (avx2::Avx512Available())
        EncodePicture<true>(avx2::ForwardDctQuantise512);
    else
        EncodePicture<false>(avx2::ForwardDctQuantise);
}

GLIMPY_END
