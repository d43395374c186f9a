// The decoder against libjpeg-turbo on camera-like frames of real pictures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "decoder/decoder_buffers.h"
#include "decoder/frame_decoder.h"
#include "decoder/picture_buffer.h"
#include "jpeg/codec_forms.h"
#include "tests/support/jpeg_peer.h"

using namespace glimpy;
using namespace glimpy_test;

namespace {

// Decodes a frame held in a buffer of exactly its size, so that any read
// outside it is caught by the address sanitizer.
Bytes DecodeOurs(const Bytes& frame, uint8_t* flag) {
    std::vector<uint8_t> exact(frame);
    DecodeStatusFlag = 1;
    DecodeFrame(exact.data(), exact.data() + exact.size());
    *flag = DecodeStatusFlag;
    return FlipRows(PictureBuffer, W, H);
}

class DecoderPeer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const std::string& path : PicturePaths()) {
            Bytes rgb = LoadRgb(path, W, H);
            if (!rgb.empty()) pictures_.push_back({path, rgb});
        }
    }
    static inline std::vector<std::pair<std::string, Bytes>> pictures_;
};

TEST_F(DecoderPeer, CameraFramesMatchLibjpeg) {
    ASSERT_FALSE(pictures_.empty()) << "no pictures from gnome-backgrounds";
    for (const auto& [path, rgb] : pictures_) {
        Bytes plain;
        const CameraFrameOptions variants[] = {{85, 0, false, false}, {85, 4, false, false},
                                               {85, 0, true, false},  {85, 0, false, true},
                                               {50, 0, false, false}, {95, 1, true, false}};
        for (const CameraFrameOptions& o : variants) {
            Bytes frame = EncodeCameraFrame(rgb, W, H, o);
            ASSERT_FALSE(frame.empty());
            int w = 0, h = 0;
            Bytes peer = DecodeBgr(frame, &w, &h, false);
            ASSERT_EQ(w, W);
            ASSERT_EQ(h, H);
            uint8_t flag = 0;
            Bytes ours = DecodeOurs(frame, &flag);
            EXPECT_EQ(flag, 1);
            double psnr = Psnr(ours, peer);
            std::printf("[psnr] %ux%u %s q%d rst%d com%d nodht%d: %.2f dB\n", W, H,
                        path.substr(path.rfind('/') + 1).c_str(), o.quality, o.restartInterval,
                        o.comment, o.stripDht, psnr);
            EXPECT_GE(psnr, 40.0);
            if (o.quality == 85) {
                // Restart markers, comments and missing tables change nothing.
                if (plain.empty())
                    plain = ours;
                else
                    EXPECT_EQ(ours, plain);
            }
        }
    }
}

// The verdict without the picture is the decoder's on every frame: clean
// camera frames of every kind the encoder makes, and the same frames
// damaged as a stream damages them (bytes changed, a marker put in, bytes
// lost, the scan cut short), with both Huffman forms; and it leaves the
// picture as it was.
TEST_F(DecoderPeer, VerdictWithoutThePictureIsTheDecodersOnEveryFrame) {
    ASSERT_FALSE(pictures_.empty());
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    int clean = 0, damaged = 0;
    for (bool fast : {true, false}) {
        avx2::SetEnabled(fast);
        for (size_t p = 0; p < pictures_.size() && p < 2; ++p) {
            const CameraFrameOptions variants[] = {{85, 0, false, false}, {50, 4, true, true}};
            for (const CameraFrameOptions& o : variants) {
                const Bytes frame = EncodeCameraFrame(pictures_[p].second, W, H, o);
                for (int round = 0; round < 30; ++round) {
                    Bytes f = frame;
                    const size_t scan = f.size() / 8;  // past the headers
                    switch (round % 5) {
                        case 0:
                            break;  // as it came
                        case 1:
                            for (uint32_t n = 1 + next(3); n > 0; --n)
                                f[scan + next(uint32_t(f.size() - scan - 2))] ^=
                                    uint8_t(1 + next(255));
                            break;
                        case 2:
                            f.insert(f.begin() + scan + next(uint32_t(f.size() - scan - 2)),
                                     {0xFF, uint8_t(0xD0 + next(48))});
                            break;
                        case 3: {
                            const size_t at = scan + next(uint32_t(f.size() - scan - 40));
                            f.erase(f.begin() + at, f.begin() + at + 1 + next(30));
                            break;
                        }
                        case 4:
                            f.resize(scan + next(uint32_t(f.size() - scan)));
                            f.insert(f.end(), {0xFF, 0xD9});
                            break;
                    }
                    uint8_t decoded = 0;
                    DecodeOurs(f, &decoded);
                    const Bytes picture(PictureBuffer, PictureBuffer + kPictureSize);
                    std::vector<uint8_t> exact(f);
                    DecodeStatusFlag = 1;
                    JudgeFrame(exact.data(), exact.data() + exact.size());
                    ASSERT_EQ(DecodeStatusFlag, decoded)
                        << "round " << round << " of " << pictures_[p].first
                        << (fast ? " fast" : "");
                    ASSERT_TRUE(std::equal(picture.begin(), picture.end(), PictureBuffer));
                    (decoded ? clean : damaged)++;
                }
            }
        }
    }
    avx2::SetEnabled(true);
    EXPECT_GT(clean, 0);
    EXPECT_GT(damaged, clean / 4) << "too few frames were damaged to tell: " << clean << " clean";
}

