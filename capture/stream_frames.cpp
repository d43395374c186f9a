#include "capture/stream_frames.h"

#include <cstring>

#include "capture/driver_interface.h"
#include "capture/frame_ring.h"

GLIMPY_BEGIN

namespace {
uint8_t* currentHalf = TransferBuffer;
uint32_t halvesReady = 2;
uint32_t lastPresentationTime = 0;

inline uint16_t LengthEntry(const uint8_t* half, uint32_t i) {
    const uint8_t* e = half + kLengthTableOffset + 2 * i;
    return static_cast<uint16_t>(e[0] | (e[1] << 8));
}

inline uint32_t ReadLe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // the program runs on little-endian machines only
}
}  // namespace

void ResetStreamState() {
    currentHalf = TransferBuffer;
    halvesReady = 2;
    lastPresentationTime = 0;
}

APIRET StreamFrames() {
    uint8_t* writePosition = Ring.obtainCursor->start;
    uint8_t* slotLimit = writePosition + kFrameSlotSize;
    for (;;) {
        uint8_t* half = currentHalf;
        for (uint32_t i = 0; i < N; ++i) {
            uint32_t L = LengthEntry(half, i);
            // An entry beyond the driver contract is held to the packet's place.
            if (L > kPacketStride) L = kPacketStride;
            if (L < 12) continue;
            const uint8_t* packet = half + i * kPacketStride;
            if (packet[0] != 12) continue;
            if ((packet[1] & 0xFC) != 0x8C) continue;
            uint32_t pts = ReadLe32(packet + 2);
            uint8_t* slotStart = Ring.obtainCursor->start;
            if (pts != lastPresentationTime) {
                lastPresentationTime = pts;
                writePosition = slotStart;
            }
            uint32_t payload = L - 12;
            if (payload > static_cast<uint32_t>(slotLimit - writePosition)) writePosition = slotStart;
            std::memcpy(writePosition, packet + 12, payload);
            writePosition += payload;
            if (writePosition - slotStart >= 2 && writePosition[-2] == 0xFF &&
                writePosition[-1] == 0xD9) {
                APIRET rc = CompleteFrame(writePosition, &writePosition, &slotLimit);
                if (rc != NO_ERROR) return rc;
            }
        }
        uint8_t* table = half + kLengthTableOffset;
        for (uint32_t i = 0; i < N; ++i) {
            table[2 * i] = static_cast<uint8_t>(kPacketStride & 0xFF);
            table[2 * i + 1] = static_cast<uint8_t>(kPacketStride >> 8);
        }
        APIRET rc = ReleaseRequest();
        if (rc != NO_ERROR) return rc;
        currentHalf = (currentHalf == TransferBuffer) ? TransferBuffer + kHalfSize : TransferBuffer;
        halvesReady -= 1;
        if (halvesReady == 0) {
            rc = DosWaitEventSem(IsoDoneSem(), SEM_INDEFINITE_WAIT);
            if (rc != NO_ERROR) return rc;
            ULONG posted = 0;
            rc = DosResetEventSem(IsoDoneSem(), &posted);
            if (rc != NO_ERROR) return rc;
            halvesReady += posted;
        }
    }
}

GLIMPY_END
