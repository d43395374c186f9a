// GLIMPY_CONTROLS="brightness=140,white_balance_automatic=0": the camera's
// controls set once its stream runs, for every program that opens the
// camera (the viewer above all, whose program takes no options). The
// device the camera choice made is wrapped: after its first start request
// that succeeds, the settings are checked against the camera's controls
// and set, and one line says what was set or why nothing was; the program
// goes on either way.
#pragma once
#include <memory>

#include "platform/camera_device.h"

namespace platform {

// The device as it is when GLIMPY_CONTROLS is empty or unset; otherwise
// wrapped to set the controls it names.
std::unique_ptr<CameraDevice> WithControlsSetting(std::unique_ptr<CameraDevice> device);

}  // namespace platform
