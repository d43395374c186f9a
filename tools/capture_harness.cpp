/*
 * Turns test packets into capture halves and plays them through the stream loop, with or without a
 * consumer of the frames. PacketizeFrames and LayOutPackets build the halves, and OnePacketPerHalf
 * can spread them out so that each carries a single packet. RunCapture puts a scripted camera
 * behind the device open, runs StreamFrames on the calling thread and takes frames on a second
 * one. The ring, the camera handle and the camera factory are shared by the whole process, so runs
 * must follow one another, not overlap.
 */
#include "tools/capture_harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "capture/capture_state.h"
#include "capture/driver_interface.h"
#include "capture/frame_ring.h"
#include "capture/stream_frames.h"
#include "platform/uvc_payload.h"

GLIMPY_BEGIN

std::vector<Half> LayOutPackets(const std::vector<TestPacket>& packets) {
    std::vector<Half> halves;
    for (size_t i = 0; i < packets.size(); ++i) {
        size_t slot = i % N;
        // Halves start zeroed, so slots left over in the last one keep a length entry of 0.
        if (slot == 0) halves.emplace_back(kHalfSize, 0);
        uint8_t* half = halves.back().data();
        const TestPacket& p = packets[i];
        uint8_t* dst =
            half + platform::uvc::PacketOffset(static_cast<uint32_t>(slot), kPacketStride);
        const uint32_t header = platform::uvc::kPayloadHeaderLength;
        uint32_t length = header + static_cast<uint32_t>(p.payload.size());
        // A payload too long for its slot is cut, so it cannot spill into the next packet.
        if (length > kPacketStride) length = kPacketStride;
        dst[0] = p.headerLength;
        dst[1] = p.headerInfo;
        platform::uvc::WriteLe32(dst + platform::uvc::kPresentationTimeOffset, p.pts);
        if (length > header) std::memcpy(dst + header, p.payload.data(), length - header);
        // An override of 0 or more changes the table entry alone; the bytes in the slot stay as
        // laid out, which lets a test state a length that differs from them.
        uint32_t entry = p.lengthOverride >= 0 ? static_cast<uint32_t>(p.lengthOverride) : length;
        platform::uvc::WriteLe16(half + kLengthTableOffset + 2 * slot,
                                 static_cast<uint16_t>(entry));
    }
    return halves;
}

std::vector<TestPacket> PacketizeFrames(const std::vector<std::vector<uint8_t>>& frames,
                                        uint32_t firstPts, uint32_t maxPayload) {
    if (maxPayload == 0) maxPayload = kPacketStride - platform::uvc::kPayloadHeaderLength;
    std::vector<TestPacket> packets;
    for (size_t f = 0; f < frames.size(); ++f) {
        const auto& frame = frames[f];
        // The low bit alternates 0, 1, 0 from frame to frame, while the packets of one frame share
        // it. An empty frame yields no packet but still uses up its turn.
        uint8_t fid = static_cast<uint8_t>(f & 1);
        for (size_t off = 0; off < frame.size(); off += maxPayload) {
            size_t n = std::min<size_t>(maxPayload, frame.size() - off);
            TestPacket p;
            // The time depends on the frame, not the packet: with firstPts 1000, frame 2 gets 1000
            // + 2 * 66667 = 134334.
            p.pts = firstPts + static_cast<uint32_t>(f) * 66667;
            // With maxPayload 1000, a frame of 2500 bytes becomes 1000, 1000 and 500, and the
            // third packet alone carries the end mark.
            bool last = off + n == frame.size();
            p.headerInfo = static_cast<uint8_t>(platform::uvc::kAcceptedInfo | fid |
                                                (last ? platform::uvc::kEOF : 0));
            p.payload.assign(frame.begin() + off, frame.begin() + off + n);
            packets.push_back(std::move(p));
        }
    }
    return packets;
}

HalfSource OnePacketPerHalf(HalfSource upstream) {
    struct Split {
        HalfSource upstream;
        Half half = Half(kHalfSize, 0);
        uint32_t next = N;  // the next packet of `half` to hand out
    };
    // Held through a shared pointer, so copies of the returned function continue from one common
    // position.
    auto split = std::make_shared<Split>();
    split->upstream = std::move(upstream);
    return [split](uint8_t* dst) {
        for (;;) {
            if (split->next == N) {
                if (!split->upstream(split->half.data())) return false;
                split->next = 0;
            }
            uint32_t i = split->next++;
            const uint8_t* e = split->half.data() + kLengthTableOffset + 2 * i;
            uint32_t entry = platform::uvc::ReadLe16(e);
            // A packet too short for a header gets no half of its own; the loop moves on to the
            // next.
            if (std::min<uint32_t>(entry, kPacketStride) < platform::uvc::kPayloadHeaderLength)
                continue;
            std::memset(dst, 0, kHalfSize);
            std::memcpy(dst, split->half.data() + platform::uvc::PacketOffset(i, kPacketStride),
                        kPacketStride);
            // The packet now sits in the first slot, so its length goes, unchanged, into the first
            // table entry.
            dst[kLengthTableOffset] = e[0];
            dst[kLengthTableOffset + 1] = e[1];
            return true;
        }
    };
}

