// A camera driver that plays prepared transfer halves, for the replay tool,
// the tests and the benchmarks. Halves are filled in the driver's order
// (0, 1, 0, 1, ...), one post of the completion semaphore per refilled half.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/camera_device.h"

namespace glimpy {

using Half = std::vector<uint8_t>;  // 0x7FFF bytes, as the driver fills one

// Fills the 0x7FFF bytes at dst with the next half of a capture; false when
// the capture has no more halves. Called on the streaming thread, one half
// ahead of the walk, so a capture need never be held whole.
using HalfSource = std::function<bool(uint8_t* dst)>;

// The halves of a vector, in order; the vector must outlive the source.
HalfSource HalvesOf(const std::vector<Half>* halves);

class ScriptedCamera : public platform::CameraDevice {
  public:
    // endCode: what the release request returns once every half was walked.
    ScriptedCamera(const std::vector<Half>* halves, std::function<void()> onRelease,
                   APIRET endCode);
    ScriptedCamera(HalfSource source, std::function<void()> onRelease, APIRET endCode);
    APIRET Control(uint8_t* packet, ULONG length) override;
    APIRET Start(const uint8_t* parm, ULONG parmLength, uint8_t* transfer,
                 ULONG transferLength) override;
    APIRET Stop() override { return NO_ERROR; }
    APIRET Release() override;

  private:
    void Fill(int half);
    HalfSource source_;
    std::function<void()> onRelease_;
    APIRET endCode_;
    HEV hev_ = 0;
    uint8_t* transfer_ = nullptr;
    size_t released_ = 0;
    size_t filled_ = 0;       // halves the source gave so far
    bool exhausted_ = false;  // the source has no more
};

}  // namespace glimpy
