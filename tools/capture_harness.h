// Runs the program's own streaming loop and frame ring over prepared
// transfer halves, with a chosen consumer. Built per capture profile.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/uvc_payload.h"
#include "profile/capture_profile.h"
#include "tools/scripted_camera.h"

GLIMPY_BEGIN

inline constexpr APIRET kEndOfCapture = 0xE0F;  // release code after the last half

struct TestPacket {
    uint8_t headerLength = platform::uvc::kPayloadHeaderLength;
    uint8_t headerInfo = platform::uvc::kAcceptedInfo;
    uint32_t pts = 0;
    std::vector<uint8_t> payload;
    int32_t lengthOverride = -1;  // a length entry other than 12 + payload
};

// Lays packets out in halves exactly as the driver fills them.
std::vector<Half> LayOutPackets(const std::vector<TestPacket>& packets);

// Cuts frames into packets of the largest payload, one presentation time per
// frame (starting at firstPts), FID toggled per frame and EOF on the last.
std::vector<TestPacket> PacketizeFrames(const std::vector<std::vector<uint8_t>>& frames,
                                        uint32_t firstPts = 1000, uint32_t maxPayload = 0);

// Splits every half into halves of one packet each: the loop sees the same
// packets in the same order, and a consumer that drains the ring at every
// release never lets a frame drop.
std::vector<Half> OnePacketPerHalf(const std::vector<Half>& halves);
// The same split as a source: one half of the upstream source is held at a
// time, whatever the length of the capture.
HalfSource OnePacketPerHalf(HalfSource upstream);

enum class Consumer {
    KeepsUp,      // every completed frame is handed over and taken
    None,         // nobody ever takes a frame
    RandomDelay,  // takes frames with random pauses; once it has taken two, the producer never
                  // waits
};

struct CaptureRun {
    APIRET rc = 0;                             // what the loop returned
    std::vector<std::vector<uint8_t>> frames;  // frames taken, in order
    uint32_t handedOver = 0;                   // hand-overs the ring made
    bool heldFrameChanged = false;             // a held slot was written
};

CaptureRun RunCapture(const std::vector<Half>& halves, Consumer consumer, uint32_t seed = 1);

// Takes each frame while the consumer holds its slot; false stops the
// writing (the consumer still takes and releases every frame).
using FrameSink = std::function<bool(const uint8_t* frame, size_t size)>;
// Plays the source's halves; every frame taken goes to the sink and none is
// kept, so that memory stays that of the ring and one half. run.frames
// stays empty.
CaptureRun RunCapture(HalfSource source, Consumer consumer, const FrameSink& sink,
                      uint32_t seed = 1);

GLIMPY_END
