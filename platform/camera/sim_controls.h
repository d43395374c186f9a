// The simulated camera's controls: brightness, contrast and saturation,
// applied to its test scene as it renders each picture, so that a setting
// shows in the frames it sends. Set from any thread; the scene reads them
// once a picture.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/camera_controls.h"

namespace platform {

class SimControls : public CameraControls {
  public:
    APIRET ReadControls(ControlTable* table) override;
    APIRET WriteControl(const ControlInfo& control, int32_t value, std::string* why) override;
    // The picture's red-green-blue pels changed as the controls say; at the
    // defaults, left as they are.
    void Adjust(uint8_t* rgb, int width, int height) const;

  private:
    std::atomic<int32_t> values_[3] = {128, 128, 128};  // brightness, contrast, saturation
};

}  // namespace platform
