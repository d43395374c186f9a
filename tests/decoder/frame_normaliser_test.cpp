// The camera drivers' frame normaliser and frame watch on frames as real
// cameras send them, at the profile's size. Normalised, frames in the
// program's camera's layout go on byte for byte, padding is cut off at the
// EOI the walk finds, a frame without APP0 first gets one, other samplings
// and tables are converted by libjpeg-turbo into frames the program's own
// decoder reads, and what cannot be made into one goes on as damaged, with
// the reason in words. Watched packet by packet, frames the program would
// read wrongly are marked damaged, and why frames are refused is said.
#include "platform/camera/frame_normaliser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "decoder/decoder_buffers.h"
#include "decoder/frame_check.h"
#include "decoder/frame_decoder.h"
#include "decoder/picture_buffer.h"
#include "platform/camera/camera_jpeg.h"
#include "platform/camera/frame_report.h"
#include "platform/camera/frame_watch.h"
#include "tests/support/jpeg_peer.h"
#include "tools/capture_harness.h"

using namespace glimpy;
using namespace glimpy_test;

namespace {

// The program's own decode of a frame held in a buffer of exactly its
// size; empty when the frame check or the decoder refuses it.
Bytes ProgramDecode(const uint8_t* frame, size_t size) {
    Bytes exact(frame, frame + size);
    if (!FrameCheck(exact.data(), exact.data() + exact.size())) return {};
    DecodeStatusFlag = 1;
    DecodeFrame(exact.data(), exact.data() + exact.size());
    if (DecodeStatusFlag != 1) return {};
    return FlipRows(PictureBuffer, W, H);
}

Bytes Segment(uint8_t marker, const Bytes& body) {
    Bytes s = {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t((body.size() + 2) & 0xFF)};
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

// The frame with its APP0 (right after SOI) replaced by `segments`.
Bytes WithoutApp0(const Bytes& frame, const Bytes& segments = {}) {
    const size_t app0 = 4 + (size_t(frame[4]) << 8 | frame[5]);
    Bytes out(frame.begin(), frame.begin() + 2);
    out.insert(out.end(), segments.begin(), segments.end());
    out.insert(out.end(), frame.begin() + 2 + app0 - 2, frame.end());
    return out;
}

Bytes Padded(Bytes frame, const Bytes& pad) {
    frame.insert(frame.end(), pad.begin(), pad.end());
    return frame;
}

class FrameNormaliserTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const std::vector<std::string> paths = PicturePaths();
        if (!paths.empty()) rgb_ = LoadRgb(paths[0], W, H);
    }
    void SetUp() override {
        ASSERT_FALSE(rgb_.empty()) << "no picture from gnome-backgrounds";
        camera_ = EncodeCameraFrame(rgb_, W, H);
        normaliser_.Begin(W, H);
    }
    static inline Bytes rgb_;
    Bytes camera_;  // the frame as the program's camera sends it
    platform::FrameNormaliser normaliser_;
};

