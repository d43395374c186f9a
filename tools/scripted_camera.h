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

class ScriptedCamera : public platform::CameraDevice {
  public:
    // endCode: what the release request returns once every half was walked.
    ScriptedCamera(const std::vector<Half>* halves, std::function<void()> onRelease,
                   APIRET endCode);
    APIRET Control(uint8_t* packet, ULONG length) override;
    APIRET Start(const uint8_t* parm, ULONG parmLength, uint8_t* transfer,
                 ULONG transferLength) override;
    APIRET Stop() override { return NO_ERROR; }
    APIRET Release() override;

  private:
    void Fill(int half, size_t index);
    const std::vector<Half>* halves_;
    std::function<void()> onRelease_;
    APIRET endCode_;
    HEV hev_ = 0;
    uint8_t* transfer_ = nullptr;
    size_t released_ = 0;
};

}  // namespace glimpy
