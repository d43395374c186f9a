// Which camera DosOpen("$CHICON$") opens, by GLIMPY_CAMERA: "auto" (the
// default: the first V4L2 node that serves the profile, else the first
// attached UVC camera no kernel driver holds; the simulated camera only when
// no camera is attached at all, none when one is but cannot be used),
// "v4l2" (such a node or none), "v4l2:/dev/videoN", "usb" (a UVC camera
// through libusb, detached from its kernel driver, or none), "usb:VID:PID",
// "usb:BUS-ADDR", "sim" or "none". One line on standard error tells which
// device is in use and why.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/camera_device.h"

namespace platform {

struct CameraRequest {
    enum Kind { kAuto, kV4l2, kUsb, kSim, kNone, kInvalid } kind = kAuto;
    std::string node;  // v4l2:NODE
    bool byId = false, byAddress = false;
    unsigned vendor = 0, product = 0, bus = 0, address = 0;
    std::string text;  // the setting as given
    // auto, when no camera is attached at all: the simulated camera, or
    // (false) none, for a caller that waits for a camera to come back.
    bool simulatedWhenNone = true;
};
CameraRequest ParseCameraRequest(const char* text);

// What a request chose: the device (null: none is opened, and the open
// fails), the camera as the lines name it, and the lines that say which
// camera is in use and why, or why none is ("camera: ...", each to be said
// after "glimpy: ").
struct CameraChoice {
    std::unique_ptr<CameraDevice> device;
    std::string camera;  // "/dev/video0, Integrated Camera (usb-...)"; empty when none
    std::vector<std::string> lines;
};
CameraChoice ChooseCamera(const CameraRequest& request);

// The device for a request, its lines said.
std::unique_ptr<CameraDevice> SelectCamera(const CameraRequest& request);

// What the default device's open (DosOpen of "$CHICON$") chose. With
// KeepCameraChoice(true) the open keeps its choice's camera and lines for
// TakeCameraChoice instead of saying the lines: for a caller that opens the
// camera again and again and says a choice once, not at every open.
struct CameraChoiceReport {
    std::string camera;
    std::vector<std::string> lines;
};
void KeepCameraChoice(bool on);
CameraChoiceReport TakeCameraChoice();
// With false, the default device's open under auto takes the simulated
// camera no more when no camera is attached, and fails until one is: for a
// caller that opens again a camera that went (serve), so that the camera is
// taken back when it comes back rather than hidden behind the test scene.
void AutoTakesSimulatedCamera(bool on);

}  // namespace platform
