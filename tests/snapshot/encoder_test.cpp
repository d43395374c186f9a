// The encoder's and the JPEG file's worked results, and libjpeg-turbo as
// the peer that reads every file.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

#include "decoder/picture_buffer.h"
#include "jpeg/codec_buffers.h"
#include "jpeg/codec_forms.h"
#include "snapshot/encoder_avx2.h"
#include "snapshot/jpeg_encoder.h"
#include "snapshot/jpeg_writer.h"
#include "tests/support/jpeg_peer.h"
#include "tests/support/vector_forms.h"

using namespace glimpy;
using namespace glimpy_test;

namespace {

// Sets every pixel to one colour in the picture's blue, green, red byte order. Rows need no
// separate handling because all pixels are equal.
void Fill(uint8_t b, uint8_t g, uint8_t r) {
    for (uint32_t i = 0; i < kPictureSize; i += 3) {
        PictureBuffer[i] = b;
        PictureBuffer[i + 1] = g;
        PictureBuffer[i + 2] = r;
    }
}

// The header template followed by a scan, as glimpy.jpg holds them.
Bytes JpegFile(const uint8_t* scan, size_t n) {
    // The scan starts right behind the fixed-size header, so scan byte i is file byte
    // kJpegHeaderSize + i. RealPicturesReadBackByLibjpeg relies on that offset.
    Bytes f(kJpegHeaderSize + n);
    std::memcpy(f.data(), JpegHeaderTemplate.bytes, kJpegHeaderSize);
    std::memcpy(f.data() + kJpegHeaderSize, scan, n);
    return f;
}

// The encoder leaves its last incomplete byte in Writer. CompleteScan pads and writes it, appends
// FF D9 and returns the whole length. The result is a copy, so a later encode into ScanBuffer does
// not change it.
Bytes EncodeFile() {
    EncodeSnapshotJpeg();
    EXPECT_FALSE(Writer.overflow);
    uint32_t n = CompleteScan();
    return JpegFile(ScanBuffer, n);
}

// The offsets follow the segment order: comment at 20, quantisation tables at 36 and 105 with
// their values from 41 and 110, frame header at 174, four Huffman tables from 193, scan header at
// 625 to 639.
TEST(JpegTemplate, FixedBytes) {
    const uint8_t* t = JpegHeaderTemplate.bytes;
    EXPECT_EQ(Bytes(t + 20, t + 36), (Bytes{0xFF, 0xFE, 0x00, 0x0E, 'V', 'o', 'k', '\'', 's', ' ',
                                            'G', 'l', 'i', 'm', 'p', 'y'}));
    // Both quantiser tables stand in zigzag order, as the file stores them, while quantMultipliers
    // is indexed row by row.
    const Bytes luma = {8,  10, 10, 10, 14, 10, 10, 14, 14, 10, 11, 14, 14, 14, 11, 13,
                        14, 15, 15, 14, 13, 15, 14, 17, 16, 17, 14, 15, 18, 14, 19, 18,
                        18, 19, 14, 18, 15, 22, 21, 20, 21, 22, 15, 26, 24, 22, 22, 24,
                        26, 28, 26, 26, 26, 28, 30, 29, 29, 30, 34, 33, 34, 38, 38, 42};
    // Only the first twenty chroma values are listed; the resize fills the other 44 with 84.
    Bytes chroma = {12, 20, 20, 30, 32, 30, 40, 42, 42, 40, 84, 54, 56, 54, 84, 84, 84, 66, 66, 84};
    chroma.resize(64, 84);
    EXPECT_EQ(Bytes(t + 41, t + 105), luma);
    EXPECT_EQ(Bytes(t + 110, t + 174), chroma);
    // The frame header holds height before width, high byte first: 360 is 01 68 and 640 is 02 80.
    EXPECT_EQ(Bytes(t + 179, t + 183),
              (Bytes{uint8_t(H >> 8), uint8_t(H), uint8_t(W >> 8), uint8_t(W)}));
    if (W == 640 && H == 360) {
        // All three components have sampling 0x11, so nothing is subsampled and an MCU is one 8x8
        // block each of Y, Cb and Cr. Y uses quantiser table 0, the other two table 1.
        EXPECT_EQ(Bytes(t + 174, t + 193),
                  (Bytes{0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x68, 0x02, 0x80, 0x03, 0x01, 0x11,
                         0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01}));
    }
    EXPECT_EQ(Bytes(t + 625, t + 639), (Bytes{0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11,
                                              0x03, 0x11, 0x00, 0x3F, 0x00}));
    // Each Huffman segment must begin where the previous one ends: a DC table takes 33 bytes (193
    // to 226) and an AC table 183 (226 to 409), then the same again for chroma up to 625.
    EXPECT_EQ(t[193 + 1], 0xC4);
    EXPECT_EQ(t[226 + 1], 0xC4);
    EXPECT_EQ(t[409 + 1], 0xC4);
    EXPECT_EQ(t[442 + 1], 0xC4);
}

// The first multiplier is 2^27 divided by the quantiser: 2^27 / 8 = 0x01000000 for luma, and 2^27
// / 12 rounds down to 0x00AAAAAA for chroma. Entries 10 and 17 are mirror positions (row 1 column
// 2, row 2 column 1) that share quantiser 14, so they must be equal.
TEST(JpegEncoder, Multipliers) {
    EXPECT_EQ(kLuminanceInitial.quantMultipliers[0], 0x01000000u);
    EXPECT_EQ(kChrominanceInitial.quantMultipliers[0], 0x00AAAAAAu);
    EXPECT_EQ(kLuminanceInitial.quantMultipliers[10], 0x0050B864u);
    EXPECT_EQ(kLuminanceInitial.quantMultipliers[17], 0x0050B864u);
}

// In a flat picture only the first luma DC difference can be nonzero; each later MCU takes 14
// bits. Black at 640x360 gives 26 + 3599 * 14 = 50412 bits, which is 6301 bytes and 4 pending
// bits. Padding, FF D9 and the 639 header bytes make 6943.
TEST(JpegEncoder, UniformPictures) {
    struct Case {
        uint8_t b, g, r;
        Bytes scanStart;
        size_t size640x360;
        uint8_t pending;
    };
    // Black has luma DC -128: size 8 is coded 111110, its extra bits are 01111111, and the end of
    // block is 1010, which gives F9 FE and the top of 80. Grey 128 has DC 0, so its 3600 MCUs fill
    // exactly 6300 bytes and nothing is pending.
    const Case cases[] = {
        {0, 0, 0, {0xF9, 0xFE, 0x80, 0x0A, 0x00, 0x28, 0x00, 0xA0}, 6943, 4},
        {255, 255, 255, {0xF7, 0xFA, 0x00, 0x28}, 6943, 0xFF},
        {128, 128, 128, {}, 6941, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.b));
        Fill(c.b, c.g, c.r);
        EncodeSnapshotJpeg();
        // The pending bits are read before CompleteScan, which turns them into the last data byte.
        uint8_t pending = Writer.pendingCount;
        uint8_t bits = Writer.pendingBits;
        uint32_t n = CompleteScan();
        Bytes scan(ScanBuffer, ScanBuffer + n);
        EXPECT_EQ(Bytes(scan.begin(), scan.begin() + c.scanStart.size()), c.scanStart);
        EXPECT_EQ(scan[n - 2], 0xFF);
        EXPECT_EQ(scan[n - 1], 0xD9);
        if (W == 640 && H == 360) {
            EXPECT_EQ(kJpegHeaderSize + n, c.size640x360);
            // 0xFF in the table means the pending count is not checked; it is not a possible
            // count.
            if (c.pending != 0xFF) {
                EXPECT_EQ(pending, c.pending);
            }
            // The four leftover bits move to the top of the byte and ones fill the rest, just
            // ahead of the two end marker bytes.
            if (pending == 4) {
                EXPECT_EQ(scan[n - 3], uint8_t((bits << 4) | 0x0F));
            }
        }
        // Starting at -1 makes the check for 0 fail if the decoder never sets the count.
        int w = 0, h = 0, warnings = -1;
        Bytes file = JpegFile(scan.data(), scan.size());
        Bytes back = DecodeBgr(file, &w, &h, true, &warnings);
        EXPECT_EQ(warnings, 0);
        ASSERT_EQ(back.size(), size_t(W) * H * 3);
        EXPECT_NEAR(back[0], c.b, 1);
        EXPECT_NEAR(back[back.size() - 1], c.r, 1);
    }
}

