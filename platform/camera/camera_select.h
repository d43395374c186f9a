// Which camera DosOpen("$CHICON$") opens, by GLIMPY_CAMERA: "auto" (the
// default: the first V4L2 node that serves the profile, else the first
// attached UVC camera no kernel driver holds, else the simulated camera),
// "v4l2" (such a node or none), "v4l2:/dev/videoN", "usb" (a UVC camera
// through libusb, detached from its kernel driver, or none), "usb:VID:PID",
// "usb:BUS-ADDR", "sim" or "none". One line on standard error tells which
// device is in use and why.
#pragma once
#include <memory>
#include <string>

#include "platform/camera_device.h"

namespace platform {

struct CameraRequest {
    enum Kind { kAuto, kV4l2, kUsb, kSim, kNone, kInvalid } kind = kAuto;
    std::string node;  // v4l2:NODE
    bool byId = false, byAddress = false;
    unsigned vendor = 0, product = 0, bus = 0, address = 0;
    std::string text;  // the setting as given
};
CameraRequest ParseCameraRequest(const char* text);

// The device for a request, or null (the open fails).
std::unique_ptr<CameraDevice> SelectCamera(const CameraRequest& request);

}  // namespace platform
