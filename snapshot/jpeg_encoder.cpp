/*
 * Turns the bottom-up picture into the Huffman-coded scan of a JPEG, in plain integer code or,
 * where AVX2 is available, through the fast form. Each 8 x 8 square of pixels becomes three blocks
 * in EncoderBlocks, which are transformed in place, then quantised and coded into ScanBuffer as Y,
 * Cb, Cr. Writer carries the output position, the DC predictors and up to seven unwritten bits
 * from block to block, so the blocks must be coded in picture order.
 */
#include "snapshot/jpeg_encoder.h"

#include <bit>
#include <cstdlib>

#include "decoder/picture_buffer.h"
#include "jpeg/codec_buffers.h"
#include "jpeg/codec_forms.h"

GLIMPY_BEGIN

ScanWriter Writer;
int64_t EncoderBlocks[3][64];

namespace {

// Rounds towards minus infinity, so M(-x, k) can be one less than -M(x, k); regrouping the
// products in Transform would change the output bytes.
inline int64_t M(int64_t x, int64_t k) {
    return (x * k) >> 30;
}

inline void Transform(int64_t* v, int stride) {
    int64_t d0 = v[0], d1 = v[stride], d2 = v[2 * stride], d3 = v[3 * stride];
    int64_t d4 = v[4 * stride], d5 = v[5 * stride], d6 = v[6 * stride], d7 = v[7 * stride];
    int64_t s07 = d0 + d7, t07 = d0 - d7, s16 = d1 + d6, t16 = d1 - d6;
    int64_t s25 = d2 + d5, t25 = d2 - d5, s34 = d3 + d4, t34 = d3 - d4;
    int64_t e0 = s07 + s34, e3 = s07 - s34, e1 = s16 + s25, e2 = s16 - s25;
    int64_t z1 = M(e2 + e3, kFdctK4);
    v[0] = e0 + e1;
    v[4 * stride] = e0 - e1;
    v[2 * stride] = e3 + z1;
    v[6 * stride] = e3 - z1;
    int64_t p0 = t34 + t25, p1 = t25 + t16, p2 = t16 + t07;
    int64_t z5 = M(p0 - p2, kFdctK1);
    int64_t z2 = M(p0, kFdctK2) + z5;
    int64_t z4 = M(p2, kFdctK3) + z5;
    int64_t z3 = M(p1, kFdctK4);
    int64_t z11 = t07 + z3, z13 = t07 - z3;
    v[5 * stride] = z13 + z2;
    v[3 * stride] = z13 - z2;
    v[1 * stride] = z11 + z4;
    v[7 * stride] = z11 - z4;
}

// At capacity, bytes are dropped and only the overflow flag tells; coding still runs to the end of
// the picture.
inline void StoreByte(uint8_t byte) {
    if (Writer.outputLength >= kScanBufferSize - kScanTailReserve) {
        Writer.overflow = true;
        return;
    }
    ScanBuffer[Writer.outputLength++] = byte;
}

// `bits` must have nothing set above `length`. With 101 pending, appending seven ones makes
// 1011111111: 0xBF goes out and 11 stays pending. A 0xFF byte is followed by 0x00 so that it
// cannot be read as a marker.
inline void Append(uint32_t bits, uint32_t length) {
    uint32_t acc = (uint32_t{Writer.pendingBits} << length) | bits;
    uint32_t count = Writer.pendingCount + length;
    while (count >= 8) {
        uint8_t byte = static_cast<uint8_t>(acc >> (count - 8));
        StoreByte(byte);
        if (byte == 0xFF) StoreByte(0x00);
        count -= 8;
    }
    Writer.pendingBits = static_cast<uint8_t>(acc & ((1u << count) - 1));
    Writer.pendingCount = static_cast<uint8_t>(count);
}

inline uint32_t SizeOf(int32_t v) {
    uint32_t a = static_cast<uint32_t>(v < 0 ? -int64_t{v} : v);
    return static_cast<uint32_t>(32 - std::countl_zero(a));
}

// For size 3, 5 gives 101 and -5 gives 010, the low bits of -6: a leading 0 marks a negative
// value.
inline uint32_t ExtraBits(int32_t v, uint32_t size) {
    uint32_t raw = static_cast<uint32_t>(v > 0 ? v : v - 1);
    return raw & ((1u << size) - 1);
}

void CodeBlock(const int64_t* block, const TableSet& t, int32_t& predictor) {
    int32_t q[64];
    for (int n = 0; n < 64; ++n) q[n] = Quantise(block[n], t.quantMultipliers[n]);
    int32_t diff = q[0] - predictor;
    predictor = q[0];
    uint32_t size = SizeOf(diff);
    Append(t.dcCodeWords[size], t.dcCodeLengths[size]);
    if (size) Append(ExtraBits(diff, size), size);
    Writer.zeroRun = 0;
    for (int k = 1; k < 64; ++k) {
        int32_t v = q[kZigzag[k]];
        if (v == 0) {
            ++Writer.zeroRun;
            // Trailing zeros, however many, cost one end-of-block code; a nonzero value at index
            // 63 leaves it out.
            if (k == 63) {
                Append(t.acCodeWords[0], t.acCodeLengths[0]);
                Writer.zeroRun = 0;
            }
            continue;
        }
        // A run of 35 sends two sixteen-zero codes and leaves 3, which keeps the run within its 16
        // entries of the table.
        while (Writer.zeroRun >= 16) {
            Append(t.acCodeWords[15], t.acCodeLengths[15]);
            Writer.zeroRun -= 16;
        }
        uint32_t s = SizeOf(v);
        uint32_t index = 16 * s + Writer.zeroRun;
        Append(t.acCodeWords[index], t.acCodeLengths[index]);
        Append(ExtraBits(v, s), s);
        Writer.zeroRun = 0;
    }
}

}  // namespace