// The quantised coefficients of the first MCU's blocks.
void FirstMcu(int32_t q[3][64]) {
    // The order matters: the conversion fills EncoderBlocks, the transform then works in place on
    // them, and the quantiser reads the result. Block 0 is luma and uses its own table; blocks 1
    // and 2 share the chroma table.
    ConvertEncoderMcu(0, 0);
    for (int b = 0; b < 3; ++b) {
        ForwardDctBlock(EncoderBlocks[b]);
        const TableSet& t = b == 0 ? kLuminanceInitial : kChrominanceInitial;
        for (int n = 0; n < 64; ++n) q[b][n] = Quantise(EncoderBlocks[b][n], t.quantMultipliers[n]);
    }
}

// A flat block's DC is 8 times its level, divided by 8 for luma or 12 for chroma. Pure blue has Y
// of about 29, so 29 - 128 gives -99, and its Cb of 127.5 gives 127.5 * 8 / 12 = 85. All other
// coefficients must vanish.
TEST(JpegEncoder, PureColoursAndSharpEdge) {
    struct Case {
        uint8_t b, g, r;
        int32_t y, cb, cr;
    };
    const Case cases[] = {
        {255, 0, 0, -99, 85, -14}, {0, 0, 255, -52, -29, 85}, {0, 255, 0, 22, -56, -71}};
    int32_t q[3][64];
    for (const Case& c : cases) {
        Fill(c.b, c.g, c.r);
        FirstMcu(q);
        EXPECT_EQ(q[0][0], c.y);
        EXPECT_EQ(q[1][0], c.cb);
        EXPECT_EQ(q[2][0], c.cr);
        for (int b = 0; b < 3; ++b)
            for (int n = 1; n < 64; ++n) ASSERT_EQ(q[b][n], 0);
    }
    // Left four columns 230, right four 0.
    Fill(0, 0, 0);
    // The picture is stored bottom row first, so the top eight rows are the last eight in memory;
    // 12 bytes are four pixels.
    for (uint32_t r = 0; r < 8; ++r)
        std::memset(PictureBuffer + (H - 1 - r) * kPictureRow, 230, 12);
    FirstMcu(q);
    // The block's mean is 115, so DC is 115 - 128 = -13. A step in the middle has no even
    // horizontal frequencies, and equal rows leave no vertical ones, hence the zeros at 2, 4, 6
    // and from 8 on.
    const int32_t row0[8] = {-13, 83, 0, -29, 0, 15, 0, -9};
    for (int v = 0; v < 8; ++v) EXPECT_EQ(q[0][v], row0[v]) << v;
    for (int n = 8; n < 64; ++n) EXPECT_EQ(q[0][n], 0) << n;
}

