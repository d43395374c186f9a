// The kernel's video nodes as the V4L2 back end finds them: the nodes of
// /sys/class/video4linux in number order, what a node can do (a capture
// node with streaming I/O, or another kind), its Motion-JPEG frame sizes and
// intervals read into the same description a USB camera's descriptors give,
// the USB device above it, and errno as the program's return codes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/camera/uvc_descriptors.h"
#include "platform/os2_types.h"

namespace platform {

// The /dev nodes of the video4linux class, "/dev/video0" first.
std::vector<std::string> V4l2NodePaths();

// The USB device a node belongs to, from sysfs (false when it is on no USB
// device, or sysfs does not say).
struct UsbPlace {
    unsigned bus = 0, address = 0;
    uint16_t vendor = 0, product = 0;
};
bool UsbPlaceOfNode(const std::string& path, UsbPlace* place);

// The node's index among its device's nodes, from sysfs: the kernel's
// video driver gives its metadata node 1 beside the capture node's 0 (-1
// when sysfs does not say).
int V4l2NodeIndex(const std::string& path);

// An ioctl, asked again when a signal interrupted it.
int Xioctl(int fd, unsigned long request, void* arg);

// What a node is, read from an open descriptor.
struct V4l2Node {
    std::string path;
    std::string card;               // the driver's name for the camera
    std::string bus;                // "usb-0000:00:14.0-7"
    std::string driver;             // "uvcvideo"
    bool capture = false;           // video capture (single-planar) with streaming I/O
    bool metadata = false;          // a metadata node, as uvcvideo adds beside each camera
    uvc::CameraDescription frames;  // its Motion-JPEG format and frames only
    // The time per frame of each interval as the driver gave it, in seconds
    // (numerator over denominator), beside frames.formats[0].frames[i].
    struct Fraction {
        uint32_t numerator = 0, denominator = 0;
    };
    Fraction fractions[uvc::kMaxFrames][uvc::kMaxIntervals] = {};
};

// Reads the capabilities and, of a capture node, the Motion-JPEG frames.
// Returns 0, or the errno of the ioctl that failed.
int DescribeV4l2Node(int fd, const std::string& path, V4l2Node* node);

// Whether another program holds the node's stream: a request for no buffers
// is refused with EBUSY then, and changes nothing otherwise. Returns 0 or the
// errno.
int V4l2StreamHeldElsewhere(int fd);

// An open node as the V4L2 driver judges it for the current profile: what
// it is, why it cannot be used at all (it cannot be described, or another
// program holds its stream), and why it cannot serve the profile; each ""
// when nothing keeps it. The camera listing and the driver's open both take
// their verdict from here.
struct V4l2Verdict {
    V4l2Node node;
    bool described = false;
    int error = 0;  // the errno behind `unusable`
    std::string unusable;
    std::string why;  // unusable, or what keeps it from the profile
};
V4l2Verdict JudgeV4l2Node(int fd, const std::string& path);

// "/dev/video0, Integrated Camera (usb-0000:00:14.0-7)".
std::string V4l2NodeLabel(const V4l2Node& node);

// Why a node cannot be used, for an errno of its open or of a request:
// "no permission: see README", "in use by another program", ...
std::string V4l2Refusal(int err);

// errno by name as the program's return codes: a vanished device is
// ERROR_NOT_READY, as for the libusb back end.
APIRET FromErrno(int err);

// Time per frame in 100 ns units and back.
uint32_t IntervalOf(uint32_t numerator, uint32_t denominator);

}  // namespace platform
