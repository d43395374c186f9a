// The capture profile the camera driver serves, as the executable (or a tool)
// tells it before the camera is opened.
#pragma once
#include <cstdint>

namespace platform {

// The capture profile the driver serves: the program's frame size and
// packet stride. A size of 0 means unknown; the probe then tells it.
struct CameraProfile {
    uint16_t width = 0, height = 0;
    uint32_t stride = 0;
};
void SetCameraProfile(uint16_t width, uint16_t height, uint16_t wMaxPacketSize);
CameraProfile CurrentCameraProfile();

}  // namespace platform