// Padding is done with ones. Seven ones become FF, which needs a stuffed 00 before the end marker;
// 101 becomes 10111111, or BF, which needs none.
TEST(JpegEncoder, Padding) {
    Writer = ScanWriter{};
    Writer.pendingBits = 0x7F;
    Writer.pendingCount = 7;
    uint32_t n = CompleteScan();
    EXPECT_EQ(Bytes(ScanBuffer, ScanBuffer + n), (Bytes{0xFF, 0x00, 0xFF, 0xD9}));
    Writer = ScanWriter{};
    Writer.pendingBits = 0x5;
    Writer.pendingCount = 3;
    n = CompleteScan();
    EXPECT_EQ(Bytes(ScanBuffer, ScanBuffer + n), (Bytes{0xBF, 0xFF, 0xD9}));
}

TEST(JpegEncoder, RealPicturesReadBackByLibjpeg) {
    int count = 0;
    for (const std::string& path : PicturePaths()) {
        Bytes rgb = LoadRgb(path, W, H);
        ASSERT_FALSE(rgb.empty());
        // Top-down RGB into the bottom-up blue-green-red picture.
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                const uint8_t* s = &rgb[(size_t(y) * W + x) * 3];
                uint8_t* d = PictureBuffer + (H - 1 - y) * kPictureRow + 3 * x;
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
            }
        // The plain form writes the very same scan.
        EncodeSnapshotJpegPlain();
        // Writer.outputLength counts whole bytes only, so this copy has neither padding nor end
        // marker and is compared with just the front of the finished file's scan.
        Bytes plain(ScanBuffer, ScanBuffer + Writer.outputLength);
        // The next encode overwrites the shared Writer, so the plain form's state is kept here.
        // The comparison below runs after CompleteScan and relies on it leaving the pending fields
        // as they were.
        ScanWriter plainWriter = Writer;
        Bytes file = EncodeFile();
        EXPECT_EQ(
            Bytes(file.begin() + kJpegHeaderSize, file.begin() + kJpegHeaderSize + plain.size()),
            plain);
        EXPECT_EQ(Writer.pendingCount, plainWriter.pendingCount);
        EXPECT_EQ(Writer.pendingBits, plainWriter.pendingBits);
        // Within the scan an FF must be followed by a stuffed 00. The bound leaves out the closing
        // FF D9.
        for (size_t i = kJpegHeaderSize; i + 2 < file.size(); ++i)
            if (file[i] == 0xFF) {
                ASSERT_EQ(file[i + 1], 0x00) << i;
            }
        int w = 0, h = 0, warnings = -1;
        Bytes back = DecodeBgr(file, &w, &h, true, &warnings);
        EXPECT_EQ(warnings, 0);
        ASSERT_EQ(w, W);
        // The decoded picture has its top row first, so the source is flipped before the two are
        // compared.
        Bytes source = FlipRows(PictureBuffer, W, H);
        double psnr = Psnr(back, source);
        std::printf("[psnr] encode %ux%u %s: %.2f dB, %zu bytes\n", W, H,
                    path.substr(path.rfind('/') + 1).c_str(), psnr, file.size());
        // The fixed quantisers give 29.2 to 31.6 dB on the most detailed
        // picture (licorice, 320x240 to 1280x720) and 34 dB or more on the
        // rest; the floor is set from what the arithmetic gives.
        EXPECT_GE(psnr, 28.5);
        ++count;
    }
    // Without this an empty picture list would let the test pass with nothing encoded.
    EXPECT_GT(count, 0);
    // Random noise: the largest scans still fit.
    uint32_t seed = 7;
    // A fixed seed gives the same noise on every run. The top byte is used because the low bits of
    // such a generator repeat after short periods.
    for (uint32_t i = 0; i < kPictureSize; ++i) {
        seed = seed * 1664525 + 1013904223;
        PictureBuffer[i] = uint8_t(seed >> 24);
    }
    Bytes noisy = EncodeFile();
    // The size includes the header, so the scan stays below the buffer size by more than the
    // header's length.
    EXPECT_LT(noisy.size(), size_t(kScanBufferSize));
    int w = 0, h = 0, warnings = -1;
    DecodeBgr(noisy, &w, &h, true, &warnings);
    EXPECT_EQ(warnings, 0);
}

}  // namespace

