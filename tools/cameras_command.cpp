// glimpy-tool cameras: every camera attached, in the order GLIMPY_CAMERA=auto
// tries them, in one table: the back end that would drive it (v4l2 for a
// node of the kernel's video driver, libusb for a UVC camera no kernel
// driver serves), the profiles it can serve and whether it can be opened;
// then each camera's Motion-JPEG sizes and rates. A USB camera the kernel's
// driver serves is listed once, as its node.
#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/camera/served_profiles.h"
#include "platform/camera/usb_camera.h"
#include "platform/camera/uvc_match.h"
#include "platform/camera/v4l2_nodes.h"
#include "platform/program_lines.h"
#include "profile/profile_table.h"
#include "tools/tool_commands.h"

namespace glimpy {

namespace {

using Row = std::array<std::string, 5>;  // back end, device, camera, profiles, can be opened

struct Listing {
    std::vector<Row> rows;
    std::vector<std::string> details;  // "DEVICE: Motion-JPEG ..."
};

std::string Served(const platform::ProfileSet& profiles) {
    std::string served;
    for (size_t p = 0; p < profiles.size(); ++p)
        if (profiles[p]) served += std::string(served.empty() ? "" : " ") + kProfileRows[p].tag;
    return served.empty() ? "none" : served;
}

std::string Frames(const platform::uvc::CameraDescription& d) {
    std::string frames = platform::uvc::DescribeFrames(d, true);
    return "Motion-JPEG " + (frames.empty() ? std::string("none") : frames);
}

// The capture nodes; the USB devices they belong to go to `places`.
void ListNodes(Listing* out, std::vector<platform::UsbPlace>* places) {
    for (const std::string& path : platform::V4l2NodePaths()) {
        platform::UsbPlace place;
        const bool onUsb = platform::UsbPlaceOfNode(path, &place);
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            out->rows.push_back(
                {"v4l2", path, "?", "?", "no (" + platform::V4l2Refusal(errno) + ")"});
            if (onUsb) places->push_back(place);
            continue;
        }
        platform::V4l2Node node;
        int err = platform::DescribeV4l2Node(fd, path, &node);
        if (err == 0 && !node.capture) {  // a metadata node or another kind: no camera of its own
            close(fd);
            continue;
        }
        if (onUsb) places->push_back(place);
        std::string camera = err ? "?" : node.card;
        if (!node.bus.empty()) camera += " (" + node.bus + ")";
        std::string open = "yes";
        if (err || (err = platform::V4l2StreamHeldElsewhere(fd)) != 0)
            open = "no (" + platform::V4l2Refusal(err) + ")";
        close(fd);
        out->rows.push_back(
            {"v4l2", path, camera, Served(platform::ProfilesServedByNode(node.frames)), open});
        out->details.push_back(path + ": " + Frames(node.frames));
    }
}

// The UVC cameras libusb finds that no listed node serves.
bool ListUsbCameras(Listing* out, const std::vector<platform::UsbPlace>& places) {
    platform::UsbContext ctx = platform::MakeUsbContext();
    if (!ctx) return false;
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx.get(), &list);
    for (ssize_t i = 0; i < n; ++i) {
        platform::uvc::CameraDescription d;
        platform::uvc::ParseResult r = platform::DescribeUsbDevice(list[i], &d);
        if (r == platform::uvc::ParseResult::kNotVideo ||
            r == platform::uvc::ParseResult::kNotConfiguration)
            continue;
        const unsigned bus = libusb_get_bus_number(list[i]),
                       address = libusb_get_device_address(list[i]);
        bool hasNode = false;
        for (const platform::UsbPlace& p : places) hasNode |= p.bus == bus && p.address == address;
        std::string name, open = "yes";
        libusb_device_handle* h = nullptr;
        int o = libusb_open(list[i], &h);
        if (o == LIBUSB_SUCCESS) {
            name = platform::UsbDeviceName(h);
            const bool ok = r == platform::uvc::ParseResult::kOk;
            if (ok && platform::StreamingThroughKernel(h, d.streamingInterface)) {
                open = std::string("no (") + platform::kStreamingThroughKernel + ")";
            } else if (ok && libusb_kernel_driver_active(h, d.streamingInterface) == 1) {
                open = std::string("with GLIMPY_CAMERA=usb only (") +
                       platform::kHeldByKernelDriver + ")";
            }
            libusb_close(h);
        } else {
            open = o == LIBUSB_ERROR_ACCESS ? "no (no permission: see README)"
                                            : std::string("no (") + libusb_error_name(o) + ")";
        }
        if (hasNode) continue;  // listed as its node
        const std::string device = platform::UsbDeviceLabel(list[i]);
        if (r != platform::uvc::ParseResult::kOk) {
            out->rows.push_back({"libusb", device, name.empty() ? "?" : name, "none",
                                 std::string("no (") + platform::uvc::ParseResultText(r) + ")"});
            continue;
        }
        out->rows.push_back({"libusb", device, name.empty() ? "?" : name,
                             Served(platform::ProfilesServedBy(d)), open});
        std::string version;
        if (d.uvcVersion) {
            char b[24];
            std::snprintf(b, sizeof b, "UVC %x.%02x, ", d.uvcVersion >> 8, d.uvcVersion & 0xFFu);
            version = b;
        }
        out->details.push_back(device + ": " + version + Frames(d));
    }
    if (n >= 0) libusb_free_device_list(list, 1);  // an empty list is allocated too
    return true;
}

void PrintTable(const std::vector<Row>& rows) {
    std::vector<Row> all = {{"BACK END", "DEVICE", "CAMERA", "PROFILES", "CAN BE OPENED"}};
    all.insert(all.end(), rows.begin(), rows.end());
    size_t width[4] = {};
    for (const Row& r : all)
        for (int c = 0; c < 4; ++c) width[c] = std::max(width[c], r[c].size());
    for (const Row& r : all) {
        std::string line;
        for (int c = 0; c < 4; ++c) line += r[c] + std::string(width[c] - r[c].size() + 2, ' ');
        std::printf("%s%s\n", line.c_str(), r[4].c_str());
    }
}

}  // namespace

int ToolCameras(const ToolArgs& args) {
    if (!args.empty()) {
        platform::SayLine("glimpy-tool", "cameras: unexpected argument '" + args[0] +
                                             "'; usage: glimpy-tool cameras");
        return 2;
    }
    Listing listing;
    std::vector<platform::UsbPlace> places;
    ListNodes(&listing, &places);
    const bool usb = ListUsbCameras(&listing, places);
    if (listing.rows.empty()) {
        std::printf(usb ? "no camera attached\n"
                        : "no camera attached (no V4L2 node; USB is out of reach)\n");
        return 0;
    }
    PrintTable(listing.rows);
    if (!listing.details.empty()) std::printf("\n");
    for (const std::string& d : listing.details) std::printf("%s\n", d.c_str());
    if (!usb)
        std::printf("USB is out of reach: UVC cameras without a kernel driver are not listed\n");
    return 0;
}

}  // namespace glimpy