TEST_F(FrameNormaliserTest, FramesAsCamerasSendThem) {
    enum Expect {
        kSame,       // the frame's own bytes, all of them
        kCamera,     // the camera's frame exactly
        kPicture,    // a frame in the camera's layout with the camera's picture exactly
        kConverted,  // a frame in the camera's layout, close to the frame's picture
        kDamaged,    // gone on as damaged
    };
    struct Case {
        const char* what;
        std::function<Bytes(const Bytes& camera)> make;
        Expect expect;
        std::string said;  // part of the line, "" for none
    };
    auto peer = [](PeerJpegOptions o) {
        return [o](const Bytes&) { return EncodePeerJpeg(rgb_, W, H, o); };
    };
    Bytes largeApp0(2000, 0x41);
    std::memcpy(largeApp0.data(), "JFIF\0\1\1\0\0\1\0\1\0\0", 14);
    const Bytes avi1 = {'A', 'V', 'I', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {"the camera's own frame", [](const Bytes& c) { return c; }, kSame, ""},
        {"without DHT segments",
         [](const Bytes&) { return EncodeCameraFrame(rgb_, W, H, {.stripDht = true}); }, kSame, ""},
        {"restart markers",
         [](const Bytes&) { return EncodeCameraFrame(rgb_, W, H, {.restartInterval = 3}); }, kSame,
         ""},
        {"an AVI1 APP0", [&](const Bytes& c) { return WithoutApp0(c, Segment(0xE0, avi1)); }, kSame,
         ""},
        {"a large APP0", [&](const Bytes& c) { return WithoutApp0(c, Segment(0xE0, largeApp0)); },
         kSame, ""},
        {"zeros after FF D9", [](const Bytes& c) { return Padded(c, Bytes(3000, 0)); }, kCamera,
         "frames carry bytes after their end (FF D9): cut off for the program"},
        {"FF fill after FF D9", [](const Bytes& c) { return Padded(c, Bytes(77, 0xFF)); }, kCamera,
         "cut off"},
        {"garbage with an FF D9 of its own after FF D9",
         [](const Bytes& c) {
             return Padded(c, {0x12, 0xFF, 0xD9, 0x00, 0x9A, 0xFF, 0xD9, 7});
         },
         kCamera, "cut off"},
        {"the whole buffer used",
         [](const Bytes& c) { return Padded(c, Bytes(size_t(W) * H * 2 - c.size(), 0)); }, kCamera,
         "cut off"},
        {"no APP0", [](const Bytes& c) { return WithoutApp0(c); }, kCamera,
         "frames begin FF D8 FF DB, without APP0: given the camera's APP0 for the program"},
        {"APP1 before APP0",
         [](const Bytes& c) {
             Bytes f = WithoutApp0(c, Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 1, 2, 3}));
             const Bytes app0(c.begin() + 2, c.begin() + 20);
             f.insert(f.begin() + 15, app0.begin(), app0.end());
             return f;
         },
         kPicture, "frames begin FF D8 FF E1, their APP0 later: APP0 put first for the program"},
        {"4:2:0", peer({.yh = 2, .yv = 2}), kConverted,
         "frames are 4:2:0 Motion-JPEG: converted for the program"},
        {"4:4:4", peer({.yh = 1, .yv = 1}), kConverted,
         "frames are 4:4:4 Motion-JPEG: converted for the program"},
        {"4:2:0 with its own Huffman tables", peer({.yh = 2, .yv = 2, .optimize = true}),
         kConverted, "frames are 4:2:0 Motion-JPEG with their own Huffman tables: converted"},
        // 4:2:2: the coefficients go over as they are, and the frame is
        // the camera's exactly.
        {"its own Huffman tables", peer({.optimize = true}), kCamera,
         "frames are 4:2:2 Motion-JPEG with their own Huffman tables: converted for the program"},
        {"progressive", peer({.progressive = true}), kCamera,
         "frames are progressive 4:2:2 Motion-JPEG"},
        {"another size",
         [](const Bytes&) {
             return EncodeCameraFrame(Bytes(size_t(W + 16) * H * 3, 0x80), W + 16, H);
         },
         kDamaged,
         "frames declare " + std::to_string(W + 16) + "x" + std::to_string(H) + " 4:2:2 where " +
             std::to_string(W) + "x" + std::to_string(H) + " was negotiated: dropped as damaged"},
        {"12-bit",
         [](const Bytes& c) {
             Bytes f = c;
             for (size_t i = 2; i + 4 < f.size(); ++i)
                 if (f[i] == 0xFF && f[i + 1] == 0xC0) {
                     f[i + 1] = 0xC1;
                     f[i + 4] = 12;
                     break;
                 }
             return f;
         },
         kDamaged,
         "frames are 12-bit 4:2:2 Motion-JPEG, which cannot be converted (Unsupported JPEG data "
         "precision 12): dropped as damaged"},
        // A frame header naming a table out of range: refused, nothing read
        // outside the library's tables.
        {"4:2:0 with quantisation table 65",
         [](const Bytes&) {
             Bytes f = EncodePeerJpeg(rgb_, W, H, {.yh = 2, .yv = 2});
             for (size_t i = 2; i + 11 < f.size(); ++i)
                 if (f[i] == 0xFF && f[i + 1] == 0xC0) {
                     f[i + 12] = 65;  // the first component's Tq
                     break;
                 }
             return f;
         },
         kDamaged, "frames are 4:2:0 Motion-JPEG, which cannot be converted"},
        {"cut short", [](const Bytes& c) { return Bytes(c.begin(), c.begin() + c.size() / 2); },
         kDamaged, ""},
        {"no JPEG", [](const Bytes&) { return Bytes(4000, 0x55); }, kDamaged, ""},
    };
    const Bytes cameraPicture = ProgramDecode(camera_.data(), camera_.size());
    ASSERT_FALSE(cameraPicture.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        normaliser_.Begin(W, H);
        const Bytes sent = c.make(camera_);
        ASSERT_FALSE(sent.empty());
        const platform::FrameNormaliser::Frame f = normaliser_.Normalise(sent.data(), sent.size());
        if (c.said.empty())
            EXPECT_EQ(normaliser_.Line(), "");
        else
            EXPECT_NE(normaliser_.Line().find(c.said), std::string::npos) << normaliser_.Line();
        const Bytes out(f.bytes, f.bytes + f.size);
        switch (c.expect) {
            case kSame:
                EXPECT_FALSE(f.damaged);
                EXPECT_EQ(f.bytes, sent.data());
                EXPECT_EQ(f.size, sent.size());
                EXPECT_EQ(ProgramDecode(f.bytes, f.size), cameraPicture);
                break;
            case kCamera:
                EXPECT_FALSE(f.damaged);
                EXPECT_TRUE(out == camera_);
                break;
            case kPicture: {
                EXPECT_FALSE(f.damaged);
                const platform::JpegFrame shape = platform::WalkJpegFrame(f.bytes, f.size);
                EXPECT_EQ(platform::FitOf(shape, f.bytes, W, H), platform::FrameFit::kAsSent);
                EXPECT_EQ(ProgramDecode(f.bytes, f.size), cameraPicture);
                break;
            }
            case kConverted: {
                EXPECT_FALSE(f.damaged);
                const platform::JpegFrame shape = platform::WalkJpegFrame(f.bytes, f.size);
                EXPECT_EQ(platform::FitOf(shape, f.bytes, W, H), platform::FrameFit::kAsSent);
                EXPECT_EQ(shape.end, f.size);
                const Bytes ours = ProgramDecode(f.bytes, f.size);
                ASSERT_FALSE(ours.empty());
                int w = 0, h = 0, warnings = 0;
                const Bytes peerPicture = DecodeBgr(sent, &w, &h, true, &warnings);
                ASSERT_EQ(warnings, 0);
                const double psnr = Psnr(ours, peerPicture);
                std::printf("[psnr] %ux%u %s: %.2f dB\n", W, H, c.what, psnr);
                EXPECT_GE(psnr, 35.0);
                break;
            }
            case kDamaged:
                EXPECT_TRUE(f.damaged);
                EXPECT_NE(normaliser_.Refusal(), "");
                break;
        }
        // Said once in a stream: the same frame again says nothing.
        normaliser_.Normalise(sent.data(), sent.size());
        EXPECT_EQ(normaliser_.Line(), "");
    }
}

