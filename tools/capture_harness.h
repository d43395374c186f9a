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
    uint8_t headerLength = uvc::kPayloadHeaderLength;
    uint8_t headerInfo = uvc::kAcceptedInfo;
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

enum class Consumer {
    KeepsUp,      // every completed frame is handed over and taken
    None,         // nobody ever takes a frame
    RandomDelay,  // takes frames with random pauses; the producer never waits
};

struct CaptureRun {
    APIRET rc = 0;                                // what the loop returned
    std::vector<std::vector<uint8_t>> frames;     // frames taken, in order
    uint32_t handedOver = 0;                      // hand-overs the ring made
    bool heldFrameChanged = false;                // a held slot was written
};

CaptureRun RunCapture(const std::vector<Half>& halves, Consumer consumer, uint32_t seed = 1);

GLIMPY_END
