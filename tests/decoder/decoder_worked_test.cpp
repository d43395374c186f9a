// The decoder's worked numbers: tables, multipliers, bit-level decoding,
// the inverse transform and the colour conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decoder/aan_scale.h"
#include "decoder/decoder_buffers.h"
#include "decoder/frame_decoder.h"
#include "decoder/frame_parser.h"
#include "decoder/huffman_decoder.h"
#include "decoder/inverse_dct.h"
#include "decoder/picture_buffer.h"
#include "decoder/simd_avx2.h"
#include "jpeg/codec_buffers.h"
#include "jpeg/codec_forms.h"
#include "tests/decoder/bit_writer.h"
#include "tests/support/vector_forms.h"

using namespace glimpy;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(DecoderTables, ScaleAndZigzag) {
    const uint32_t row0[8] = {0x00400000, 0x0058C543, 0x00539EBA, 0x004B418C,
                              0x00400000, 0x003248D4, 0x0022A2F5, 0x0011A856};
    for (int c = 0; c < 8; ++c) EXPECT_EQ(kAanScale[c], row0[c]);
    EXPECT_EQ(kAanScale[9], 0x007B20D8u);
    EXPECT_EQ(kAanScale[63], 0x0004DF28u);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(kAanScale[8 * r + c], kAanScale[8 * c + r]);
            EXPECT_EQ(kAanScale[32 + c], kAanScale[c]);
        }
    EXPECT_EQ(kZigzag[2], 8);
    EXPECT_EQ(kZigzag[3], 16);
    EXPECT_EQ(kZigzag[35], 56);
    EXPECT_EQ(kZigzag[63], 63);
    EXPECT_EQ(kPairIndex[4], 32);
    EXPECT_EQ(kPairIndex[63], 63);
}

