// Every camera attached, walked once, in the order GLIMPY_CAMERA=auto tries
// them: the nodes of the kernel's video driver in number order, then the
// USB devices libusb lists. Each candidate carries its label, what it is
// and offers, and what keeps it from the current profile; the camera
// choice (ChooseCamera), the profiles a launcher is offered
// (ServedProfiles) and glimpy-tool cameras filter this one listing, so that
// they agree by construction. Looking closes everything it opens and claims
// nothing; a choice then opens its candidate again.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "platform/camera/usb_devices.h"
#include "platform/camera/uvc_descriptors.h"
#include "platform/camera/v4l2_nodes.h"

struct libusb_device;

namespace platform {

// One flag per row of glimpy::kProfileRows.
using ProfileSet = std::array<bool, 7>;

struct CameraCandidate {
    enum class Kind { kV4l2, kUsb } kind = Kind::kV4l2;
    std::string device;             // "/dev/video0", "046d:0825 on bus 1 address 9"
    std::string label;              // as the camera line names it
    std::string camera;             // its own name ("Integrated Camera (usb-...)"), "" when unknown
    bool camerasOwn = false;        // a camera of its own: not a metadata node, a codec, a keyboard
    uvc::CameraDescription frames;  // its Motion-JPEG format and frames, when read
    bool described = false;         // frames read
    ProfileSet profiles{};          // the profiles those frames allow
    std::string unopened;           // why it cannot be opened or used at all; "" when it can
    std::string why;                // what keeps it from the current profile; "" when it serves it
    bool metadata = false;          // V4L2: the metadata node beside a camera
    // USB only.
    libusb_device* usb = nullptr;  // valid while the listing lives
    uvc::ParseResult parse = uvc::ParseResult::kOk;
    unsigned bus = 0, address = 0;
    uint16_t vendor = 0, product = 0;
    bool hasNode = false;       // a V4L2 node of the listing belongs to it
    bool heldByKernel = false;  // the kernel's video driver holds its streaming interface
};

class CameraListing {
  public:
    struct Walk {
        bool nodes = true;
        std::string node;  // only this node ("v4l2:NODE")
        bool usb = true;
    };
    explicit CameraListing(const Walk& walk);
    CameraListing(const CameraListing&) = delete;
    CameraListing& operator=(const CameraListing&) = delete;
    ~CameraListing();

    const std::vector<CameraCandidate>& Candidates() const { return candidates_; }
    // Whether libusb could be asked at all.
    bool UsbInReach() const { return context_ != nullptr; }
    const UsbContext& Context() const { return context_; }
    // Whether any camera of its own is attached (a node that could not be
    // looked at counts as one).
    bool AnyCamera() const;

  private:
    void WalkNodes(const Walk& walk);
    void WalkUsb();
    std::vector<CameraCandidate> candidates_;
    UsbContext context_;
    libusb_device** list_ = nullptr;
    long listed_ = -1;
};

// The profiles a UVC camera's descriptors allow (uvc::WhyNotServed).
ProfileSet ProfilesServedBy(const uvc::CameraDescription& camera);
// The profiles a V4L2 node's Motion-JPEG frames allow (uvc::WhyNoFrame: the
// kernel's driver chooses the bandwidth).
ProfileSet ProfilesServedByNode(const uvc::CameraDescription& node);

}  // namespace platform
