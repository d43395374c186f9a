// glimpy-tool cameras: every camera attached, in the order GLIMPY_CAMERA=auto
// tries them (the camera listing the choice filters too), in one table: the
// back end that would drive it (v4l2 for a node of the kernel's video
// driver, libusb for a UVC camera no kernel driver serves), the profiles it
// can serve and whether it can be opened; then each camera's Motion-JPEG
// sizes and rates. A USB camera the kernel's driver serves is listed once,
// as its node. With none attached, it says that auto takes the simulated
// camera.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/camera/camera_list.h"
#include "platform/camera/usb_camera.h"
#include "platform/camera/uvc_match.h"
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

// The rows and details of the listing: every capture node (a metadata node
// or another kind is no camera of its own), then the UVC cameras libusb
// finds that no listed node serves.
Listing Rows(const platform::CameraListing& cameras) {
    using Kind = platform::CameraCandidate::Kind;
    Listing out;
    for (const platform::CameraCandidate& c : cameras.Candidates()) {
        const std::string open = c.unopened.empty() ? "yes" : "no (" + c.unopened + ")";
        if (c.kind == Kind::kV4l2) {
            if (!c.camerasOwn) continue;
            out.rows.push_back({"v4l2", c.device, c.camera.empty() ? "?" : c.camera,
                                c.described ? Served(c.profiles) : "?", open});
            if (c.described) out.details.push_back(c.device + ": " + Frames(c.frames));
            continue;
        }
        if (c.parse == platform::uvc::ParseResult::kNotVideo ||
            c.parse == platform::uvc::ParseResult::kNotConfiguration || c.hasNode)
            continue;  // no video device, or listed as its node
        const std::string name = c.camera.empty() ? "?" : c.camera;
        if (!c.described) {
            out.rows.push_back(
                {"libusb", c.device, name, "none",
                 std::string("no (") + platform::uvc::ParseResultText(c.parse) + ")"});
            continue;
        }
        out.rows.push_back({"libusb", c.device, name, Served(c.profiles),
                            c.heldByKernel && c.unopened.empty()
                                ? std::string("with GLIMPY_CAMERA=usb only (") +
                                      platform::kHeldByKernelDriver + ")"
                                : open});
        std::string version;
        if (c.frames.uvcVersion) {
            char b[24];
            std::snprintf(b, sizeof b, "UVC %x.%02x, ", c.frames.uvcVersion >> 8,
                          c.frames.uvcVersion & 0xFFu);
            version = b;
        }
        out.details.push_back(c.device + ": " + version + Frames(c.frames));
    }
    return out;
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
    const platform::CameraListing cameras({true, "", true});
    const Listing listing = Rows(cameras);
    const bool usb = cameras.UsbInReach();
    if (listing.rows.empty()) {
        std::printf(usb ? "no camera attached: GLIMPY_CAMERA=auto uses the simulated camera\n"
                        : "no camera attached (no V4L2 node; USB is out of reach): "
                          "GLIMPY_CAMERA=auto uses the simulated camera\n");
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
