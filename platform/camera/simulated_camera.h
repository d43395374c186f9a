// A UVC 1.0 camera simulated in-process behind the driver calls: the
// control requests of configuration, probe and commit, the alternate
// settings of video streaming interface 1, and an isochronous Motion-JPEG
// stream paced in real time (or faster) into the two transfer halves.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/camera/sim_settings.h"
#include "platform/camera_device.h"

namespace platform {

std::unique_ptr<CameraDevice> MakeSimulatedCamera(const SimulatedCameraSettings& settings);

// The camera's frame sizes by UVC frame index (1 to 7), as the profile
// table numbers them.
bool SimulatedFrameSize(uint8_t frameIndex, int* width, int* height);

// Bytes as the trace writes them: upper-case hexadecimal pairs, one blank
// apart.
std::string TraceHex(const uint8_t* p, size_t n);

}  // namespace platform
