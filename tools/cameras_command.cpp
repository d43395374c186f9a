// glimpy-tool cameras: the attached UVC cameras, their Motion-JPEG frames,
// the profiles each can serve and whether it can be opened.
#include <libusb.h>

#include <cstdio>
#include <string>

#include "platform/camera/served_profiles.h"
#include "platform/camera/usb_camera.h"
#include "platform/camera/uvc_match.h"
#include "profile/profile_table.h"
#include "tools/tool_commands.h"

namespace glimpy {

int ToolCameras(const ToolArgs& args) {
    if (!args.empty()) {
        std::fprintf(stderr,
                     "glimpy-tool: cameras: unexpected argument '%s'; usage: glimpy-tool cameras\n",
                     args[0].c_str());
        return 2;
    }
    platform::UsbContext ctx = platform::MakeUsbContext();
    if (!ctx) {
        std::printf("USB is out of reach: no cameras\n");
        return 0;
    }
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx.get(), &list);
    int cameras = 0;
    for (ssize_t i = 0; i < n; ++i) {
        platform::uvc::CameraDescription d;
        platform::uvc::ParseResult r = platform::DescribeUsbDevice(list[i], &d);
        if (r == platform::uvc::ParseResult::kNotVideo || r == platform::uvc::ParseResult::kNotConfiguration) continue;
        ++cameras;
        std::string name, open = "yes";
        libusb_device_handle* h = nullptr;
        int o = libusb_open(list[i], &h);
        if (o == LIBUSB_SUCCESS) {
            name = platform::UsbDeviceName(h);
            if (r == platform::uvc::ParseResult::kOk && platform::StreamingThroughKernel(h, d.streamingInterface))
                open = std::string("no (") + platform::kStreamingThroughKernel + ")";
            libusb_close(h);
        } else {
            open = o == LIBUSB_ERROR_ACCESS ? "no (no permission: see README)"
                                            : std::string("no (") + libusb_error_name(o) + ")";
        }
        std::printf("%s%s%s\n", platform::UsbDeviceLabel(list[i]).c_str(), name.empty() ? "" : ": ", name.c_str());
        if (r != platform::uvc::ParseResult::kOk) {
            std::printf("  %s\n", platform::uvc::ParseResultText(r));
            continue;
        }
        if (d.uvcVersion)
            std::printf("  UVC %x.%02x\n", d.uvcVersion >> 8, d.uvcVersion & 0xFFu);
        std::string frames = platform::uvc::DescribeFrames(d, true);
        std::printf("  Motion-JPEG: %s\n", frames.empty() ? "none" : frames.c_str());
        std::string served;
        const platform::ProfileSet profiles = platform::ProfilesServedBy(d);
        for (size_t p = 0; p < profiles.size(); ++p)
            if (profiles[p]) served += std::string(served.empty() ? "" : " ") + kProfileRows[p].tag;
        std::printf("  profiles: %s\n", served.empty() ? "none" : served.c_str());
        std::printf("  can be opened: %s\n", open.c_str());
    }
    if (n >= 0) libusb_free_device_list(list, 1);  // an empty list is allocated too
    if (cameras == 0) std::printf("no UVC camera attached\n");
    return 0;
}

}  // namespace glimpy