namespace {

// The encoder's fast form against its plain form: the same samples, the
// same transform outputs and quantised values, the same scan.
class EncoderForms : public ::testing::Test {
  protected:
    // A skip in SetUp also keeps the test body from running, so the vector code is not called on a
    // processor that lacks it.
    void SetUp() override {
        if (!avx2::Available()) GTEST_SKIP() << glimpy_test::kNoVectorForms;
    }
    std::mt19937 rng{77};
    // Pictures that reach the ends of the arithmetic: noise, the darkest and
    // brightest pixels, sharp steps and checkerboards in every colour.
    void FillExtreme(int kind) {
        // Rows count from the top here and are flipped when stored. Adding or xoring c gives
        // neighbouring colour channels opposite values, which drives the colour differences to
        // their extremes as well.
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                for (uint32_t c = 0; c < 3; ++c) {
                    uint8_t v;
                    switch (kind) {
                        case 0:
                            v = uint8_t(rng());
                            break;
                        case 1:
                            // Stripes four pixels wide put a step in the middle of each 8x8 block.
                            v = ((x / 4) + c) % 2 ? 255 : 0;
                            break;
                        case 2:
                            v = (x + y + c) % 2 ? 255 : 0;
                            break;
                        case 3:
                            v = ((y / 4) ^ (x / 4) ^ c) % 2 ? 255 : 0;
                            break;
                        default:
                            // About a third each of 255, 0 and random values.
                            v = (rng() % 3 == 0) ? 255 : (rng() % 2) ? 0 : uint8_t(rng());
                            break;
                    }
                    PictureBuffer[(H - 1 - y) * kPictureRow + 3 * x + c] = v;
                }
    }
};

// A vector form's quantised block against the plain arithmetic: each value
// at its place (zigzag index k, or QuantisedSlot), the size row of each
// nonzero one and, in zigzag order, its extra bits, and the zigzag bitmap
// of the nonzero values.
void ExpectQuantised(const avx2::QuantisedBlock& q, const int64_t* transformed,
                     const uint32_t* multipliers, bool zigzag) {
    uint64_t nonzero = 0;
    for (uint32_t k = 0; k < 64; ++k) {
        // n is the row-by-row index of zigzag position k. The plain arithmetic uses n, while the
        // slot depends on which form filled the block.
        uint32_t n = kZigzag[k], slot = zigzag ? k : avx2::QuantisedSlot(n);
        int32_t v = Quantise(transformed[n], multipliers[n]);
        ASSERT_EQ(q.value[slot], v) << n;
        // For a zero value, size row and extra bits are not compared; only the value and its clear
        // bit in the bitmap count.
        if (v == 0) continue;
        // For v = -5 the size is 3, the size row 48, and the extra bits are -6 & 7 = 2.
        uint32_t size =
            static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(v < 0 ? -v : v)));
        ASSERT_EQ(q.sizeRow[slot], 16 * size) << n;
        if (zigzag) {
            ASSERT_EQ(q.extra[slot], static_cast<uint32_t>(v > 0 ? v : v - 1) & ((1u << size) - 1))
                << n;
        }
        // The bitmap is in zigzag order for both forms, even where the values are not.
        nonzero |= uint64_t{1} << k;
    }
    ASSERT_EQ(q.nonzero, nonzero);
}