TEST(DecoderTables, LookupsAndLengths) {
    const TableSet& l = kLuminanceInitial;
    const TableSet& c = kChrominanceInitial;
    EXPECT_EQ(Bytes(l.dcShort, l.dcShort + 8), (Bytes{0, 0, 1, 2, 3, 3, 4, 4}));
    EXPECT_EQ(Bytes(c.dcShort, c.dcShort + 8), (Bytes{0, 0, 1, 1, 2, 2, 2, 2}));
    EXPECT_EQ(Bytes(l.dcLong, l.dcLong + 14),
              (Bytes{5, 6, 7, 8, 9, 10, 11, 14, 14, 14, 14, 14, 14, 14}));
    for (int e = 9; e < 14; ++e) EXPECT_EQ(c.dcLong[e], kNoCode);
    EXPECT_NE(c.dcLong[8], kNoCode);
    EXPECT_EQ(Bytes(l.acShort + 8, l.acShort + 16),
              (Bytes{0x30, 0x30, 0x30, 0x30, 0, 0, 0x40, 0x40}));
    EXPECT_EQ(Bytes(l.acLong, l.acLong + 4), (Bytes{0x28, 0x28, 0x90, 0xA0}));
    EXPECT_EQ(l.acLong[127], kNoCode);
    EXPECT_EQ(c.acLong[127], kNoCode);
    int noCodes = 0;
    for (const TableSet* t : {&l, &c}) {
        for (uint8_t v : t->acShort) noCodes += v == kNoCode;
        for (uint8_t v : t->acLong) noCodes += v == kNoCode;
        for (uint8_t v : t->dcShort) noCodes += v == kNoCode;
    }
    EXPECT_EQ(noCodes, 2);  // only the two sixteen-ones AC entries
    EXPECT_EQ(Bytes(l.dcCodeLengths, l.dcCodeLengths + 12),
              (Bytes{2, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Bytes(c.dcCodeLengths, c.dcCodeLengths + 12),
              (Bytes{2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(l.acCodeLengths[0], 4);
    EXPECT_EQ(c.acCodeLengths[0], 2);
    EXPECT_EQ(l.acCodeLengths[15], 11);
    EXPECT_EQ(c.acCodeLengths[15], 10);
}

// A frame of the camera's layout around a given scan.
Bytes CameraLayout(const Bytes& lumaQ, const Bytes& chromaQ, const Bytes& scan,
                   uint8_t firstId = 0) {
    Bytes f = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',
               0,    1,    1,    0,    0,    1,    0,   1,   0,   0};
    auto dqt = [&](const Bytes& q, uint8_t id) {
        f.insert(f.end(), {0xFF, 0xDB, 0x00, 0x43, id});
        f.insert(f.end(), q.begin(), q.end());
    };
    dqt(lumaQ, firstId);
    dqt(chromaQ, static_cast<uint8_t>(1 - firstId));
    f.insert(f.end(),
             {0xFF, 0xC0, 0x00, 0x11, 8, 0, 8, 0, 16, 3, 1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1});
    for (int i = 0; i < 4; ++i) f.insert(f.end(), {0xFF, 0xC4, 0x00, 0x04, 0x00, 0x00});
    f.insert(f.end(), {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x04});     // DRI
    f.insert(f.end(), {0xFF, 0xFE, 0x00, 0x05, 'c', 'a', 'm'});  // COM
    f.insert(f.end(), {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0});
    f.insert(f.end(), scan.begin(), scan.end());
    f.insert(f.end(), {0xFF, 0xD9});
    return f;
}

Bytes ZigzagOf(const uint8_t natural[64]) {
    Bytes z(64);
    for (int k = 0; k < 64; ++k) z[k] = natural[kZigzag[k]];
    return z;
}

TEST(FrameParser, MultipliersAndScanCopy) {
    uint8_t luma[64], chroma[64];
    for (int i = 0; i < 64; ++i) luma[i] = chroma[i] = 1;
    const uint8_t row0[8] = {8, 10, 10, 10, 11, 13, 15, 18};
    std::memcpy(luma, row0, 8);
    chroma[9] = 255;
    Bytes scan = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56};
    for (uint8_t firstId : {0, 1}) {
        Bytes frame = CameraLayout(ZigzagOf(luma), ZigzagOf(chroma), scan, firstId);
        ASSERT_TRUE(ParseFrame(frame.data(), frame.data() + frame.size()));
        const uint32_t expect[8] = {0x02000000, 0x0377B49E, 0x03443344, 0x02F08F78,
                                    0x02C00000, 0x028DB2C4, 0x02078C5B, 0x013DD60C};
        for (int v = 0; v < 8; ++v) EXPECT_EQ(LuminanceTableSet.dequantMultipliers[v], expect[v]);
        EXPECT_EQ(ChrominanceTableSet.dequantMultipliers[0], 0x00400000u);
        EXPECT_EQ(ChrominanceTableSet.dequantMultipliers[9], 0x7AA5B728u);
        Bytes copied(ScanBuffer, ScanBuffer + ScanLength);
        Bytes want = scan;
        want.insert(want.end(), {0xFF, 0xD9});
        EXPECT_EQ(copied, want);  // stuffing and restart markers kept
    }
}

TEST(FrameParser, SizesAndRefusals) {
    Bytes q(64, 1);
    Bytes frame = CameraLayout(q, q, Bytes(40000 - 250, 0x11));
    // Pad or trim to a 40000-byte frame and find the SOS marker's offset.
    size_t sos = 0;
    for (size_t i = 0; i + 1 < frame.size(); ++i)
        if (frame[i] == 0xFF && frame[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    ASSERT_TRUE(ParseFrame(frame.data(), frame.data() + frame.size()));
    EXPECT_EQ(ScanLength, frame.size() - (sos + 14));

    // Both tables in one segment, 16-bit quantisers, an SOS of another length.
    Bytes combined = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0, 0xFF, 0xDB, 0x00, 0x84};
    combined.resize(combined.size() + 130, 1);
    combined.insert(combined.end(),
                    {0xFF, 0xDA, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xD9});
    EXPECT_FALSE(ParseFrame(combined.data(), combined.data() + combined.size()));
    Bytes badSos = frame;
    badSos[sos + 3] = 0x0A;
    EXPECT_FALSE(ParseFrame(badSos.data(), badSos.data() + badSos.size()));
    // A length that steps past the end: the walk stops inside the frame.
    for (size_t cut : {size_t{6}, size_t{30}, size_t{100}, sos + 10}) {
        Bytes truncated(frame.begin(), frame.begin() + cut);
        EXPECT_FALSE(ParseFrame(truncated.data(), truncated.data() + truncated.size())) << cut;
    }
    Bytes hugeLength = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0, 0, 0xFF, 0xD9};
    EXPECT_FALSE(ParseFrame(hugeLength.data(), hugeLength.data() + hugeLength.size()));
}

using glimpy_test::BitWriter;

class McuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 64; ++i) {
            LuminanceTableSet.dequantMultipliers[i] = 1u << 7;  // identity
            ChrominanceTableSet.dequantMultipliers[i] = 1u << 7;
        }
        DecodeStatusFlag = 1;
    }
    // The scan as the parser copies it: the data, then the final FF D9.
    void Load(Bytes scan, bool withEnd = true) {
        if (withEnd) scan.insert(scan.end(), {0xFF, 0xD9});
        std::memcpy(ScanBuffer, scan.data(), scan.size());
        ScanLength = static_cast<uint32_t>(scan.size());
        ResetScanReader();
    }
    const TableSet& L = kLuminanceInitial;
    const TableSet& C = kChrominanceInitial;
};

