/*
 * Builds one list of camera candidates: V4L2 nodes first, then the USB devices libusb reports. The
 * node walk has to run before the USB walk, because the latter searches the node candidates to
 * mark devices that already have a node. Whatever a walk opens it closes before the next
 * candidate, and a failure becomes text in that candidate instead of ending the walk. The two
 * profile functions at the end turn a frame description into one flag per profile row.
 */
#include "platform/camera/camera_list.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <cerrno>

#include "platform/camera/camera_profile.h"
#include "platform/camera/usb_camera.h"
#include "platform/camera/uvc_match.h"
#include "profile/profile_table.h"

namespace platform {

namespace {

// A parse that failed in some other way still counts when streaming or control was found, so
// AnyCamera reports a camera whose descriptors could not be fully read.
bool IsUvc(const uvc::CameraDescription& d, uvc::ParseResult r) {
    return r != uvc::ParseResult::kNotVideo && r != uvc::ParseResult::kNotConfiguration &&
           (d.hasStreaming || d.hasControl);
}

}  // namespace

CameraListing::CameraListing(const Walk& walk) {
    if (walk.nodes) WalkNodes(walk);
    if (walk.usb) WalkUsb();
}

CameraListing::~CameraListing() {
    // This runs before context_ is destroyed, so the list is freed while its context lives. The 1
    // also drops the list's reference on each device, which ends the use of the candidates' usb
    // pointers. A negative listed_ is the initial -1 or a libusb error, with nothing to free.
    if (listed_ >= 0) libusb_free_device_list(list_, 1);  // an empty list is allocated too
}

void CameraListing::WalkNodes(const Walk& walk) {
    const std::vector<std::string> paths =
        walk.node.empty() ? V4l2NodePaths() : std::vector<std::string>{walk.node};
    for (const std::string& path : paths) {
        CameraCandidate c;
        c.kind = CameraCandidate::Kind::kV4l2;
        c.device = c.label = path;
        UsbPlace place;
        // On failure bus stays 0, which WalkUsb takes as a node that matches no USB device.
        if (UsbPlaceOfNode(path, &place)) {
            c.bus = place.bus;
            c.address = place.address;
            c.vendor = place.vendor;
            c.product = place.product;
        }
        // The metadata node beside a camera, by its index, for one that
        // has gone before it could be asked what it is.
        const bool besideCamera = walk.node.empty() && V4l2NodeIndex(path) >= 1;
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            // A node there that cannot be looked at may be a camera.
            const int err = errno;
            const bool gone = err == ENOENT || err == ENODEV || err == ENXIO;
            c.metadata = gone && besideCamera;
            // Only a vanished path or a presumed metadata node is ruled out. With EACCES, for
            // example, gone is false, so camerasOwn is true and AnyCamera counts the node.
            c.camerasOwn = err != ENOENT && !c.metadata;
            c.unopened = c.why = V4l2Refusal(err);
            candidates_.push_back(std::move(c));
            continue;
        }
        const V4l2Verdict v = JudgeV4l2Node(fd, path);
        close(fd);
        // Narrower than v.described: a metadata node can be described yet not capture, and then
        // its frames and profiles stay empty.
        c.described = v.described && v.node.capture;
        c.metadata =
            v.described ? v.node.metadata : besideCamera && (v.error == ENODEV || v.error == ENXIO);
        c.camerasOwn = (!v.described || v.node.capture) && !c.metadata;
        c.unopened = v.unusable;
        c.why = v.why;
        if (v.described) {
            c.label = V4l2NodeLabel(v.node);
            c.camera = v.node.card;
            if (!v.node.bus.empty()) c.camera += " (" + v.node.bus + ")";
        }
        if (c.described) {
            c.frames = v.node.frames;
            c.profiles = ProfilesServedByNode(v.node.frames);
        }
        candidates_.push_back(std::move(c));
    }
}