// Why a frame went on as damaged, in the words glimpy-tool decode uses.
TEST_F(FrameNormaliserTest, RefusalsAreSaidInWords) {
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    struct Case {
        const char* what;
        Bytes frame;
        std::string refusal;
    };
    Bytes wide = EncodeCameraFrame(Bytes(size_t(W) * 2 * H * 3, 0x40), W * 2, H);
    Bytes half(camera_.begin(), camera_.begin() + camera_.size() / 2);
    const Case cases[] = {
        {"another size", wide,
         "the frames declare " + std::to_string(W * 2) + "x" + std::to_string(H) +
             " 4:2:2, not the " + size + " of the stream"},
        {"cut short", half,
         "the frames end " + platform::HexBytes(half.data() + half.size() - 2, 2)},
        {"no JPEG", Bytes{'B', 'M', 1, 2, 3, 4}, "the frames begin 42 4D 01 02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int k = 0; k < 2; ++k) {  // the words made once stay right
            const auto f = normaliser_.Normalise(c.frame.data(), c.frame.size());
            EXPECT_TRUE(f.damaged);
            EXPECT_EQ(normaliser_.Refusal(), c.refusal);
        }
    }
}

// Packets as the libusb driver places them, watched: the program's own
// streaming loop and frame check then take what the watch lets through, and
// the frame report says why the rest is refused.
TEST_F(FrameNormaliserTest, WatchedFramesThatTheProgramMustNotRead) {
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    struct Case {
        const char* what;
        Bytes frame;
        bool marked;          // its packets carry the error bit after the watch
        std::string refusal;  // the frame report's, "" for none
    };
    const Bytes other = EncodeCameraFrame(Bytes(size_t(W / 2) * (H / 2) * 3, 0x70), W / 2, H / 2);
    const Case cases[] = {
        {"the camera's own frame", camera_, false, ""},
        {"zeros after FF D9", Padded(camera_, Bytes(3001, 0)), false, "the frames end 00 00"},
        {"no APP0", WithoutApp0(camera_), false, "the frames begin FF D8 FF DB, with no APP0"},
        {"4:2:0", EncodePeerJpeg(rgb_, W, H, {.yh = 2, .yv = 2}), true,
         "the frames declare " + size + " 4:2:0"},
        {"its own Huffman tables", EncodePeerJpeg(rgb_, W, H, {.optimize = true}), true,
         "the frames declare " + size + " 4:2:2 with their own Huffman tables"},
        {"another size", other, true,
         "the frames declare " + std::to_string(W / 2) + "x" + std::to_string(H / 2) +
             " 4:2:2, not the " + size + " of the stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ResetFrameReport();
        std::vector<TestPacket> packets = PacketizeFrames(std::vector<Bytes>(6, c.frame));
        std::vector<Half> halves = LayOutPackets(packets);
        platform::FrameWatch watch;
        watch.Begin(W, H);
        ::testing::internal::CaptureStderr();
        int marked = 0;
        for (Half& half : halves)
            for (uint32_t i = 0; i < N; ++i) {
                const uint32_t L =
                    platform::uvc::ReadLe16(half.data() + kLengthTableOffset + 2 * i);
                if (L == 0) continue;
                uint8_t* p = half.data() + platform::uvc::PacketOffset(i, kPacketStride);
                watch.Packet(p, L);
                marked += (p[1] & platform::uvc::kERR) != 0;
            }
        // Said once, as the camera's line.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  c.refusal.empty() ? "" : "glimpy: camera: frames refused: " + c.refusal + "\n");
        EXPECT_EQ(marked > 0, c.marked);
        const platform::FrameReport report = platform::CurrentFrameReport();
        EXPECT_EQ(report.refusal, c.refusal);
        // What the program takes of it: the camera's frames, or nothing it
        // would read wrongly.
        const CaptureRun run = RunCapture(OnePacketPerHalf(halves), Consumer::KeepsUp);
        int passed = 0;
        for (const Bytes& f : run.frames) passed += FrameCheck(f.data(), f.data() + f.size());
        if (c.refusal.empty()) {
            EXPECT_EQ(passed, 6);
        } else {
            EXPECT_EQ(passed, 0);
        }
        EXPECT_EQ(report.damaged, c.marked ? 6u : 0u);
    }
}

}  // namespace
