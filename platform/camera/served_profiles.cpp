#include "platform/camera/served_profiles.h"

#include <libusb.h>

#include "platform/camera/usb_devices.h"
#include "platform/camera/uvc_match.h"
#include "profile/profile_table.h"

namespace platform {

namespace {

constexpr ProfileSet kAll = {true, true, true, true, true, true, true};

// The profiles the attached USB cameras the request names serve, as the
// driver would open them: readable descriptors, an open that succeeds, no
// other program streaming through the kernel's driver.
ProfileSet UsbServed(const CameraRequest& request) {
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
        const bool taken = StreamingThroughKernel(h, d.streamingInterface);
        libusb_close(h);
        if (taken) continue;
        const ProfileSet camera = ProfilesServedBy(d);
        for (size_t p = 0; p < served.size(); ++p) served[p] = served[p] || camera[p];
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

ProfileSet ServedProfiles(const CameraRequest& request) {
    // Every kind of request is answered here: a camera back end of its own
    // kind (a V4L2 node, say) adds its case, which the compiler asks for.
    switch (request.kind) {
        case CameraRequest::kSim:
            return kAll;
        case CameraRequest::kNone:
        case CameraRequest::kInvalid:
            return {};
        case CameraRequest::kUsb:
            return UsbServed(request);
        case CameraRequest::kAuto: {
            ProfileSet served = UsbServed(request);
            for (bool s : served)
                if (s) return served;
            return kAll;
        }
    }
    return {};
}

}  // namespace platform
