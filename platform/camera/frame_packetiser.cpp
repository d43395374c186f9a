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

// One half of the frame: `n` bytes from `bytes` in whole packets of the
// frame's header, the last one short; the packets after them empty. EOF on
// the last packet where it holds the frame's last byte.
void FramePacketiser::Fill(uint8_t* half, const uint8_t* header, const uint8_t* bytes, uint32_t n,
                           bool last) {
    const uint32_t payload = stride_ - uvc::kPayloadHeaderLength;
    uint8_t* table = half + uvc::LengthTableOffset(packets_);
    uint32_t i = 0;
    for (uint8_t* p = half; n > 0; ++i, p += stride_) {
        const uint32_t take = std::min(payload, n);
        std::memcpy(p, header, uvc::kPayloadHeaderLength);
        std::memcpy(p + uvc::kPayloadHeaderLength, bytes, take);
        uvc::WriteLe16(table + 2 * i, static_cast<uint16_t>(uvc::kPayloadHeaderLength + take));
        bytes += take;
        n -= take;
        if (n == 0 && last) p[1] |= uvc::kEOF;
    }
    for (; i < packets_; ++i) uvc::WriteLe16(table + 2 * i, 0);
}

void FramePacketiser::Post(uint32_t halves) {
    for (; halves > 0; --halves) DosPostEventSem(hev_);
}

void FramePacketiser::LayOut(const uint8_t* frame, uint32_t size, uint32_t pts, bool damaged,
                             Clock::time_point taken, const std::atomic<bool>& stop) {
    fid_ ^= uvc::kFID;
    // Every packet of the frame has its header; the last one says EOF too.
    uint8_t header[uvc::kPayloadHeaderLength];
    header[0] = static_cast<uint8_t>(uvc::kPayloadHeaderLength);
    header[1] =
        static_cast<uint8_t>(uvc::kEOH | uvc::kSCR | uvc::kPTS | fid_ | (damaged ? uvc::kERR : 0));
    uvc::WriteLe32(header + uvc::kPresentationTimeOffset, pts);
    uvc::WriteLe32(header + uvc::kSourceClockOffset, Ticks48(taken));
    uvc::WriteLe16(header + uvc::kSourceClockOffset + 4,
                   static_cast<uint16_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             taken.time_since_epoch())
                                             .count() &
                                         0x7FF));
    const uint32_t halfPayload = packets_ * (stride_ - uvc::kPayloadHeaderLength);
    uint32_t offset = 0, filled = 0;  // filled: halves handed over, not yet posted
    while (offset < size && !stop) {
        int half = 0;
        bool free = halves_.NextFree(&half);
        if (!free) {
            // The halves filled are posted before one the program holds is
            // waited for: it gives that one back only once it has them.
            Post(filled);
            filled = 0;
            free = halves_.WaitNextFree(&half, Clock::now() + kMicroframe * packets_);
        }
        const uint32_t n = std::min(halfPayload, size - offset);
        if (free) {
            Fill(transfer_ + size_t(half) * glimpy::kHalfBytes, header, frame + offset, n,
                 offset + n == size);
            ++halvesFilled_;
            halves_.HandOver();
            ++filled;
        } else {
            ++halvesLost_;  // its packets lost, as on the bus
        }
        offset += n;
    }
    // Posted together where both halves were free: the program takes them
    // at one wake-up.
    Post(filled);
}

}  // namespace platform