TEST_F(DecoderPeer, DamagedFramesNeverCrash) {
    ASSERT_FALSE(pictures_.empty());
    const Bytes& rgb = pictures_[0].second;
    Bytes frame = EncodeCameraFrame(rgb, W, H);
    size_t sos = 0;
    for (size_t i = 2; i + 1 < frame.size(); ++i)
        if (frame[i] == 0xFF && frame[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    size_t scan = sos + 14;
    uint8_t flag = 1;

    // Bytes that begin no code in the middle of the scan.
    Bytes flipped = frame;
    size_t mid = scan + (frame.size() - scan) / 3;
    flipped.insert(flipped.begin() + mid, {0xFF, 0xFF, 0xFF, 0xFF});
    DecodeOurs(flipped, &flag);
    EXPECT_EQ(flag, 0);

    // A scan cut short that still ends FF D9.
    for (size_t keep : {size_t{1}, size_t{200}, (frame.size() - scan) / 2}) {
        Bytes cut(frame.begin(), frame.begin() + scan + keep);
        cut.insert(cut.end(), {0xFF, 0xD9});
        DecodeOurs(cut, &flag);
        EXPECT_EQ(flag, 0) << keep;
    }

    // No pattern to be found: one DQT segment with both tables.
    Bytes combined;
    {
        size_t p = 2;
        combined.assign(frame.begin(), frame.begin() + 2);
        Bytes tables;
        while (p < sos) {
            size_t len = (size_t(frame[p + 2]) << 8) | frame[p + 3];
            if (frame[p + 1] == 0xDB)
                tables.insert(tables.end(), frame.begin() + p + 4, frame.begin() + p + 2 + len);
            else
                combined.insert(combined.end(), frame.begin() + p, frame.begin() + p + 2 + len);
            p += 2 + len;
        }
        Bytes dqt = {0xFF, 0xDB, static_cast<uint8_t>((tables.size() + 2) >> 8),
                     static_cast<uint8_t>(tables.size() + 2)};
        dqt.insert(dqt.end(), tables.begin(), tables.end());
        combined.insert(combined.begin() + 20, dqt.begin(), dqt.end());
        combined.insert(combined.end(), frame.begin() + sos, frame.end());
    }
    std::memset(PictureBuffer, 0x5A, kPictureSize);
    DecodeOurs(combined, &flag);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(PictureBuffer[0], 0x5A);  // not decoded at all

    // A frame of another size: its scan runs out before the last MCU.
    Bytes small = EncodeCameraFrame(LoadRgb(pictures_[0].first, W / 2, H / 2), W / 2, H / 2);
    DecodeOurs(small, &flag);
    EXPECT_EQ(flag, 0);

    // Random byte damage all over the scan: anything but a crash.
    uint32_t seed = 12345;
    for (int trial = 0; trial < 40; ++trial) {
        Bytes bad = frame;
        for (int i = 0; i < 8; ++i) {
            seed = seed * 1103515245 + 12345;
            bad[scan + (seed >> 8) % (bad.size() - scan - 2)] = static_cast<uint8_t>(seed >> 24);
        }
        DecodeOurs(bad, &flag);
    }
}

}  // namespace