void ConvertEncoderMcu(uint32_t band, uint32_t mcu) {
    for (uint32_t r = 0; r < 8; ++r) {
        const uint8_t* px = PictureBuffer + (H - 1 - (8 * band + r)) * kPictureRow + 3 * 8 * mcu;
        for (uint32_t c = 0; c < 8; ++c, px += 3) {
            int64_t b = px[0], g = px[1], red = px[2];
            // The weights add up to 2^31, so a grey pixel keeps its level, at 18 fraction bits, to
            // within the rounding.
            int64_t y18 = ((b << 19) * 0x0EA747D8 >> 32) + ((g << 19) * 0x4B160957 >> 32) +
                          ((red << 19) * 0x2642AED1 >> 32);
            int64_t cb18 = 2 * ((((b << 18) - y18) * 0x48461F81) >> 32);
            int64_t cr18 = 2 * ((((red << 18) - y18) * 0x5B49532E) >> 32);
            // Subtracts 128 at 18 fraction bits; the colour differences are already centred on 0.
            EncoderBlocks[0][8 * r + c] = y18 - 0x2000000;
            EncoderBlocks[1][8 * r + c] = cb18;
            EncoderBlocks[2][8 * r + c] = cr18;
        }
    }
}

void ForwardDctBlock(int64_t* block) {
    for (int c = 0; c < 8; ++c) Transform(block + c, 8);
    for (int r = 0; r < 8; ++r) Transform(block + 8 * r, 1);
}

void EncodeSnapshotJpegPlain() {
    Writer = ScanWriter{};
    for (uint32_t band = 0; band < kEncoderBlockRows; ++band) {
        for (uint32_t mcu = 0; mcu < kEncoderBlocksPerRow; ++mcu) {
            ConvertEncoderMcu(band, mcu);
            for (auto& block : EncoderBlocks) ForwardDctBlock(block);
            CodeBlock(EncoderBlocks[0], LuminanceTableSet, Writer.dcPredictors[0]);
            CodeBlock(EncoderBlocks[1], ChrominanceTableSet, Writer.dcPredictors[1]);
            CodeBlock(EncoderBlocks[2], ChrominanceTableSet, Writer.dcPredictors[2]);
        }
    }
}

void EncodeSnapshotJpeg() {
    if (avx2::Available())
        EncodeSnapshotJpegFast();
    else
        EncodeSnapshotJpegPlain();
}

GLIMPY_END