TEST_F(McuTest, DcPredictionAndEndOfBlock) {
    LuminanceTableSet.dequantMultipliers[0] = 0x02000000;
    BitWriter w;
    w.Dc(L, 8);
    w.Put(0x7F, 8);  // -128
    w.Ac(L, 0);
    w.Dc(L, 0);  // Y1: category 0, the predictor stays
    w.Ac(L, 0);
    w.Dc(C, 0);
    w.Put(0, 2);  // chrominance end of block is 00
    w.Dc(C, 0);
    w.Ac(C, 0);
    Load(w.Finish());
    DecodeMcu();
    EXPECT_EQ(DecodeStatusFlag, 1);
    EXPECT_EQ(WorkBlocks[0][0], -33554432);
    EXPECT_EQ(WorkBlocks[1][0], -33554432);
    EXPECT_EQ(Reader.dcPredictors[0], -128);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(WorkBlocks[0][i], 0);
}

TEST_F(McuTest, RunsZrlAndStuffing) {
    BitWriter w;
    w.Dc(L, 0);
    w.Ac(L, 15);
    w.Ac(L, 15);
    w.Ac(L, 16 * 1 + 2);  // run 2, size 1: k = 35
    w.Put(1, 1);          // +1
    w.Ac(L, 0);
    w.Dc(L, 1);
    w.Put(0, 1);           // -1
    w.Ac(L, 16 * 10 + 0);  // size 10 at k = 1
    w.Put(0x3FF, 10);      // +1023
    w.Ac(L, 0);
    for (int b = 0; b < 2; ++b) {
        w.Dc(C, 0);
        w.Ac(C, 0);
    }
    Bytes scan = w.Finish();
    bool stuffed = false;
    for (size_t i = 0; i + 1 < scan.size(); ++i) stuffed |= scan[i] == 0xFF && scan[i + 1] == 0;
    Load(scan);
    DecodeMcu();
    EXPECT_EQ(DecodeStatusFlag, 1);
    EXPECT_EQ(WorkBlocks[0][56], 1);
    EXPECT_EQ(WorkBlocks[1][0], -1);
    EXPECT_EQ(WorkBlocks[1][1], 1023);
    EXPECT_TRUE(stuffed);  // the 1023 puts an FF 00 in the scan
}

