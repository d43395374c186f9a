// The packetiser that lays a whole frame into the transfer halves as the
// program's camera sends it: payloads of the stride less the header, the
// frame's last packet and no other with EOF (whatever the frame's size,
// a whole number of payloads included), FID toggled per frame, the error
// bit on every packet of a damaged frame, the rest of the last half empty.
#include "platform/camera/frame_packetiser.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/control_program.h"
#include "platform/uvc_payload.h"

namespace {

// One packet as read back from a half: the header's flag byte, its time stamp, and the bytes after
// the 12-byte header.
struct Packet {
    uint8_t info;
    uint32_t pts;
    std::vector<uint8_t> payload;
};

TEST(FramePacketiser, LaysOutFramesAsTheCameraSendsThem) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, 0), NO_ERROR);
    // The second half begins at kHalfBytes whatever the geometry, so one buffer serves them all.
    std::vector<uint8_t> transfer(2 * glimpy::kHalfBytes);
    struct Geometry {
        uint32_t stride, packets;
    };
    for (const Geometry g : {Geometry{1024, 24}, Geometry{960, 32}, Geometry{2048, 8}}) {
        const uint32_t payload = g.stride - platform::uvc::kPayloadHeaderLength;
        const uint32_t half = payload * g.packets;
        // Sizes sit on both sides of each boundary. With stride 1024 and a 12-byte header a
        // payload is 1012 bytes and a half holds 24288, so 1013 bytes need a second packet and
        // 24289 a second half.
        for (uint32_t size : {1u, payload - 1, payload, payload + 1, 3 * payload, half - 1, half,
                              half + 1, 2 * half}) {
            for (bool damaged : {false, true}) {
                SCOPED_TRACE(testing::Message() << "stride " << g.stride << ", " << size << " bytes"
                                                << (damaged ? ", damaged" : ""));
                platform::FramePacketiser p;
                // Fills with a value that is not zero, so bytes the packetiser leaves unwritten do
                // not pass for zeros it wrote.
                std::fill(transfer.begin(), transfer.end(), 0xEE);
                p.Start(hev, transfer.data(), g.stride, g.packets);
                ASSERT_TRUE(p.Release());  // both halves the driver's
                ASSERT_TRUE(p.Release());
                std::vector<uint8_t> frame(size);
                // The values repeat every 256 bytes and a 1012-byte payload is no multiple of
                // that, so swapped or repeated packets change the gathered frame.
                for (uint32_t i = 0; i < size; ++i) frame[i] = uint8_t(i * 7 + size);
                const std::atomic<bool> stop{false};
                const int halves = size <= half ? 1 : 2;
                for (int f = 0; f < 2; ++f) {  // two frames: FID toggles
                    if (f == 1) {
                        // Gives back just the halves the first frame used; any other is still free
                        // from the two releases at the start.
                        for (int h = 0; h < halves; ++h) ASSERT_TRUE(p.Release());
                    }
                    // Clears both length tables before each frame. Otherwise the first frame's
                    // untouched entries would read 0xEEEE, and the second could find lengths from
                    // the first.
                    for (int h = 0; h < 2; ++h)
                        std::fill_n(transfer.data() + size_t(h) * glimpy::kHalfBytes +
                                        platform::uvc::LengthTableOffset(g.packets),
                                    2 * g.packets, 0);
                    p.LayOut(frame.data(), size, 1000 + f, damaged,
                             platform::FramePacketiser::Clock::now(), stop);
                    std::vector<Packet> packets;
                    bool emptyAfter = true;
                    // The halves in the order filled: the second frame
                    // begins where the first ended.
                    const int first = f == 0 ? 0 : halves % 2;
                    // After a one-half frame the second frame starts in half 1; after a two-half
                    // frame it is back at half 0.
                    for (int k = 0; k < halves; ++k) {
                        const int h = (first + k) % 2;
                        const uint8_t* base = transfer.data() + size_t(h) * glimpy::kHalfBytes;
                        const uint8_t* table = base + platform::uvc::LengthTableOffset(g.packets);
                        for (uint32_t i = 0; i < g.packets; ++i) {
                            const uint32_t L = platform::uvc::ReadLe16(table + 2 * i);
                            if (L == 0) continue;
                            // Taken before the packet is added, this compares the bytes already
                            // covered with the frame's size. For a frame of exactly one payload
                            // the first entry passes (0 < 1012), and a second non-empty one would
                            // fail (1012 < 1012).
                            emptyAfter &= packets.size() * payload < size;
                            const uint8_t* at = base + platform::uvc::PacketOffset(i, g.stride);
                            // The table's length includes the header, so a one-byte frame has
                            // length 13 and its payload is the single byte at offset 12.
                            packets.push_back({at[1], platform::uvc::ReadLe32(at + 2),
                                               std::vector<uint8_t>(at + 12, at + L)});
                        }
                    }
                    ASSERT_FALSE(packets.empty());
                    EXPECT_TRUE(emptyAfter);
                    std::vector<uint8_t> gathered;
                    int eofs = 0;
                    for (size_t k = 0; k < packets.size(); ++k) {
                        const Packet& q = packets[k];
                        gathered.insert(gathered.end(), q.payload.begin(), q.payload.end());
                        EXPECT_EQ(q.pts, uint32_t(1000 + f));
                        // The error bit is masked out here because damaged frames carry it; the
                        // next check covers it.
                        EXPECT_EQ(q.info & platform::uvc::kAcceptMask & ~platform::uvc::kERR,
                                  platform::uvc::kAcceptedInfo);
                        EXPECT_EQ((q.info & platform::uvc::kERR) != 0, damaged);
                        // The first frame after Start has FID set and the second has it clear.
                        EXPECT_EQ(q.info & platform::uvc::kFID, f == 0 ? platform::uvc::kFID : 0);
                        if (q.info & platform::uvc::kEOF) {
                            ++eofs;
                            EXPECT_EQ(k + 1, packets.size()) << "EOF before the last packet";
                        }
                        // Only the last packet may be short, which is also what makes counting
                        // whole payloads above correct.
                        if (k + 1 < packets.size()) {
                            EXPECT_EQ(q.payload.size(), payload);
                        }
                    }
                    EXPECT_EQ(eofs, 1);
                    // Holds for damaged frames too: damage marks the packets but drops none of
                    // their bytes.
                    EXPECT_EQ(gathered, frame);
                }
            }
        }
    }
    DosCloseEventSem(hev);
}

}  // namespace
