#include "platform/camera/frame_packetiser.h"

#include <algorithm>
#include <cstring>

#include "platform/control_program.h"
#include "platform/uvc_payload.h"

namespace platform {

namespace {

// A half the program still holds is waited for as long as the camera's
// packets for it would take on the bus: one a microframe.
constexpr auto kMicroframe = std::chrono::microseconds(125);

// The host's monotonic clock in 48 MHz ticks, the payload header's clock
// rate.
uint32_t Ticks48(FramePacketiser::Clock::time_point t) {
    return static_cast<uint32_t>(
        uint64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count()) *
        48 / 1000);
}

}  // namespace

void FramePacketiser::Start(HEV isoDoneSem, uint8_t* transfer, uint32_t stride, uint32_t packets) {
    hev_ = isoDoneSem;
    transfer_ = transfer;
    stride_ = stride;
    packets_ = packets;
    halves_.Start();
}

void FramePacketiser::LayOut(const uint8_t* frame, uint32_t size, uint32_t pts, bool damaged,
                             Clock::time_point taken, const std::atomic<bool>& stop) {
    const uint32_t payload = stride_ - uvc::kPayloadHeaderLength;
    const uint32_t scr = Ticks48(taken);
    const uint16_t sof = static_cast<uint16_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(taken.time_since_epoch()).count() &
        0x7FF);
    fid_ ^= uvc::kFID;
    uint32_t offset = 0;
    while (offset < size && !stop) {
        int half = 0;
        const bool free = halves_.NextFree(&half) ||
                          halves_.WaitNextFree(&half, Clock::now() + kMicroframe * packets_);
        uint8_t* h = transfer_ + size_t(half) * glimpy::kHalfBytes;
        uint8_t* table = h + uvc::LengthTableOffset(packets_);
        for (uint32_t i = 0; i < packets_; ++i) {
            const uint32_t n = offset < size ? std::min(payload, size - offset) : 0;
            offset += n;
            if (!free) continue;  // lost, as on the bus
            if (n == 0) {
                uvc::WriteLe16(table + 2 * i, 0);
                continue;
            }
            uint8_t* p = h + uvc::PacketOffset(i, stride_);
            p[0] = static_cast<uint8_t>(uvc::kPayloadHeaderLength);
            p[1] =
                static_cast<uint8_t>(uvc::kEOH | uvc::kSCR | uvc::kPTS | fid_ |
                                     (offset == size ? uvc::kEOF : 0) | (damaged ? uvc::kERR : 0));
            uvc::WriteLe32(p + uvc::kPresentationTimeOffset, pts);
            uvc::WriteLe32(p + uvc::kSourceClockOffset, scr);
            uvc::WriteLe16(p + uvc::kSourceClockOffset + 4, sof);
            std::memcpy(p + uvc::kPayloadHeaderLength, frame + offset - n, n);
            uvc::WriteLe16(table + 2 * i, static_cast<uint16_t>(uvc::kPayloadHeaderLength + n));
        }
        if (!free) {
            ++halvesLost_;
            continue;
        }
        ++halvesFilled_;
        halves_.HandOver();
        DosPostEventSem(hev_);
    }
}

}  // namespace platform