TEST_F(McuTest, DamagedScans) {
    struct Case {
        const char* what;
        Bytes scan;
    };
    const Case cases[] = {
        {"luma DC with nine leading ones", {0xFF, 0x80, 0x00, 0x00}},
        {"sixteen ones", {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecodeStatusFlag = 1;
        Load(c.scan);
        DecodeMcu();
        EXPECT_EQ(DecodeStatusFlag, 0);
        EXPECT_LE(Reader.readPosition, c.scan.size());
    }
    // A scan used up before the MCU ends: nothing beyond it is read.
    DecodeStatusFlag = 1;
    Load({0x3F}, false);
    DecodeMcu();
    EXPECT_EQ(DecodeStatusFlag, 0);
    EXPECT_LE(Reader.readPosition, 1u);
    // A chrominance DC window with eleven leading ones, after clean luma.
    BitWriter w;
    for (int b = 0; b < 2; ++b) {
        w.Dc(L, 0);
        w.Ac(L, 0);
    }
    w.Put(0x7FF, 11);
    w.Put(0, 5);
    DecodeStatusFlag = 1;
    Load(w.Finish());
    DecodeMcu();
    EXPECT_EQ(DecodeStatusFlag, 0);
    // A run that carries the index past the block.
    BitWriter r;
    r.Dc(L, 0);
    r.Ac(L, 15);
    r.Ac(L, 15);
    r.Ac(L, 15);
    r.Ac(L, 16 * 1 + 15);
    r.Put(1, 1);
    r.Put(0xFFFF, 16);
    DecodeStatusFlag = 1;
    Load(r.Finish());
    DecodeMcu();
    EXPECT_EQ(DecodeStatusFlag, 0);
}

TEST(InverseDct, WorkedBlocks) {
    int32_t block[64] = {};
    block[0] = 2621440;
    InverseDctBlock(block);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 2621440);
    int32_t one[64] = {};
    one[1] = 45450;
    InverseDctBlock(one);
    const int32_t row[8] = {45450, 38530, 25746, 9040, -9040, -25746, -38530, -45450};
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(one[8 * r + c], row[c]);
    int32_t zeros[64] = {};
    InverseDctBlock(zeros);
    for (int v : zeros) EXPECT_EQ(v, 0);
}

TEST(ColourConversion, WorkedPixels) {
    std::memset(WorkBlocks, 0, sizeof WorkBlocks);
    WorkBlocks[2][0] = 10 << 18;         // cb
    WorkBlocks[3][0] = -20 << 18;        // cr
    WorkBlocks[0][2] = -1;               // Y 127
    WorkBlocks[0][3] = (128 << 18) - 1;  // Y 255
    WorkBlocks[0][4] = 128 << 18;        // Y 256, clamped
    WorkBlocks[2][3] = -1;               // tiny negative chroma at pixels 6, 7
    WorkBlocks[1][0] = 10 << 18;         // Y1 column 0: pixel 8 of the MCU
    ConvertMcu(0, 0);
    const uint8_t* top = PictureBuffer + kTopRowOffset;
    EXPECT_EQ(Bytes(top, top + 6), (Bytes{145, 140, 99, 145, 140, 99}));
    EXPECT_EQ(Bytes(top + 6, top + 12), (Bytes{127, 127, 127, 255, 255, 255}));
    EXPECT_EQ(Bytes(top + 12, top + 15), (Bytes{255, 255, 255}));
    EXPECT_EQ(Bytes(top + 18, top + 21), (Bytes{127, 129, 128}));
    EXPECT_EQ(Bytes(top + 24, top + 27), (Bytes{138, 138, 138}));
    // The last MCU fills the right end of memory rows 0 to 7.
    std::memset(PictureBuffer, 0, kPictureSize);
    std::memset(WorkBlocks, 0, sizeof WorkBlocks);
    ConvertMcu(kDecoderMcuRows - 1, kDecoderMcusPerRow - 1);
    for (uint32_t r = 0; r < 8; ++r) {
        const uint8_t* row = PictureBuffer + r * kPictureRow;
        EXPECT_EQ(row[3 * (W - 16) - 1], 0);
        for (uint32_t x = 3 * (W - 16); x < 3u * W; ++x) ASSERT_EQ(row[x], 128);
    }
    EXPECT_EQ(PictureBuffer[8 * kPictureRow + 3 * W - 1], 0);
}

TEST(FrameDecoder, AllZeroCoefficientsGiveGrey) {
    // Every block: DC difference 0 and an immediate end of block.
    BitWriter w;
    for (uint32_t i = 0; i < kDecoderMcusPerRow * kDecoderMcuRows; ++i) {
        for (int b = 0; b < 2; ++b) {
            w.Dc(kLuminanceInitial, 0);
            w.Ac(kLuminanceInitial, 0);
        }
        for (int b = 0; b < 2; ++b) {
            w.Dc(kChrominanceInitial, 0);
            w.Ac(kChrominanceInitial, 0);
        }
    }
    Bytes q(64, 2);
    Bytes frame = CameraLayout(q, q, w.Finish());
    std::memset(PictureBuffer, 0, kPictureSize);
    DecodeStatusFlag = 1;
    DecodeFrame(frame.data(), frame.data() + frame.size());
    EXPECT_EQ(DecodeStatusFlag, 1);
    for (uint32_t i = 0; i < kPictureSize; ++i) ASSERT_EQ(PictureBuffer[i], 128) << i;
    // Damaged in the first MCU: every MCU still runs, the flag stays 0.
    Bytes broken = CameraLayout(q, q, Bytes{0xFF, 0xFF, 0xFF});
    DecodeStatusFlag = 1;
    DecodeFrame(broken.data(), broken.data() + broken.size());
    EXPECT_EQ(DecodeStatusFlag, 0);
}

}  // namespace

