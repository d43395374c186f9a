// Which camera DosOpen("$CHICON$") opens, by GLIMPY_CAMERA: "auto" (the
// default: the first attached UVC camera that serves the profile, else the
// simulated camera), "usb" (such a camera or none), "usb:VID:PID",
// "usb:BUS-ADDR", "sim" or "none". One line on standard error tells which
// device is in use and why.
#pragma once
#include <memory>
#include <string>

#include "platform/camera_device.h"

namespace platform {

struct CameraRequest {
    enum Kind { kAuto, kUsb, kSim, kNone, kInvalid } kind = kAuto;
    bool byId = false, byAddress = false;
    unsigned vendor = 0, product = 0, bus = 0, address = 0;
};
CameraRequest ParseCameraRequest(const char* text);

// The device for a request, or null (the open fails).
std::unique_ptr<CameraDevice> SelectCamera(const CameraRequest& request);

}  // namespace platform
