// The streaming loop's frame assembly from transfer halves: payload header
// bits and lengths, frames delimited by the presentation time, an end marker
// split across packets, slot overflow, batched posts; and glimpy-tool replay
// writing every frame of a capture.
#include <gtest/gtest.h>

#include "tools/capture_harness.h"

using namespace glimpy;

namespace {

using Bytes = std::vector<uint8_t>;

// The defaults form an accepted header, so a test changes just the value it is about.
TestPacket P(uint32_t pts, Bytes payload, uint8_t info = 0x8C, uint8_t headerLength = 12) {
    TestPacket p;
    p.pts = pts;
    p.payload = std::move(payload);
    p.headerInfo = info;
    p.headerLength = headerLength;
    return p;
}

std::vector<Bytes> Frames(const std::vector<TestPacket>& packets) {
    CaptureRun run = RunCapture(OnePacketPerHalf(LayOutPackets(packets)), Consumer::KeepsUp);
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(run.rc, kEndOfCapture);
    return run.frames;
}

const Bytes kFrame = {0xFF, 0xD8, 0xFF, 0xE0, 0x01, 0x02, 0xFF, 0xD9};

TEST(StreamFrames, HeaderInfoBits) {
    struct Case {
        uint8_t info;
        bool accepted;
    };
    // The two lowest bits are free and the other six must equal 0x8C: 0x8E & 0xFC is 0x8C, but
    // 0xCE & 0xFC is 0xCC.
    const Case cases[] = {{0x8C, true},  {0x8D, true},  {0x8E, true},  {0x8F, true},
                          {0x0C, false}, {0x88, false}, {0x84, false}, {0x9C, false},
                          {0xAC, false}, {0xCC, false}, {0xCE, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        auto frames = Frames({P(7, kFrame, c.info)});
        EXPECT_EQ(frames.size(), c.accepted ? 1u : 0u);
        // A failed EXPECT does not stop the test, so the index needs its own guard.
        if (c.accepted && !frames.empty()) {
            EXPECT_EQ(frames[0], kFrame);
        }
    }
}

TEST(StreamFrames, HeaderLengthAndPacketLength) {
    // The payload is a complete frame each time, so only the header length, which must be exactly
    // 12, can be what refuses it.
    EXPECT_TRUE(Frames({P(7, kFrame, 0x8C, 2)}).empty());
    EXPECT_TRUE(Frames({P(7, kFrame, 0x8C, 11)}).empty());
    EXPECT_TRUE(Frames({P(7, kFrame, 0x8C, 13)}).empty());
    TestPacket shortPacket = P(7, kFrame);
    // One byte less than the header itself.
    shortPacket.lengthOverride = 11;
    EXPECT_TRUE(Frames({shortPacket}).empty());
    // Exactly 12 bytes: accepted, adds nothing, but may begin a new frame.
    auto frames = Frames({P(5, {0xFF, 0xD8, 0x11}), P(6, {}), P(6, {0x22, 0xFF, 0xD9})});
    ASSERT_EQ(frames.size(), 1u);
    // The empty packet brings time 6, which gives up FF D8 11; the last packet then fills the slot
    // from its start.
    EXPECT_EQ(frames[0], (Bytes{0x22, 0xFF, 0xD9}));
    EXPECT_TRUE(Frames({P(5, {}), P(5, {})}).empty());
}

TEST(StreamFrames, LengthEntryBeyondStrideIsHeldToStride) {
    // With its 12 header bytes this payload fills the stride exactly: 2036 + 12 for a stride of
    // 2048.
    Bytes payload(kPacketStride - 12, 0x33);
    payload[payload.size() - 2] = 0xFF;
    payload.back() = 0xD9;
    TestPacket p = P(9, payload);
    // Taking the entry at its word would add bytes after FF D9, and the frame would no longer end
    // in its marker.
    p.lengthOverride = kPacketStride + 500;
    auto frames = Frames({p});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], payload);
    // The largest value a two-byte entry can hold.
    p.lengthOverride = 0xFFFF;
    EXPECT_EQ(Frames({p}).size(), 1u);
}