namespace {

// The vector forms must give the very integers of the plain forms, for
// coefficients of valid scans and for the wild values of damaged ones.
class DecoderVector : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!avx2::Available()) GTEST_SKIP() << glimpy_test::kNoVectorForms;
    }
    uint64_t seed = 99;
    uint32_t Next() {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(seed >> 32);
    }
    // A block of coefficients as frames have them: of magnitudes from
    // damaged scans down to small ones (kind), dense or sparse, and of a
    // shape: 0 any, 1 only a DC value, 2 only row 0, 3 only column 0, 4 only
    // the top-left 2 x 2, 5 only rows 0 and 1.
    void RandomBlock(int32_t* b, int shape, int kind) {
        const int shift = kind % 4 == 0 ? 0 : kind % 4 == 1 ? 4 : kind % 4 == 2 ? 12 : 20;
        const uint32_t keep = kind % 5 == 4 ? 3 : kind % 5 == 3 ? 16 : 100;
        for (int i = 0; i < 64; ++i) {
            int u = i / 8, v = i % 8;
            bool allowed = shape == 0 || (shape == 1 && i == 0) || (shape == 2 && u == 0) ||
                           (shape == 3 && v == 0) || (shape == 4 && u < 2 && v < 2) ||
                           (shape == 5 && u < 2);
            int32_t x = static_cast<int32_t>(Next()) >> shift;
            b[i] = allowed && Next() % 3 != 0 && Next() % 100 < keep ? x : 0;
        }
        if (shape != 0 && b[0] == 0) b[0] = static_cast<int32_t>(Next()) >> shift;
    }
};

TEST_F(DecoderVector, InverseDctSameIntegers) {
    for (int trial = 0; trial < 6000; ++trial) {
        int32_t a[64], b[64];
        RandomBlock(a, (trial / 20) % 6, trial);
        std::memcpy(b, a, sizeof a);
        InverseDctBlockPlain(a);
        uint32_t shape = avx2::InverseDctBlock(b);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << trial;
        // A shape it reports is true of the samples.
        for (int i = 8; i < 64 && (shape & avx2::kRowsEqual); ++i)
            ASSERT_EQ(b[i], b[i % 8]) << trial;
        for (int i = 1; i < 64 && shape == avx2::kAllEqual; ++i) ASSERT_EQ(b[i], b[0]) << trial;
    }
}

// Whole MCUs: the transform and the colour step of the vector form against
// the plain forms, with blocks of every shape the shortcuts see, and the
// colour step alone on samples anywhere in the 32-bit range.
TEST_F(DecoderVector, McuSamePixels) {
    const int32_t extremes[] = {INT32_MIN, INT32_MAX,       -1,        0,
                                1,         (128 << 18) - 1, 128 << 18, -(1 << 25)};
    alignas(32) int32_t blocks[4][64], plain[4][64];
    for (int trial = 0; trial < 4000; ++trial) {
        const bool wild = trial % 2 == 1;
        for (int b = 0; b < 4; ++b) {
            if (wild) {
                for (int i = 0; i < 64; ++i)
                    blocks[b][i] =
                        trial % 4 == 1 ? extremes[Next() % 8] : static_cast<int32_t>(Next()) >> 5;
            } else {
                // Often one shape for all four blocks or for both chroma
                // blocks, as smooth parts of a picture give them.
                int shape = trial % 3 == 0             ? (trial / 6) % 6
                            : trial % 3 == 1 && b >= 2 ? 1 + (trial / 6) % 2
                                                       : int(Next() % 6);
                RandomBlock(blocks[b], shape, int(Next()));
            }
        }
        std::memcpy(plain, blocks, sizeof plain);
        uint8_t p[8][48], v[8][48];
        if (!wild)
            for (auto& block : plain) InverseDctBlockPlain(block);
        for (int r = 0; r < 8; ++r)
            ConvertRowPlain(plain[0] + 8 * r, plain[1] + 8 * r, plain[2] + 8 * r, plain[3] + 8 * r,
                            p[r]);
        if (wild)
            avx2::ConvertMcu(blocks, v[0], 48);
        else
            avx2::TransformAndConvertMcu(blocks, v[0], 48);
        ASSERT_EQ(0, std::memcmp(plain, blocks, sizeof plain)) << trial;
        ASSERT_EQ(0, std::memcmp(p, v, sizeof p)) << trial;
    }
}

}  // namespace
