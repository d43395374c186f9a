// A whole frame laid into the transfer halves as the program's camera sends
// it, for a driver that receives whole frames (V4L2): 12-byte payload
// headers (EOH, SCR and PTS set, FID toggled per frame, EOF on the frame's
// last packet, the error bit on every packet of a damaged frame) at the
// packet stride of the start request, a half at a time, the rest of the
// frame's last half empty; the header is made once for the frame and each
// byte of the frame copied once, into its packet. A half the program still
// holds when its turn comes is waited for as long as the camera's packets
// for it would take on the bus; then they are lost, as on the bus. Filled
// halves are posted when the next one is not free or the frame is laid
// out, so that the program takes two at one wake-up. The source clock is
// the host's when the frame was taken.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/os2_types.h"
#include "platform/transfer_halves.h"

namespace platform {

class FramePacketiser {
  public:
    using Clock = std::chrono::steady_clock;

    // As the start request returns: the halves it describes, both the
    // program's, and the semaphore each filled half is posted on.
    void Start(HEV isoDoneSem, uint8_t* transfer, uint32_t stride, uint32_t packets);
    // The stream has ended: the halves are the driver's no more.
    void End() { halves_.End(); }
    // The program's release request.
    bool Release() { return halves_.Release(); }

    // One frame, `pts` its presentation time (a new one for each frame: the
    // program starts a frame when it changes); laying it out stops early
    // when `stop` is set.
    void LayOut(const uint8_t* frame, uint32_t size, uint32_t pts, bool damaged,
                Clock::time_point taken, const std::atomic<bool>& stop);

    uint64_t HalvesFilled() const { return halvesFilled_; }
    uint64_t HalvesLost() const { return halvesLost_; }

  private:
    void Fill(uint8_t* half, const uint8_t* header, const uint8_t* bytes, uint32_t n, bool last);
    void Post(uint32_t halves);

    uvc::HalfOwnership halves_;
    HEV hev_ = 0;
    uint8_t* transfer_ = nullptr;
    uint32_t stride_ = 0, packets_ = 0;
    uint8_t fid_ = 0;  // the stream thread's, as the rest below
    uint64_t halvesFilled_ = 0, halvesLost_ = 0;
};

}  // namespace platform