std::vector<Half> OnePacketPerHalf(const std::vector<Half>& halves) {
    HalfSource split = OnePacketPerHalf(HalvesOf(&halves));
    std::vector<Half> out;
    Half one(kHalfSize, 0);
    while (split(one.data())) out.push_back(one);
    return out;
}

CaptureRun RunCapture(const std::vector<Half>& halves, Consumer consumer, uint32_t seed) {
    return RunCapture(HalvesOf(&halves), consumer, nullptr, seed);
}

CaptureRun RunCapture(HalfSource source, Consumer consumer, const FrameSink& sink, uint32_t seed) {
    CaptureRun run;
    ResetCaptureState();
    CreateStreamSemaphores();

    std::mutex m;
    std::condition_variable cv;
    uint32_t released = 0;
    uint32_t handed = 0;
    uint32_t taken = 0;
    // Read after the reset above, so that the first move of the cursor counts as a frame.
    FrameSlot* lastCursor = Ring.obtainCursor;
    std::atomic<bool> stop{false};

    auto onRelease = [&] {
        if (consumer == Consumer::None) return;
        // Two moves between calls count as one, so KeepsUp, which waits below for equal counts,
        // needs at most one frame finished per call.
        if (Ring.obtainCursor != lastCursor) {
            lastCursor = Ring.obtainCursor;
            ++handed;
        }
        std::unique_lock<std::mutex> lock(m);
        if (consumer == Consumer::KeepsUp) {
            cv.wait(lock, [&] { return released == handed; });
            return;
        }
        // The random consumer's thread may not have run yet on a busy
        // machine: the first two frames wait for it (a while at most), the
        // rest of the stream runs free.
        cv.wait_for(lock, std::chrono::milliseconds(500),
                    [&] { return taken >= std::min<uint32_t>(handed, 2); });
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    };
    platform::SetCameraFactory([&] {
        // The source is moved out, so the factory can supply the packets to one open only.
        return std::make_unique<ScriptedCamera>(std::move(source), onRelease, kEndOfCapture);
    });
    ULONG action = 0;
    APIRET rc = DosOpen("$CHICON$", &CameraHandle, &action, 0, 0, 0x0001, 0x0192, nullptr);
    if (rc != NO_ERROR) {
        run.rc = rc;
        return run;
    }

    std::thread consumerThread;
    bool writing = true;
    if (consumer != Consumer::None) {
        consumerThread = std::thread([&] {
            std::mt19937 rng(seed);
            for (;;) {
                FrameSlot* slot = nullptr;
                // The final post may wake this thread with no frame meant for it, hence the look
                // at stop before the slot is used.
                if (TakeFrame(&slot) != NO_ERROR || stop) return;
                if (sink) {
                    // Once the sink returns false it is not called again, but frames are still
                    // taken and released so that the stream can run to its end.
                    if (writing)
                        writing = sink(slot->start, static_cast<size_t>(slot->end - slot->start));
                } else {
                    std::vector<uint8_t> frame(slot->start, slot->end);
                    // The copy is compared with the slot after a pause of 0 to 999 microseconds; a
                    // difference means the slot was written while still held.
                    if (consumer == Consumer::RandomDelay) {
                        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1000));
                        if (!std::equal(frame.begin(), frame.end(), slot->start))
                            run.heldFrameChanged = true;
                    }
                    std::lock_guard<std::mutex> lock(m);
                    run.frames.push_back(std::move(frame));
                }
                // The slot goes back before the counts rise, so a waiting onRelease resumes only
                // when it is free again.
                ReleaseFrame();
                {
                    std::lock_guard<std::mutex> lock(m);
                    ++released;
                    ++taken;
                }
                cv.notify_all();
            }
        });
    }

    StartRequest();
    run.rc = StreamFrames();

    if (consumer == Consumer::None) {
        ULONG posted = 0;
        // With nobody taking frames, the posts pile up on the semaphore, and their number serves
        // as the count of frames handed over.
        DosResetEventSem(Ring.FrameReadySem, &posted);
        handed = posted;
    } else {
        // Set before the post, so the consumer woken by it finds stop already true.
        stop = true;
        DosPostEventSem(Ring.FrameReadySem);
        consumerThread.join();
        if (consumer == Consumer::RandomDelay) handed = taken;
    }
    run.handedOver = handed;
    // The camera's callback refers to locals of this function, so the device is closed before they
    // go out of scope.
    DosClose(CameraHandle);
    platform::SetCameraFactory(nullptr);
    CloseStreamSemaphores();
    return run;
}

GLIMPY_END
