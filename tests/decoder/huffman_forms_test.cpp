// The fast form of the Huffman decoder against the plain form, MCU by MCU:
// the same blocks, DC predictors, decode status and scan position, with
// the bits handed between the two forms at arbitrary MCUs too, on camera
// frames, on valid scans of extreme values with restart markers, and on
// damaged and random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "decoder/aan_scale.h"
#include "decoder/decoder_buffers.h"
#include "decoder/frame_parser.h"
#include "decoder/huffman_decoder.h"
#include "jpeg/codec_buffers.h"
#include "jpeg/codec_forms.h"
#include "tests/decoder/bit_writer.h"
#include "tests/support/jpeg_peer.h"
#include "tests/support/vector_forms.h"

using namespace glimpy;
using namespace glimpy_test;

namespace {

struct McuState {
    int32_t blocks[4][64];
    int32_t predictors[3];
    uint8_t flag;
    uint64_t consumed;  // scan bits consumed, stuffed zeros not counted
    bool operator==(const McuState& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

// Data bytes before each raw position of the copied scan: a zero after
// 0xFF is not one.
std::vector<uint32_t> DataBytesBefore() {
    std::vector<uint32_t> d(ScanLength + 1, 0);
    for (uint32_t i = 0; i < ScanLength;) {
        d[i + 1] = d[i] + 1;
        if (ScanBuffer[i] == 0xFF && i + 1 < ScanLength && ScanBuffer[i + 1] == 0x00) {
            d[i + 2] = d[i + 1];
            i += 2;
        } else {
            i += 1;
        }
    }
    return d;
}

// How a run chooses the form: the plain form throughout; the form the
// decoder picks; or that, but every third MCU by the plain form, the bits
// handed back to Reader before it and taken over again after it.
enum class Forms { kPlain, kPicked, kHandedOver };

// Decodes `mcus` MCUs from the reset reader and records the state after
// each.
std::vector<McuState> Run(Forms forms, uint32_t mcus) {
    std::vector<uint32_t> data = DataBytesBefore();
    std::vector<McuState> out(mcus);
    ResetScanReader();
    DecodeStatusFlag = 1;
    for (uint32_t i = 0; i < mcus; ++i) {
        McuState& s = out[i];
        std::memset(&s, 0, sizeof s);
        const bool plain = forms == Forms::kPlain || (forms == Forms::kHandedOver && i % 3 == 1);
        DecodeMcu(plain ? McuForm::kPlain : McuForm::kChosen);
        const ScanReader r = CurrentScanReader();
        std::memcpy(s.blocks, WorkBlocks, sizeof s.blocks);
        std::memcpy(s.predictors, r.dcPredictors, sizeof s.predictors);
        s.flag = DecodeStatusFlag;
        s.consumed = 8ull * data[r.readPosition] - r.bitCount;
    }
    return out;
}

// The forms over the scan now in the scan buffer; returns the MCU at
// which the plain form first reported damage, or -1.
int ExpectSameForms(uint32_t mcus, const char* what) {
    std::vector<McuState> plain = Run(Forms::kPlain, mcus);
    for (Forms forms : {Forms::kPicked, Forms::kHandedOver}) {
        std::vector<McuState> other = Run(forms, mcus);
        for (uint32_t i = 0; i < mcus; ++i) {
            if (!(plain[i] == other[i])) {
                ADD_FAILURE() << what << (forms == Forms::kPicked ? "" : ", handed over")
                              << ": MCU " << i << " differs (consumed " << plain[i].consumed
                              << " / " << other[i].consumed << ", flag " << int(plain[i].flag)
                              << " / " << int(other[i].flag) << ")";
                return -1;
            }
        }
    }
    for (uint32_t i = 0; i < mcus; ++i)
        if (plain[i].flag == 0) return static_cast<int>(i);
    return -1;
}

void LoadScan(const std::vector<uint8_t>& scan) {
    ASSERT_LE(scan.size(), size_t(kScanBufferSize));
    std::memcpy(ScanBuffer, scan.data(), scan.size());
    ScanLength = static_cast<uint32_t>(scan.size());
}

class HuffmanForms : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!avx2::Available()) GTEST_SKIP() << glimpy_test::kNoVectorForms;
        for (int i = 0; i < 64; ++i) {
            LuminanceTableSet.dequantMultipliers[i] = kAanScale[i] * (1 + (i * 37) % 255);
            ChrominanceTableSet.dequantMultipliers[i] = kAanScale[i] * (255 - (i * 11) % 200);
        }
        LuminanceTableSet.dequantMultipliers[9] = 0x7AA5B728;  // the largest multiplier
    }
    std::mt19937 rng{2024};
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
};

