// What every camera driver reads of the start request and keeps of the two
// transfer halves: the start request's parameter packet by field, and who
// holds each half. The program holds a half from the post of IsoDoneSem that
// hands it over until its release request; the driver fills only a half it
// holds, always in the order 0, 1, 0, 1. The back ends take both from here,
// so the packet's layout and the account of the halves are written once.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/camera_device.h"
#include "platform/os2_types.h"
#include "platform/uvc_payload.h"

namespace platform::uvc {

// The start request's parameter packet, little-endian, kStartPacketSize
// bytes (platform/camera_device.h).
struct StartPacket {
    HEV isoDoneSem = 0;           // offset 0
    uint8_t endpoint = 0;         // 4: the isochronous IN endpoint, 0x82
    uint8_t alternate = 0;        // 5: bAlternateSetting
    uint16_t wMaxPacketSize = 0;  // 6
    uint16_t halfBytes = 0;       // 8: 0x7FFF
    uint16_t halves = 0;          // 10: 2
    uint16_t packets = 0;         // 12: N, packets per half
};

inline StartPacket ReadStartPacket(const uint8_t* p) {
    StartPacket s;
    s.isoDoneSem = ReadLe32(p);
    s.endpoint = p[4];
    s.alternate = p[5];
    s.wMaxPacketSize = ReadLe16(p + 6);
    s.halfBytes = ReadLe16(p + 8);
    s.halves = ReadLe16(p + 10);
    s.packets = ReadLe16(p + 12);
    return s;
}

// Whether the packet describes the transfer buffer's two halves of
// glimpy::kHalfBytes, with packets at `stride` that leave room for the length table.
inline bool DescribesTransferHalves(const StartPacket& s, uint32_t stride) {
    return s.endpoint == 0x82 && s.halfBytes == glimpy::kHalfBytes && s.halves == 2 &&
           s.packets > 0 && stride > 0 &&
           uint32_t(s.packets) * stride + 2u * s.packets + 4 <= glimpy::kHalfBytes;
}

// The start request as every driver checks it first: its parameter
// packet of kStartPacketSize bytes and the transfer buffer of
// kTransferBufferSize (ERROR_INVALID_PARAMETER otherwise), the packet read,
// and whether it describes the transfer buffer's two halves at the packet
// stride of its wMaxPacketSize.
struct StartRequest {
    StartPacket packet;
    uint32_t stride = 0;
    bool describesHalves = false;
};
inline APIRET ReadStartRequest(const uint8_t* parm, ULONG parmLength, const uint8_t* transfer,
                               ULONG transferLength, StartRequest* r) {
    if (!parm || parmLength != platform::kStartPacketSize || !transfer ||
        transferLength != platform::kTransferBufferSize)
        return ERROR_INVALID_PARAMETER;
    r->packet = ReadStartPacket(parm);
    r->stride = glimpy::PacketStrideOf(r->packet.wMaxPacketSize);
    r->describesHalves = DescribesTransferHalves(r->packet, r->stride);
    return NO_ERROR;
}

// Whether a start that describes the halves asks for the alternate setting
// the program set with SET_INTERFACE (0: none set), at that setting's
// wMaxPacketSize: the drivers that serve only the program's own camera's
// settings (the simulated camera, V4L2) stream only then.
inline bool StartsTheSetAlternate(const StartRequest& r, uint8_t alternate) {
    return r.describesHalves && alternate != 0 && r.packet.alternate == alternate &&
           r.packet.wMaxPacketSize == glimpy::AlternatePacketSize(alternate);
}

// Who holds each half. Safe to call from the program's threads and the
// driver's at once.
class HalfOwnership {
  public:
    using Clock = std::chrono::steady_clock;

    // As the start request returns: both halves count as filled, so both are
    // the program's; half 0 is filled next.
    void Start() {
        std::lock_guard<std::mutex> lock(m_);
        programOwns_[0] = programOwns_[1] = true;
        nextFill_ = nextRelease_ = 0;
        streaming_ = true;
    }
    // The stream has ended: release requests are refused until the next
    // start, and a driver waiting for a half stops waiting.
    void End() {
        {
            std::lock_guard<std::mutex> lock(m_);
            streaming_ = false;
        }
        released_.notify_all();
    }

    // Driver: the half to fill next, and whether the program has handed it
    // back.
    bool NextFree(int* half) {
        std::lock_guard<std::mutex> lock(m_);
        *half = nextFill_;
        return !programOwns_[nextFill_];
    }
    // Driver: the same, waiting until the half is handed back, the deadline
    // passes or the stream ends.
    bool WaitNextFree(int* half, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_);
        released_.wait_until(lock, deadline,
                             [&] { return !programOwns_[nextFill_] || !streaming_; });
        *half = nextFill_;
        return !programOwns_[nextFill_] && streaming_;
    }
    // Driver: the half just filled is the program's now (post IsoDoneSem
    // after this); the other half is filled next.
    void HandOver() {
        std::lock_guard<std::mutex> lock(m_);
        programOwns_[nextFill_] = true;
        nextFill_ ^= 1;
    }

    // Program, the release request: the half it walked is the driver's
    // again. False when no stream runs.
    bool Release() {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!streaming_) return false;
            programOwns_[nextRelease_] = false;
            nextRelease_ ^= 1;
        }
        released_.notify_all();
        return true;
    }
    bool Streaming() {
        std::lock_guard<std::mutex> lock(m_);
        return streaming_;
    }

  private:
    std::mutex m_;
    std::condition_variable released_;
    bool programOwns_[2] = {true, true};
    int nextFill_ = 0, nextRelease_ = 0;
    bool streaming_ = false;
};

}  // namespace platform::uvc