// Both transform-and-quantise forms the processor has, against the plain
// arithmetic.
void ExpectBothForms(const int32_t* samples, const uint32_t* byColumn, const int64_t* transformed,
                     const uint32_t* multipliers) {
    avx2::QuantisedBlock q;
    avx2::ForwardDctQuantise(samples, byColumn, &q);
    ExpectQuantised(q, transformed, multipliers, false);
    if (!avx2::Avx512Available()) return;
    avx2::ForwardDctQuantise512(samples, byColumn, &q);
    ExpectQuantised(q, transformed, multipliers, true);
}

TEST_F(EncoderForms, ColourTransformAndQuantisation) {
    alignas(32) int32_t y[64], cb[64], cr[64];
    alignas(32) int64_t out[64];
    for (int kind = 0; kind < 5; ++kind) {
        FillExtreme(kind);
        for (uint32_t i = 0; i < 64; ++i) {
            uint32_t band = rng() % kEncoderBlockRows, mcu = rng() % kEncoderBlocksPerRow;
            // The first two picks are fixed to the first and the last MCU, so both corners are
            // covered for every kind; the rest are random.
            if (i == 0) band = mcu = 0;
            if (i == 1) band = kEncoderBlockRows - 1, mcu = kEncoderBlocksPerRow - 1;
            ConvertEncoderMcu(band, mcu);
            // Points at the block's top left pixel: 8 * band rows down from the last stored row,
            // and 8 pixels of 3 bytes per MCU across. The stride passed below is negative because
            // the next row down lies earlier in memory.
            const uint8_t* px = PictureBuffer + (H - 1 - 8 * band) * kPictureRow + 24 * mcu;
            avx2::ConvertEncoderBlock(px, -ptrdiff_t{kPictureRow}, mcu == 0, y, cb, cr);
            int32_t* fast[3] = {y, cb, cr};
            for (int b = 0; b < 3; ++b) {
                for (int n = 0; n < 64; ++n)
                    ASSERT_EQ(fast[b][n], EncoderBlocks[b][n]) << kind << " " << b << " " << n;
                // The vector transform writes to out and leaves its samples for ExpectBothForms,
                // while the plain one overwrites EncoderBlocks. The samples must therefore be
                // compared before this step.
                avx2::ForwardDct(fast[b], out);
                ForwardDctBlock(EncoderBlocks[b]);
                for (int n = 0; n < 64; ++n)
                    ASSERT_EQ(out[n], EncoderBlocks[b][n]) << kind << " " << b << " " << n;
                const TableSet& t = b == 0 ? LuminanceTableSet : ChrominanceTableSet;
                uint32_t byColumn[64];
                // The vector forms take the multipliers column by column: n = 10, row 1 column 2,
                // goes to 8 * 2 + 1 = 17.
                for (int n = 0; n < 64; ++n) byColumn[8 * (n % 8) + n / 8] = t.quantMultipliers[n];
                ExpectBothForms(fast[b], byColumn, EncoderBlocks[b], t.quantMultipliers);
            }
        }
    }
    // Samples anywhere in the range the colour step yields and at its ends,
    // and blocks of small values that the transform keeps in 32-bit lanes,
    // some around a level far from mid-grey.
    alignas(32) int32_t s[64];
    int64_t plain[64];
    uint32_t byColumn[64];
    for (int n = 0; n < 64; ++n)
        byColumn[8 * (n % 8) + n / 8] = LuminanceTableSet.quantMultipliers[n];
    const int32_t ends[] = {-(1 << 25), (1 << 25) - 1, 0, -1, 1};
    for (int trial = 0; trial < 4000; ++trial) {
        // Trials with remainder 3 modulo 4 get a narrow spread around a random level, remainder 2
        // a middling spread around zero, and the others the full range of 2^26 values.
        int32_t level = trial % 4 == 3 ? int32_t(rng() % (1u << 26)) - (1 << 25) : 0;
        uint32_t spread = trial % 4 == 2 ? 1u << 20 : trial % 4 == 3 ? 1u << 16 : 1u << 26;
        if (trial % 5 == 4) {
            // Dark or bright blocks with detail of every strength: the rows
            // whose inputs lie near 2^28 and within about 2^27 of each other,
            // on both sides of what the 32-bit row pass may take.
            level = (trial % 2 ? 1 : -1) * ((1 << 25) - int32_t(rng() % (1u << 22)));
            spread = 1u << (20 + rng() % 6);
        }
        for (int n = 0; n < 64; ++n) {
            // Every eighth trial draws only from the extreme values. The clamp then keeps level
            // plus detail inside the range of the colour step.
            s[n] = trial % 8 == 0 ? ends[rng() % 5] : int32_t(rng() % spread) - int32_t(spread / 2);
            s[n] = std::clamp(s[n] + level, -(1 << 25), (1 << 25) - 1);
            // The plain transform works in place on 64-bit values, so it gets a widened copy and s
            // stays intact for the quantising forms.
            plain[n] = s[n];
        }
        avx2::ForwardDct(s, out);
        ForwardDctBlock(plain);
        ASSERT_EQ(0, std::memcmp(out, plain, sizeof out)) << trial;
        ExpectBothForms(s, byColumn, plain, LuminanceTableSet.quantMultipliers);
        // An ASSERT in a helper returns only from that helper, so the loop has to stop itself
        // after a failure.
        if (HasFatalFailure()) return;
    }
}