TEST(StreamFrames, PresentationTimeDelimitsFrames) {
    // Time 0 before any other time: gathered into the first frame, no restart.
    auto frames = Frames({P(0, {0xFF, 0xD8, 0x01}), P(0, {0x02, 0xFF, 0xD9})});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (Bytes{0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9}));
    // A new time gives up what was gathered.
    frames = Frames({P(1, {0xFF, 0xD8, 0x01}), P(2, {0xFF, 0xD8, 0x02, 0xFF, 0xD9})});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (Bytes{0xFF, 0xD8, 0x02, 0xFF, 0xD9}));
    // An end marker followed by more bytes does not complete the frame.
    frames = Frames({P(1, {0xFF, 0xD8, 0xFF, 0xD9, 0x00}), P(2, {0xAA, 0xFF, 0xD9})});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (Bytes{0xAA, 0xFF, 0xD9}));
    // After a completion, payloads of the same time start the next slot.
    frames = Frames(
        {P(1, {0x0A, 0xFF, 0xD9}), P(1, {0x0B, 0xFF, 0xD9}), P(1, {0x0C}), P(2, {0xFF, 0xD9})});
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1], (Bytes{0x0B, 0xFF, 0xD9}));
    EXPECT_EQ(frames[2], (Bytes{0xFF, 0xD9}));
    // The frame identifier and end-of-frame bits play no part.
    frames = Frames({P(3, {0x01}, 0x8F), P(3, {0xFF}, 0x8C), P(3, {0xD9}, 0x8D)});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (Bytes{0x01, 0xFF, 0xD9}));
}

TEST(StreamFrames, EndMarkerSplitAcrossPackets) {
    auto frames = Frames({P(4, {0xFF, 0xD8, 0x00, 0xFF}), P(4, {0xD9})});
    // The second payload is D9 alone, so the marker has to be looked for in the gathered bytes,
    // across the packet border.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (Bytes{0xFF, 0xD8, 0x00, 0xFF, 0xD9}));
    // A lone D9 cannot complete a frame of one byte.
    EXPECT_TRUE(Frames({P(4, {0xD9})}).empty());
}

TEST(StreamFrames, SlotOverflow) {
    // For 640x360 the slot holds 460800 bytes: the first round fills it to the last byte, the
    // second has one byte too many.
    for (uint32_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        Bytes big(kFrameSlotSize + extra, 0x55);
        big[big.size() - 2] = 0xFF;
        big.back() = 0xD9;
        auto packets = PacketizeFrames({big});
        auto frames = Frames(packets);
        ASSERT_EQ(frames.size(), 1u);
        if (extra == 0) {
            EXPECT_EQ(frames[0], big);  // ends exactly at the limit: stays
        } else {
            // The packet that would cross the limit replaces everything gathered so far; as it
            // ends in FF D9 it completes at once, so one frame still comes out.
            EXPECT_EQ(frames[0], packets.back().payload);  // moved to the slot's start
        }
    }
}

TEST(StreamFrames, WholeHalvesAndBatchedPosts) {
    std::vector<Bytes> frames;
    for (int i = 0; i < 12; ++i) {
        // Frames of 3000 to 14000 bytes, filled with 0 to 11, so that FF D9 occurs only at the
        // end.
        Bytes f(3000 + 1000 * i, static_cast<uint8_t>(i));
        f[0] = 0xFF;
        f[1] = 0xD8;
        f[f.size() - 2] = 0xFF;
        f.back() = 0xD9;
        frames.push_back(f);
    }
    auto halves = LayOutPackets(PacketizeFrames(frames));
    CaptureRun run = RunCapture(OnePacketPerHalf(halves), Consumer::KeepsUp);
    EXPECT_EQ(run.frames, frames);
}

}  // namespace

#include <filesystem>
#include <fstream>

#include "tools/tool_commands.h"

namespace {

TEST(ReplayTool, WritesEveryFrameOfACapture) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("glimpy-replay-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<Bytes> frames;
    for (int i = 0; i < 9; ++i) {
        Bytes f(2000 + 3000 * i, static_cast<uint8_t>(0x30 + i));
        f[0] = 0xFF, f[1] = 0xD8, f[2] = 0xFF, f[3] = 0xE0;
        f[f.size() - 2] = 0xFF, f.back() = 0xD9;
        frames.push_back(f);
    }
    {
        std::ofstream cap(dir / "capture.bin", std::ios::binary);
        for (const Half& h : LayOutPackets(PacketizeFrames(frames)))
            cap.write(reinterpret_cast<const char*>(h.data()),
                      static_cast<std::streamsize>(h.size()));
    }
    ASSERT_EQ(ToolReplay({(dir / "capture.bin").string(), (dir / "out").string()}), 0);
    for (size_t i = 0; i < frames.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%04zu.jpg", i);
        std::ifstream in(dir / "out" / name, std::ios::binary);
        Bytes got((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(got, frames[i]) << name;
    }
    EXPECT_FALSE(fs::exists(dir / "out" / "frame-0009.jpg"));
    fs::remove_all(dir);
}

}  // namespace
