// The verdict's walk of a scan against the decoder itself: over the first m
// MCUs the walk clears the decode status flag exactly when the plain form
// of the Huffman decoder meets damage in one of them, for m at the frame's
// count and, in a damaged scan, at the first damaged MCU and one past it.
// On clean frames of every kind (the pictures at several qualities, with
// restart markers, comments and no tables, the simulated camera's scene,
// valid scans of extreme values with restart markers) and on the same
// damaged as a stream damages them (a packet's payload lost, bytes
// changed, a marker put in, the scan cut short), with the fast forms on
// and off.
#include "decoder/scan_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "decoder/decoder_buffers.h"
#include "decoder/frame_parser.h"
#include "decoder/huffman_decoder.h"
#include "jpeg/codec_buffers.h"
#include "jpeg/codec_forms.h"
#include "platform/camera/sim_scene.h"
#include "platform/uvc_payload.h"
#include "tests/decoder/bit_writer.h"
#include "tests/support/jpeg_peer.h"

using namespace glimpy;
using namespace glimpy_test;

namespace {

constexpr uint32_t kMcus = kDecoderMcuRows * kDecoderMcusPerRow;

void LoadScan(const Bytes& scan) {
    ASSERT_LE(scan.size(), size_t(kScanBufferSize));
    std::memcpy(ScanBuffer, scan.data(), scan.size());
    ScanLength = static_cast<uint32_t>(scan.size());
}

// The scan of a frame, as the parse copies it.
Bytes ScanOf(const Bytes& frame) {
    if (!ParseFrame(frame.data(), frame.data() + frame.size())) return {};
    return Bytes(ScanBuffer, ScanBuffer + ScanLength);
}

// The MCU of the scan in the scan buffer at which the plain form first
// meets damage, within `mcus`; -1 for none.
int FirstDamaged(uint32_t mcus) {
    ResetScanReader();
    DecodeStatusFlag = 1;
    for (uint32_t i = 0; i < mcus; ++i) {
        DecodeMcu(McuForm::kPlain);
        if (DecodeStatusFlag != 1) return static_cast<int>(i);
    }
    return -1;
}

uint8_t Walked(uint32_t mcus) {
    ResetScanReader();
    DecodeStatusFlag = 1;
    JudgeScan(mcus);
    return DecodeStatusFlag;
}

// Expects the walk's verdicts on `scan` to be the decoder's; returns
// whether the decoder found it damaged.
bool ExpectDecodersVerdict(const Bytes& scan, const std::string& what) {
    LoadScan(scan);
    const int damaged = FirstDamaged(kMcus);
    std::vector<uint32_t> counts = {kMcus};
    if (damaged >= 0) counts.insert(counts.end(), {uint32_t(damaged), uint32_t(damaged) + 1});
    for (bool fast : {true, false}) {
        avx2::SetEnabled(fast);
        for (uint32_t m : counts)
            EXPECT_EQ(Walked(m), damaged < 0 || m <= uint32_t(damaged) ? 1 : 0)
                << what << ", " << m << " MCUs" << (fast ? "" : ", plain forms")
                << " (the decoder's first damaged MCU: " << damaged << ")";
    }
    avx2::SetEnabled(true);
    return damaged >= 0;
}

class ScanWalk : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const std::vector<std::string> paths = PicturePaths();
        const CameraFrameOptions options[] = {
            {85, 0, false, false}, {98, 1, true, false}, {50, 4, false, true}, {75, 0, true, true}};
        for (size_t p = 0; p < paths.size() && p < 2; ++p) {
            const Bytes rgb = LoadRgb(paths[p], W, H);
            for (const CameraFrameOptions& o : options) {
                Bytes scan = ScanOf(EncodeCameraFrame(rgb, W, H, o));
                if (!scan.empty())
                    scans_.push_back({paths[p] + " q" + std::to_string(o.quality) + " rst" +
                                          std::to_string(o.restartInterval),
                                      scan});
            }
        }
        platform::SimScene scene(W, H, "scene");
        for (uint64_t seq : {0, 40})
            scans_.push_back({"scene frame " + std::to_string(seq), ScanOf(scene.Frame(seq))});
        std::mt19937 rng(77);
        for (uint32_t interval : {0u, 1u, 3u})
            for (uint32_t size : {4u, 10u})
                scans_.push_back({"valid scan, rst" + std::to_string(interval) + ", sizes to " +
                                      std::to_string(size),
                                  RandomValidScan(rng, kMcus, interval, size)});
    }
    struct Named {
        std::string name;
        Bytes scan;
    };
    static inline std::vector<Named> scans_;
    std::mt19937 rng{2025};
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
};