TEST_F(HuffmanForms, CameraFrames) {
    const std::vector<std::string> paths = PicturePaths();
    ASSERT_FALSE(paths.empty());
    const CameraFrameOptions variants[] = {
        {85, 0, false, false}, {95, 1, false, false}, {50, 3, true, false}};
    for (const std::string& path : {paths.front(), paths.back()}) {
        Bytes rgb = LoadRgb(path, W, H);
        for (const CameraFrameOptions& o : variants) {
            Bytes frame = EncodeCameraFrame(rgb, W, H, o);
            ASSERT_TRUE(ParseFrame(frame.data(), frame.data() + frame.size()));
            int damaged = ExpectSameForms(kDecoderMcusPerRow * kDecoderMcuRows, path.c_str());
            EXPECT_EQ(damaged, -1);
        }
    }
}

// Valid scans of random blocks: every DC category, every AC size up to
// 10, long runs with ZRL codes, blocks that end on coefficient 63 without
// an end of block, and restart markers after padding.
TEST_F(HuffmanForms, ExtremeValidScans) {
    for (int trial = 0; trial < 12; ++trial) {
        const uint32_t mcus = 400;
        const uint32_t interval = trial % 3 == 0 ? 0 : 1 + Below(5);
        Bytes scan = RandomValidScan(rng, mcus, interval, trial % 2 ? 10 : 4);
        LoadScan(scan);
        EXPECT_EQ(ExpectSameForms(mcus, "valid"), -1) << trial;
    }
}

// Damaged scans: camera-like data with bytes overwritten, and plain random
// bytes rich in 0xFF, 0x00 and restart codes.
TEST_F(HuffmanForms, DamagedAndRandomScans) {
    const std::vector<std::string> paths = PicturePaths();
    ASSERT_FALSE(paths.empty());
    Bytes frame = EncodeCameraFrame(LoadRgb(paths.front(), W, H), W, H, {85, 2, false, false});
    ASSERT_TRUE(ParseFrame(frame.data(), frame.data() + frame.size()));
    Bytes clean(ScanBuffer, ScanBuffer + ScanLength);
    const uint32_t mcus = kDecoderMcusPerRow * kDecoderMcuRows;
    int reported = 0;
    for (int trial = 0; trial < 24; ++trial) {
        Bytes scan = clean;
        for (int i = 0; i < 1 + trial % 6; ++i) {
            uint32_t at = Below(static_cast<uint32_t>(scan.size() - 2));
            const uint8_t pick[] = {0xFF, 0x00, 0xD3, uint8_t(rng())};
            scan[at] = pick[Below(4)];
        }
        if (trial % 4 == 3) {
            // Cut short, ending as every frame does; or, now and then, not.
            scan.resize(scan.size() / 2);
            if (trial % 8 == 3) scan.insert(scan.end(), {0xFF, 0xD9});
        }
        LoadScan(scan);
        reported += ExpectSameForms(mcus, "damaged") >= 0;
    }
    for (int trial = 0; trial < 24; ++trial) {
        Bytes scan(Below(trial % 3 ? 20000 : 600));
        for (uint8_t& b : scan) {
            uint32_t r = Below(16);
            b = r == 0 ? 0xFF : r == 1 ? 0x00 : r == 2 ? uint8_t(0xD0 + Below(8)) : uint8_t(rng());
        }
        if (trial % 4) scan.insert(scan.end(), {0xFF, 0xD9});
        LoadScan(scan);
        reported += ExpectSameForms(400, "random") >= 0;
    }
    EXPECT_GT(reported, 24);  // most of them are caught as damaged
}

}  // namespace
