// The frame ring: a consumer that falls behind, the first take waiting for
// the first hand-over, releases and semaphore failures, and the ring under
// the streaming loop with a blocked and a stressed consumer.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/capture/ring_fixture.h"
#include "tools/capture_harness.h"

using namespace glimpy;
using glimpy_test::RingFixture;

namespace {

// Completes a frame of `length` bytes in the Obtain cursor's slot.
APIRET Complete(uint32_t length, uint8_t** wp, uint8_t** limit) {
    return CompleteFrame(Ring.obtainCursor->start + length, wp, limit);
}

// Both sides run on one thread here, so every count is exact. The ring starts with three free
// slots and the cursor on slot 0; two hand-overs leave one free slot, which the producer keeps to
// write into.
TEST_F(RingFixture, FallingBehindSeesABD) {
    uint8_t* wp = nullptr;
    uint8_t* limit = nullptr;
    // A and B are handed over, C is dropped into slot 2 again.
    ASSERT_EQ(Complete(10, &wp, &limit), NO_ERROR);
    EXPECT_EQ(Ring.freeSlotCount, 2u);
    EXPECT_EQ(Ring.obtainCursor, Slot(1));
    EXPECT_EQ(wp, Slot(1)->start);
    EXPECT_EQ(limit, Slot(1)->start + kFrameSlotSize);
    ASSERT_EQ(Complete(20, &wp, &limit), NO_ERROR);
    EXPECT_EQ(Ring.freeSlotCount, 1u);
    EXPECT_EQ(Ring.obtainCursor, Slot(2));
    uint8_t* limitBefore = limit;
    ASSERT_EQ(Complete(30, &wp, &limit), NO_ERROR);
    // C had only its own slot free, so count, cursor and limit stay put and the next frame
    // overwrites slot 2.
    EXPECT_EQ(Ring.freeSlotCount, 1u);
    EXPECT_EQ(Ring.obtainCursor, Slot(2));
    EXPECT_EQ(wp, Slot(2)->start);
    EXPECT_EQ(limit, limitBefore);

    FrameSlot* taken = nullptr;
    ASSERT_EQ(TakeFrame(&taken), NO_ERROR);
    EXPECT_EQ(taken, Slot(0));
    EXPECT_EQ(taken->end, taken->start + 10);
    EXPECT_EQ(Ring.readyFrameCount, 2u);  // both posts counted by one reset
    ASSERT_EQ(ReleaseFrame(), NO_ERROR);
    ASSERT_EQ(TakeFrame(&taken), NO_ERROR);  // B: no wait
    EXPECT_EQ(taken, Slot(1));
    EXPECT_EQ(taken->end, taken->start + 20);

    // D: the one release is counted, and D is handed over from slot 2.
    ASSERT_EQ(Complete(40, &wp, &limit), NO_ERROR);
    // One free slot plus the one release makes 2, and handing D over leaves 1. The cursor wraps to
    // slot 0, which A's release gave back.
    EXPECT_EQ(Ring.freeSlotCount, 1u);
    EXPECT_EQ(Ring.obtainCursor, Slot(0));
    ASSERT_EQ(ReleaseFrame(), NO_ERROR);
    ASSERT_EQ(TakeFrame(&taken), NO_ERROR);
    EXPECT_EQ(taken, Slot(2));
    EXPECT_EQ(taken->end, taken->start + 40);
}

// The consumer starts on an empty ring, and the pointer it publishes stays null until TakeFrame
// returns.
TEST_F(RingFixture, FirstTakeBlocksUntilFirstHandOver) {
    std::atomic<FrameSlot*> taken{nullptr};
    std::thread supply([&] {
        FrameSlot* s = nullptr;
        EXPECT_EQ(TakeFrame(&s), NO_ERROR);
        taken = s;
    });
    // Gives the consumer time to reach its wait. If the thread starts late the null check still
    // holds, so a slow machine cannot fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(taken.load(), nullptr);
    uint8_t* wp = nullptr;
    uint8_t* limit = nullptr;
    ASSERT_EQ(Complete(5, &wp, &limit), NO_ERROR);
    supply.join();
    EXPECT_EQ(taken.load(), Slot(0));
}

TEST_F(RingFixture, ReleasesAreToleratedWhenAlreadyPosted) {
    EXPECT_EQ(ReleaseFrame(), NO_ERROR);
    EXPECT_EQ(ReleaseFrame(), NO_ERROR);  // 299 from the post is success
    uint8_t* wp = nullptr;
    uint8_t* limit = nullptr;
    ASSERT_EQ(Complete(5, &wp, &limit), NO_ERROR);
    // Three slots at the start, two releases counted by the hand-over and one slot handed over: 4.
    // The count is not capped at the number of slots.
    EXPECT_EQ(Ring.freeSlotCount, 3u + 2u - 1u);
}

// Breaks one semaphore at a time, so each expected code shows which one the call ran into.
TEST_F(RingFixture, SemaphoreFailuresAreReturned) {
    uint8_t* wp = nullptr;
    uint8_t* limit = nullptr;
    // Too many posts pending on FrameReadySem: the hand-over fails with 298.
    for (int i = 0; i < 0xFFFF; ++i) DosPostEventSem(Ring.FrameReadySem);
    EXPECT_EQ(Complete(5, &wp, &limit), ERROR_TOO_MANY_POSTS);
    DosCloseEventSem(Ring.FrameFreeSem);
    EXPECT_EQ(Complete(5, &wp, &limit), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ReleaseFrame(), ERROR_INVALID_HANDLE);
    HEV ready = Ring.FrameReadySem;
    DosCloseEventSem(ready);
    // A take with the count at 2 went through without waiting in the first test; 1 makes TakeFrame
    // turn to the semaphore, whose handle is closed.
    Ring.readyFrameCount = 1;
    FrameSlot* taken = nullptr;
    EXPECT_EQ(TakeFrame(&taken), ERROR_INVALID_HANDLE);
    // Puts open semaphores back in the ring, so that whatever uses these handles after the test
    // does not meet closed ones.
    DosCreateEventSem(nullptr, &Ring.FrameFreeSem, 0, 0);
    DosCreateEventSem(nullptr, &Ring.FrameReadySem, 0, 0);
}

// Builds a frame that carries its number in bytes 4 to 7, seven bits each, low bits first: 300
// becomes 2C 02 00 00. The masks keep 0xFF out of number and filler, so no marker can appear there
// by chance. The size must be at least 10, for the eight leading bytes and the end marker.
std::vector<uint8_t> NumberedFrame(uint32_t seq, size_t size) {
    std::vector<uint8_t> f(size, 0x40);
    f[0] = 0xFF;
    f[1] = 0xD8;
    f[2] = 0xFF;
    f[3] = 0xE0;
    for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<uint8_t>((seq >> (7 * i)) & 0x7F);
    // The filler depends on the number as well as the position, so bytes left from a neighbouring
    // frame show up in a comparison.
    for (size_t i = 8; i + 2 < size; ++i) f[i] = static_cast<uint8_t>((seq * 31 + i) & 0x7F);
    f[size - 2] = 0xFF;
    f[size - 1] = 0xD9;
    return f;
}

// Undoes the packing of NumberedFrame: 2C 02 gives 0x2C + (2 << 7) = 300. The frame must have at
// least 8 bytes.
uint32_t SeqOf(const std::vector<uint8_t>& f) {
    uint32_t seq = 0;
    for (int i = 0; i < 4; ++i) seq |= uint32_t{f[4 + i]} << (7 * i);
    return seq;
}

TEST(RingWithLoop, BlockedConsumerGetsExactlyTwoFrames) {
    std::vector<std::vector<uint8_t>> frames;
    // Sizes run from 700 to 2800 bytes, all different, so a wrong slot end shows too.
    for (uint32_t i = 0; i < 8; ++i) frames.push_back(NumberedFrame(i, 700 + 300 * i));
    CaptureRun run = RunCapture(LayOutPackets(PacketizeFrames(frames)), Consumer::None);
    EXPECT_EQ(run.rc, kEndOfCapture);  // the producer streamed to the end
    EXPECT_EQ(run.handedOver, 2u);
    EXPECT_EQ(std::vector<uint8_t>(Ring.slots[0].start, Ring.slots[0].end), frames[0]);
    EXPECT_EQ(std::vector<uint8_t>(Ring.slots[1].start, Ring.slots[1].end), frames[1]);
    EXPECT_EQ(Ring.obtainCursor, &Ring.slots[2]);
    // Frames 2 to 7 were all written into slot 2, one over the other, and the last one remains.
    EXPECT_EQ(std::vector<uint8_t>(Ring.slots[2].start, Ring.slots[2].end), frames[7]);
}

TEST(RingWithLoop, StressedConsumerSeesCompletedFramesInOrder) {
    std::vector<std::vector<uint8_t>> frames;
    // Sizes vary between 200 and 9199 bytes; frame 10, for example, has 200 + 9770 % 9000 = 970.
    for (uint32_t i = 0; i < 400; ++i) frames.push_back(NumberedFrame(i, 200 + (i * 977) % 9000));
    for (uint32_t seed : {1u, 2u, 3u}) {
        CaptureRun run =
            RunCapture(LayOutPackets(PacketizeFrames(frames)), Consumer::RandomDelay, seed);
        EXPECT_EQ(run.rc, kEndOfCapture);
        EXPECT_FALSE(run.heldFrameChanged);
        // Without this a run that took nothing would pass, as the loop below would check nothing.
        ASSERT_GE(run.frames.size(), 2u);
        // Starts below 0 so that frame 0 is accepted; the signed 64-bit type keeps the comparison
        // with -1 correct.
        int64_t last = -1;
        for (const auto& f : run.frames) {
            ASSERT_GE(f.size(), 8u);
            uint32_t seq = SeqOf(f);
            // Must stop the test here, because seq is used as an index into frames below.
            ASSERT_LT(seq, frames.size());
            // Gaps are allowed, since frames are dropped when the consumer lags; a repeated or
            // older frame is not.
            EXPECT_GT(int64_t{seq}, last);
            EXPECT_EQ(f, frames[seq]);
            last = seq;
        }
    }
}

}  // namespace