TEST_F(ScanWalk, CleanScansOfEveryKind) {
    ASSERT_GE(scans_.size(), 8u) << "no pictures from gnome-backgrounds";
    for (const Named& s : scans_) {
        ASSERT_FALSE(s.scan.empty()) << s.name;
        EXPECT_FALSE(ExpectDecodersVerdict(s.scan, s.name)) << s.name << " is clean";
    }
}

TEST_F(ScanWalk, ScansDamagedAsStreamsDamageThem) {
    // What a camera's payload holds: a lost packet takes that many bytes.
    const uint32_t payload = kPacketStride - platform::uvc::kPayloadHeaderLength;
    int damaged = 0, rounds = 0;
    for (const Named& s : scans_) {
        for (int kind = 0; kind < 6; ++kind) {
            Bytes scan = s.scan;
            const uint32_t size = static_cast<uint32_t>(scan.size());
            std::string what = s.name;
            switch (kind) {
                case 0: {  // a packet's payload lost
                    const uint32_t n = std::min(payload, size / 3);
                    const uint32_t at = Below(size - n - 2);
                    scan.erase(scan.begin() + at, scan.begin() + at + n);
                    what += ", a payload lost at " + std::to_string(at);
                    break;
                }
                case 1:  // bytes changed, toward those that mean most to a scan
                    for (uint32_t n = 1 + Below(3); n > 0; --n) {
                        const uint8_t pick[] = {0xFF, 0x00, 0xD3, uint8_t(rng())};
                        scan[Below(size - 2)] = pick[Below(4)];
                    }
                    what += ", bytes changed";
                    break;
                case 2: {  // a marker put in
                    const uint32_t at = Below(size - 2);
                    scan.insert(scan.begin() + at, {0xFF, uint8_t(0xC0 + Below(64))});
                    what += ", a marker at " + std::to_string(at);
                    break;
                }
                case 3:  // cut short, ending as every frame does
                    scan.resize(Below(size - 2));
                    scan.insert(scan.end(), {0xFF, 0xD9});
                    what += ", cut to " + std::to_string(scan.size());
                    break;
                case 4:  // cut short without its end
                    scan.resize(1 + Below(size - 2));
                    what += ", cut without FF D9 to " + std::to_string(scan.size());
                    break;
                case 5: {  // the bits of one code changed
                    const uint32_t at = Below(size - 2);
                    scan[at] ^= uint8_t(1u << Below(8));
                    what += ", a bit flipped at " + std::to_string(at);
                    break;
                }
            }
            damaged += ExpectDecodersVerdict(scan, what);
            ++rounds;
        }
    }
    EXPECT_GT(damaged, rounds / 2) << "too few scans were damaged to tell";
}

// Bytes rich in 0xFF, 0x00 and restart codes: the walk hands nearly every
// MCU to the decoder, and still agrees with it.
TEST_F(ScanWalk, RandomBytes) {
    int damaged = 0;
    for (int trial = 0; trial < 12; ++trial) {
        Bytes scan(Below(trial % 3 ? 20000 : 600));
        for (uint8_t& b : scan) {
            const uint32_t r = Below(16);
            b = r == 0 ? 0xFF : r == 1 ? 0x00 : r == 2 ? uint8_t(0xD0 + Below(8)) : uint8_t(rng());
        }
        if (trial % 4) scan.insert(scan.end(), {0xFF, 0xD9});
        damaged += ExpectDecodersVerdict(scan, "random bytes " + std::to_string(trial));
    }
    EXPECT_GT(damaged, 6);
}

}  // namespace
