#include "platform/camera/camera_select.h"

#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/camera/usb_camera.h"
#include "platform/camera/simulated_camera.h"

namespace platform {

namespace {

bool IsUvc(const uvc::CameraDescription& d, uvc::ParseResult r) {
    return r != uvc::ParseResult::kNotVideo && r != uvc::ParseResult::kNotConfiguration && (d.hasStreaming || d.hasControl);
}

std::string ProfileText() {
    CameraProfile p = CurrentCameraProfile();
    if (!p.width) return "";
    return " for " + std::to_string(p.width) + "x" + std::to_string(p.height);
}

std::unique_ptr<CameraDevice> Simulated(const std::string& why) {
    std::fprintf(stderr, "glimpy: camera: the simulated camera (%s)\n", why.c_str());
    return MakeSimulatedCamera(SimulatedCameraSettingsFromEnvironment());
}

}  // namespace

CameraRequest ParseCameraRequest(const char* text) {
    CameraRequest r;
    if (!text || !*text || !std::strcmp(text, "auto")) return r;
    if (!std::strcmp(text, "none")) return {CameraRequest::kNone};
    if (!std::strcmp(text, "sim")) return {CameraRequest::kSim};
    if (!std::strcmp(text, "usb")) return {CameraRequest::kUsb};
    r.kind = CameraRequest::kInvalid;
    if (std::strncmp(text, "usb:", 4) != 0) return r;
    const char* s = text + 4;
    unsigned a = 0, b = 0;
    int used = 0;
    if (std::sscanf(s, "%4x:%4x%n", &a, &b, &used) == 2 && s[used] == 0 && std::strchr(s, ':')) {
        r.kind = CameraRequest::kUsb;
        r.byId = true;
        r.vendor = a;
        r.product = b;
    } else if (std::sscanf(s, "%u-%u%n", &a, &b, &used) == 2 && s[used] == 0 && a < 256 && b < 256) {
        r.kind = CameraRequest::kUsb;
        r.byAddress = true;
        r.bus = a;
        r.address = b;
    }
    return r;
}

std::unique_ptr<CameraDevice> SelectCamera(const CameraRequest& request) {
    switch (request.kind) {
        case CameraRequest::kNone: return nullptr;
        case CameraRequest::kSim: return Simulated("GLIMPY_CAMERA=sim");
        case CameraRequest::kInvalid:
            std::fprintf(stderr, "glimpy: camera: GLIMPY_CAMERA is not auto, usb, usb:VID:PID, usb:BUS-ADDR, sim or none\n");
            return nullptr;
        default: break;
    }
    const bool wantUsb = request.kind == CameraRequest::kUsb;
    UsbContext ctx = MakeUsbContext();
    if (!ctx) {
        if (wantUsb) {
            std::fprintf(stderr, "glimpy: camera: no USB camera usable: USB is out of reach\n");
            return nullptr;
        }
        return Simulated("USB is out of reach");
    }
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx.get(), &list);
    std::vector<std::string> passed;
    std::unique_ptr<CameraDevice> chosen;
    for (ssize_t i = 0; i < n && !chosen; ++i) {
        libusb_device* dev = list[i];
        libusb_device_descriptor dd{};
        if (libusb_get_device_descriptor(dev, &dd) != LIBUSB_SUCCESS) continue;
        if (request.byId && (dd.idVendor != request.vendor || dd.idProduct != request.product)) continue;
        if (request.byAddress &&
            (libusb_get_bus_number(dev) != request.bus || libusb_get_device_address(dev) != request.address))
            continue;
        uvc::CameraDescription d;
        uvc::ParseResult pr = DescribeUsbDevice(dev, &d);
        if (!IsUvc(d, pr)) {
            if (request.byId || request.byAddress) passed.push_back(UsbDeviceLabel(dev) + ": not a video camera");
            continue;
        }
        if (pr != uvc::ParseResult::kOk) {
            passed.push_back(UsbDeviceLabel(dev) + ": " + uvc::ParseResultText(pr));
            continue;
        }
        UsbOpenResult r = OpenUsbCamera(ctx, dev, d);
        if (!r.device) {
            passed.push_back(UsbDeviceLabel(dev) + ": " + r.why);
            continue;
        }
        std::string line = "glimpy: camera: " + r.name + " (" + UsbDeviceLabel(dev) + ")";
        if (request.kind == CameraRequest::kAuto) {
            line += passed.empty() ? ", the first UVC camera" : ", the first usable UVC camera";
            line += ProfileText();
        } else {
            line += ", as GLIMPY_CAMERA asks";
        }
        for (const std::string& p : passed) line += "; passed over " + p;
        std::fprintf(stderr, "%s\n", line.c_str());
        chosen = std::move(r.device);
    }
    if (n >= 0) libusb_free_device_list(list, 1);  // an empty list is allocated too
    if (chosen) return chosen;
    std::string why;
    for (const std::string& p : passed) why += (why.empty() ? "" : "; ") + p;
    if (wantUsb) {
        std::fprintf(stderr, "glimpy: camera: no USB camera usable%s: %s\n", ProfileText().c_str(),
                     why.empty() ? "none attached" : why.c_str());
        return nullptr;
    }
    return Simulated(why.empty() ? "no UVC camera attached" : "passed over " + why);
}

}  // namespace platform
