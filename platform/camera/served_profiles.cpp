#include "platform/camera/served_profiles.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include "platform/camera/usb_devices.h"
#include "platform/camera/uvc_match.h"
#include "platform/camera/v4l2_nodes.h"
#include "profile/profile_table.h"

namespace platform {

namespace {

constexpr ProfileSet kAll = {true, true, true, true, true, true, true};

void Add(ProfileSet* served, const ProfileSet& more) {
    for (size_t p = 0; p < served->size(); ++p) (*served)[p] = (*served)[p] || more[p];
}

// The profiles the V4L2 nodes the request names serve, as the driver would
// open them: a capture node that opens, whose stream no other program holds.
ProfileSet V4l2Served(const CameraRequest& request) {
    ProfileSet served{};
    const std::vector<std::string> paths =
        request.node.empty() ? V4l2NodePaths() : std::vector<std::string>{request.node};
    for (const std::string& path : paths) {
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        V4l2Node node;
        if (DescribeV4l2Node(fd, path, &node) == 0 && node.capture &&
            V4l2StreamHeldElsewhere(fd) == 0)
            Add(&served, ProfilesServedByNode(node.frames));
        close(fd);
    }
    return served;
}

// The profiles the attached USB cameras the request names serve, as the
// driver would open them: readable descriptors, an open that succeeds, no
// other program streaming through the kernel's driver, and, unless the
// driver may detach it, no kernel driver holding the camera.
ProfileSet UsbServed(const CameraRequest& request, bool mayDetach) {
    ProfileSet served{};
    UsbContext ctx = MakeUsbContext();
    if (!ctx) return served;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx.get(), &list);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device* dev = list[i];
        libusb_device_descriptor dd{};
        if (libusb_get_device_descriptor(dev, &dd) != LIBUSB_SUCCESS) continue;
        if (request.byId && (dd.idVendor != request.vendor || dd.idProduct != request.product))
            continue;
        if (request.byAddress && (libusb_get_bus_number(dev) != request.bus ||
                                  libusb_get_device_address(dev) != request.address))
            continue;
        uvc::CameraDescription d;
        if (DescribeUsbDevice(dev, &d) != uvc::ParseResult::kOk || !d.hasStreaming) continue;
        libusb_device_handle* h = nullptr;
        if (libusb_open(dev, &h) != LIBUSB_SUCCESS) continue;
        const bool taken =
            StreamingThroughKernel(h, d.streamingInterface) ||
            (!mayDetach && libusb_kernel_driver_active(h, d.streamingInterface) == 1);
        libusb_close(h);
        if (taken) continue;
        Add(&served, ProfilesServedBy(d));
    }
    if (n >= 0) libusb_free_device_list(list, 1);  // an empty list is allocated too
    return served;
}

}  // namespace

ProfileSet ProfilesServedBy(const uvc::CameraDescription& camera) {
    ProfileSet served{};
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

ProfileSet ServedProfiles(const CameraRequest& request) {
    // Every kind of request is answered here: a camera back end of its own
    // kind adds its case, which the compiler asks for.
    switch (request.kind) {
        case CameraRequest::kSim:
            return kAll;
        case CameraRequest::kNone:
        case CameraRequest::kInvalid:
            return {};
        case CameraRequest::kV4l2:
            return V4l2Served(request);
        case CameraRequest::kUsb:
            return UsbServed(request, true);
        case CameraRequest::kAuto: {
            ProfileSet served = V4l2Served(request);
            Add(&served, UsbServed(request, false));
            for (bool s : served)
                if (s) return served;
            return kAll;
        }
    }
    return {};
}

}  // namespace platform