// The plain form against the fast one with AVX2 alone and, where the
// processor has it, with AVX-512.
TEST_F(EncoderForms, SameScans) {
    // Both forms write to the same Writer and ScanBuffer, so each result is copied out before the
    // next run. CompleteScan is not called, which is why the pending bits are compared separately.
    auto encode = [](bool fast) {
        if (fast)
            EncodeSnapshotJpegFast();
        else
            EncodeSnapshotJpegPlain();
        ScanWriter w = Writer;
        Bytes scan(ScanBuffer, ScanBuffer + w.outputLength);
        return std::make_pair(w, scan);
    };
    auto expectSame = [&](const char* what) {
        auto [pw, plain] = encode(false);
        // AVX2 alone comes first, so it is tested even where AVX-512 would be chosen.
        for (bool avx512 : {false, true}) {
            avx2::SetAvx512Enabled(avx512);
            if (avx512 && !avx2::Avx512Available()) break;
            auto [fw, fast] = encode(true);
            EXPECT_EQ(fast, plain) << what << " avx512 " << avx512;
            EXPECT_EQ(fw.pendingBits, pw.pendingBits) << what;
            EXPECT_EQ(fw.pendingCount, pw.pendingCount) << what;
            EXPECT_EQ(fw.overflow, pw.overflow) << what;
            EXPECT_EQ(fw.zeroRun, pw.zeroRun) << what;
            EXPECT_EQ(0, std::memcmp(fw.dcPredictors, pw.dcPredictors, sizeof pw.dcPredictors))
                << what;
        }
        // The switch outlives this test, so it is turned on again. The checks above are EXPECTs,
        // which do not return early, so this line is reached after a mismatch too.
        avx2::SetAvx512Enabled(true);
    };
    for (int kind = 0; kind < 5; ++kind) {
        FillExtreme(kind);
        expectSame("extreme");
    }
    for (uint8_t v : {0, 128, 255}) {
        Fill(v, v, v);
        expectSame("uniform");
    }
}

}  // namespace
