// The camera driver on a camera the kernel serves through V4L2
// (/dev/videoN, uvcvideo): the kernel negotiates with the camera, schedules
// its isochronous transfers and strips and checks the payload headers. This
// driver answers the program's requests as the program's own camera would
// (the probe and commit become the node's format and frame rate, SET_INTERFACE
// starts and ends the stream) and lays each frame the kernel hands it into
// the transfer halves as that camera would have sent it: UVC payload packets
// at the profile's packet stride.
#pragma once
#include <memory>
#include <string>

#include "platform/camera_device.h"

namespace platform {

struct V4l2OpenResult {
    std::unique_ptr<CameraDevice> device;  // null when the node cannot serve
    std::string label;                     // "/dev/video0, Integrated Camera (usb-0000:00:14.0-7)"
    std::string why;                       // why not
    bool metadata = false;                 // a metadata node: not a camera of its own
};

// Opens the node for the current profile: a video capture node with
// streaming I/O that offers Motion-JPEG at the profile's size, whose stream
// no other program holds.
V4l2OpenResult OpenV4l2Camera(const std::string& path);

}  // namespace platform