void CameraListing::WalkUsb() {
    context_ = MakeUsbContext();
    if (!context_) return;
    // An error comes back negative, so the loop below runs zero times and the node candidates
    // stand alone.
    listed_ = libusb_get_device_list(context_.get(), &list_);
    const CameraProfile p = CurrentCameraProfile();
    for (long i = 0; i < listed_; ++i) {
        libusb_device* dev = list_[i];
        CameraCandidate c;
        c.kind = CameraCandidate::Kind::kUsb;
        c.usb = dev;
        c.device = c.label = UsbDeviceLabel(dev);
        libusb_device_descriptor dd{};
        libusb_get_device_descriptor(dev, &dd);
        c.vendor = dd.idVendor;
        c.product = dd.idProduct;
        c.bus = libusb_get_bus_number(dev);
        c.address = libusb_get_device_address(dev);
        // Bus and address together identify one attached device, where vendor and product would
        // confuse two cameras of the same model. The final n.bus test keeps nodes of unknown
        // place, left at bus 0, from matching.
        for (const CameraCandidate& n : candidates_)
            c.hasNode |= n.kind == CameraCandidate::Kind::kV4l2 && n.bus == c.bus &&
                         n.address == c.address && n.bus;
        c.parse = DescribeUsbDevice(dev, &c.frames);
        c.camerasOwn = IsUvc(c.frames, c.parse);
        if (c.parse == uvc::ParseResult::kNotVideo ||
            c.parse == uvc::ParseResult::kNotConfiguration) {
            candidates_.push_back(std::move(c));
            continue;  // no video device: not opened
        }
        c.described = c.parse == uvc::ParseResult::kOk;
        if (c.described) c.profiles = ProfilesServedBy(c.frames);
        libusb_device_handle* h = nullptr;
        const int o = libusb_open(dev, &h);
        if (o == LIBUSB_SUCCESS) {
            const std::string name = UsbDeviceName(h);
            c.camera = name;
            // Streaming through the kernel makes the device unusable here, so it fills unopened. A
            // driver that is merely bound sets heldByKernel and leaves unopened empty. Only 1
            // means bound: 0 is no driver and negative values are errors.
            if (c.described && StreamingThroughKernel(h, c.frames.streamingInterface))
                c.unopened = kStreamingThroughKernel;
            else if (c.described &&
                     libusb_kernel_driver_active(h, c.frames.streamingInterface) == 1)
                c.heldByKernel = true;
            libusb_close(h);
        } else {
            c.unopened = o == LIBUSB_ERROR_ACCESS
                             ? "no permission: see README"
                             : std::string("cannot open it (") + libusb_error_name(o) + ")";
        }
        // The descriptors' reason comes first, and the reason for a failed open is used only when
        // they give none. A profile width of 0 means unknown, so then only the lack of any format
        // counts. An unset stride of 0 is passed as 65535.
        if (!c.described)
            c.why = uvc::ParseResultText(c.parse);
        else if (p.width)
            c.why = uvc::WhyNotServed(c.frames, p.width, p.height, p.stride ? p.stride : 0xFFFF);
        else if (c.frames.formatCount == 0)
            c.why = "no Motion-JPEG format";
        if (c.why.empty()) c.why = c.unopened;
        c.label = (c.camera.empty() ? std::string("USB camera") : c.camera) + " (" + c.device + ")";
        candidates_.push_back(std::move(c));
    }
}

bool CameraListing::AnyCamera() const {
    for (const CameraCandidate& c : candidates_)
        if (c.camerasOwn) return true;
    return false;
}

ProfileSet ProfilesServedBy(const uvc::CameraDescription& camera) {
    ProfileSet served{};
    // The size of ProfileSet drives the index, so kProfileRows needs at least that many rows, in
    // the same order as the flags. An empty reason from WhyNotServed means the row is served.
    for (size_t p = 0; p < served.size(); ++p) {
        const glimpy::ProfileRow& row = glimpy::kProfileRows[p];
        served[p] =
            uvc::WhyNotServed(camera, row.W, row.H, glimpy::PacketStrideOf(row.wMaxPacketSize))
                .empty();
    }
    return served;
}

ProfileSet ProfilesServedByNode(const uvc::CameraDescription& node) {
    ProfileSet served{};
    for (size_t p = 0; p < served.size(); ++p) {
        const glimpy::ProfileRow& row = glimpy::kProfileRows[p];
        served[p] = uvc::WhyNoFrame(node, row.W, row.H).empty();
    }
    return served;
}

}  // namespace platform
