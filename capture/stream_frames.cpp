#include "capture/stream_frames.h"

#include <cstring>

#include "capture/driver_interface.h"
#include "capture/frame_ring.h"
#include "platform/uvc_payload.h"

GLIMPY_BEGIN

namespace {
uint8_t* currentHalf = TransferBuffer;
uint32_t halvesReady = 2;
uint32_t lastPresentationTime = 0;

// Where the frame being gathered stands: the next byte's place and the end
// of its slot.
struct Gathering {
    uint8_t* writePosition;
    uint8_t* slotLimit;
};

// One packet of a half: its payload goes behind the bytes gathered so far.
// A new presentation time starts a new frame; a payload that does not fit
// the slot starts it over. Bytes ending FF D9 complete the frame.
inline APIRET TakePacket(const uint8_t* half, uint32_t i, Gathering& g) {
    uint32_t L = platform::uvc::ReadLe16(half + kLengthTableOffset + 2 * i);
    // An entry beyond the driver contract is held to the packet's place.
    if (L > kPacketStride) L = kPacketStride;
    if (L < platform::uvc::kPayloadHeaderLength) return NO_ERROR;
    const uint8_t* packet = half + platform::uvc::PacketOffset(i, kPacketStride);
    if (packet[0] != platform::uvc::kPayloadHeaderLength) return NO_ERROR;
    if ((packet[1] & platform::uvc::kAcceptMask) != platform::uvc::kAcceptedInfo) return NO_ERROR;
    uint32_t pts = platform::uvc::ReadLe32(packet + platform::uvc::kPresentationTimeOffset);
    uint8_t* slotStart = Ring.obtainCursor->start;
    if (pts != lastPresentationTime) {
        lastPresentationTime = pts;
        g.writePosition = slotStart;
    }
    uint32_t payload = L - platform::uvc::kPayloadHeaderLength;
    if (payload > static_cast<uint32_t>(g.slotLimit - g.writePosition)) g.writePosition = slotStart;
    std::memcpy(g.writePosition, packet + platform::uvc::kPayloadHeaderLength, payload);
    g.writePosition += payload;
    if (g.writePosition - slotStart >= 2 && g.writePosition[-2] == 0xFF &&
        g.writePosition[-1] == 0xD9)
        return CompleteFrame(g.writePosition, &g.writePosition, &g.slotLimit);
    return NO_ERROR;
}

// Every entry of the walked half is preset to the packet stride, and the
// half goes back to the driver.
inline APIRET HandHalfBack(uint8_t* half) {
    uint8_t* table = half + kLengthTableOffset;
    for (uint32_t i = 0; i < N; ++i) platform::uvc::WriteLe16(table + 2 * i, kPacketStride);
    return ReleaseRequest();
}

// The next half in turn; when none is known to be filled, waits for the
// driver and counts the halves it filled meanwhile.
inline APIRET NextHalf() {
    currentHalf = (currentHalf == TransferBuffer) ? TransferBuffer + kHalfSize : TransferBuffer;
    halvesReady -= 1;
    if (halvesReady != 0) return NO_ERROR;
    APIRET rc = DosWaitEventSem(IsoDoneSem(), SEM_INDEFINITE_WAIT);
    if (rc != NO_ERROR) return rc;
    ULONG posted = 0;
    rc = DosResetEventSem(IsoDoneSem(), &posted);
    if (rc != NO_ERROR) return rc;
    halvesReady += posted;
    return NO_ERROR;
}
}  // namespace

void ResetStreamState() {
    currentHalf = TransferBuffer;
    halvesReady = 2;
    lastPresentationTime = 0;
}

APIRET StreamFrames() {
    Gathering g{Ring.obtainCursor->start, Ring.obtainCursor->start + kFrameSlotSize};
    for (;;) {
        uint8_t* half = currentHalf;
        for (uint32_t i = 0; i < N; ++i) {
            APIRET rc = TakePacket(half, i, g);
            if (rc != NO_ERROR) return rc;
        }
        APIRET rc = HandHalfBack(half);
        if (rc != NO_ERROR) return rc;
        rc = NextHalf();
        if (rc != NO_ERROR) return rc;
    }
}

GLIMPY_END
