#include "platform/camera/camera_select.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/camera/camera_list.h"
#include "platform/camera/frame_report.h"
#include "platform/camera/simulated_camera.h"
#include "platform/camera/usb_camera.h"
#include "platform/camera/v4l2_camera.h"
#include "platform/program_lines.h"

namespace platform {

namespace {

constexpr const char* kForms = "auto, v4l2, v4l2:NODE, usb, usb:VID:PID, usb:BUS-ADDR, sim or none";

std::string ProfileText() {
    CameraProfile p = CurrentCameraProfile();
    // Width 0 means the profile is unknown, and the messages then leave the size out.
    if (!p.width) return "";
    return " for " + std::to_string(p.width) + "x" + std::to_string(p.height);
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) s += (s.empty() ? "" : "; ") + p;
    return s;
}

// The line naming the camera in use: how it was chosen, and the cameras
// passed over before it.
void NameChoice(CameraChoice* choice, const std::string& camera, const CameraRequest& request,
                const char* kind, const std::vector<std::string>& passed) {
    choice->camera = camera;
    std::string line = "camera: " + camera;
    if (request.kind == CameraRequest::kAuto) {
        line += std::string(passed.empty() ? ", the first " : ", the first usable ") + kind +
                ProfileText();
    } else {
        line += ", as GLIMPY_CAMERA asks";
    }
    for (const std::string& p : passed) line += "; passed over " + p;
    choice->lines.push_back(line);
}

CameraChoice Simulated(const std::string& why) {
    CameraChoice choice;
    choice.camera = "the simulated camera";
    choice.lines.push_back("camera: the simulated camera (" + why + ")");
    choice.device = MakeSimulatedCamera(SimulatedCameraSettingsFromEnvironment());
    return choice;
}

CameraChoice NoCamera(const std::string& line) {
    CameraChoice choice;
    choice.lines.push_back(line);
    return choice;
}

// The first node of the listing that serves the profile and opens (or the
// one asked for). Each node passed over is named with its reason, except
// the metadata nodes the kernel's driver adds beside each camera.
bool FirstV4l2Camera(CameraChoice* choice, const CameraRequest& request,
                     const CameraListing& listing, std::vector<std::string>* passed) {
    for (const CameraCandidate& c : listing.Candidates()) {
        if (c.kind != CameraCandidate::Kind::kV4l2) continue;
        std::string why = c.why;
        if (why.empty()) {
            // Looked at, then opened again: it may have gone meanwhile.
            V4l2OpenResult r = OpenV4l2Camera(c.device);
            if (r.device) {
                NameChoice(choice, r.label, request, "V4L2 camera", *passed);
                choice->device = std::move(r.device);
                return true;
            }
            why = r.why;
        }
        if (!c.metadata || !request.node.empty()) passed->push_back(c.label + ": " + why);
    }
    return false;
}

// The first UVC camera through libusb that serves the profile, among those
// the request names; mayDetach says whether a kernel driver may be detached
// from it. Without, a camera a node of the listing belongs to is reached
// through that node, and not looked at again.
bool FirstUsbCamera(CameraChoice* choice, const CameraRequest& request, bool mayDetach,
                    const CameraListing& listing, std::vector<std::string>* passed,
                    std::vector<std::string>* elsewhere) {
    for (const CameraCandidate& c : listing.Candidates()) {
        if (c.kind != CameraCandidate::Kind::kUsb) continue;
        const bool wanted =
            (!request.byId || (c.vendor == request.vendor && c.product == request.product)) &&
            (!request.byAddress || (c.bus == request.bus && c.address == request.address));
        if (!wanted) {
            if (c.camerasOwn) elsewhere->push_back(c.device);
            continue;
        }
        if (!c.camerasOwn) {
            if (request.byId || request.byAddress)
                passed->push_back(c.device + ": not a video camera");
            continue;
        }
        if (c.parse != uvc::ParseResult::kOk) {
            passed->push_back(c.device + ": " + uvc::ParseResultText(c.parse));
            continue;
        }
        if (c.hasNode && !mayDetach) continue;  // the kernel's driver serves it: through its node
        UsbOpenResult r = OpenUsbCamera(listing.Context(), c.usb, c.frames, mayDetach);
        if (!r.device) {
            passed->push_back(c.device + ": " + r.why);
            continue;
        }
        NameChoice(choice, r.name + " (" + c.device + ")", request, "UVC camera", *passed);
        choice->device = std::move(r.device);
        return true;
    }
    return false;
}

// What a request for a camera by id or address found instead of it.
std::string NoneThere(const CameraRequest& request, const std::vector<std::string>& elsewhere) {
    char where[48] = "";
    if (request.byId)
        std::snprintf(where, sizeof where, "none with id %04x:%04x", request.vendor,
                      request.product);
    else
        std::snprintf(where, sizeof where, "none on bus %u address %u", request.bus,
                      request.address);
    std::string s = where;
    if (!elsewhere.empty()) {
        s += " (attached: ";
        for (size_t i = 0; i < elsewhere.size(); ++i) s += (i ? ", " : "") + elsewhere[i];
        s += ")";
    }
    return s;
}

}  // namespace

CameraRequest ParseCameraRequest(const char* text) {
    CameraRequest r;
    r.text = text ? text : "";
    // Null, empty and "auto" all keep the default kind, kAuto.
    if (!text || !*text || !std::strcmp(text, "auto")) return r;
    // From here the request is invalid until a form matches in full, so each later return of an
    // unmatched text yields kInvalid.
    r.kind = CameraRequest::kInvalid;
    if (!std::strcmp(text, "none"))
        r.kind = CameraRequest::kNone;
    else if (!std::strcmp(text, "sim"))
        r.kind = CameraRequest::kSim;
    else if (!std::strcmp(text, "usb"))
        r.kind = CameraRequest::kUsb;
    else if (!std::strcmp(text, "v4l2"))
        r.kind = CameraRequest::kV4l2;
    if (r.kind != CameraRequest::kInvalid) return r;
    if (!std::strncmp(text, "v4l2:", 5)) {
        // Only an absolute path is taken: "v4l2:/dev/video2" gives the node "/dev/video2", while
        // "v4l2:video2" stays invalid.
        if (text[5] == '/') {
            r.kind = CameraRequest::kV4l2;
            r.node = text + 5;
        }
        return r;
    }
    if (std::strncmp(text, "usb:", 4) != 0) return r;
    const char* s = text + 4;
    unsigned a = 0, b = 0;
    int used = 0;
    // %n stores the number of characters read without adding to the count of 2, so s[used] == 0
    // refuses trailing text. "12ab:34cd" passes; "12345:1" fails, because %4x stops after four
    // digits and the colon does not follow.
    if (std::sscanf(s, "%4x:%4x%n", &a, &b, &used) == 2 && s[used] == 0 && std::strchr(s, ':')) {
        r.kind = CameraRequest::kUsb;
        r.byId = true;
        r.vendor = a;
        r.product = b;
    } else if (std::sscanf(s, "%u-%u%n", &a, &b, &used) == 2 && s[used] == 0 && a < 256 &&
               b < 256) {
        r.kind = CameraRequest::kUsb;
        r.byAddress = true;
        r.bus = a;
        r.address = b;
    }
    return r;
}

CameraChoice ChooseCamera(const CameraRequest& request) {
    ResetFrameReport();
    switch (request.kind) {
        case CameraRequest::kNone:
            return NoCamera("camera: no camera is opened (GLIMPY_CAMERA=none)");
        case CameraRequest::kSim:
            return Simulated("GLIMPY_CAMERA=sim");
        case CameraRequest::kInvalid:
            return NoCamera("GLIMPY_CAMERA=" + request.text + ": not " + kForms +
                            "; no camera is opened");
        default:
            break;
    }
    const CameraListing listing(
        {request.kind != CameraRequest::kUsb, request.node, request.kind != CameraRequest::kV4l2});
    CameraChoice choice;
    std::vector<std::string> passed, elsewhere;
    if (request.kind != CameraRequest::kUsb) {
        if (FirstV4l2Camera(&choice, request, listing, &passed)) return choice;
        if (request.kind == CameraRequest::kV4l2)
            return NoCamera("camera: no V4L2 camera usable" + ProfileText() + ": " +
                            (passed.empty() ? "no video capture node" : Joined(passed)));
    }
    // In auto, a kernel driver is never detached: that camera is reached
    // through its node or not at all.
    const bool wantUsb = request.kind == CameraRequest::kUsb;
    if (FirstUsbCamera(&choice, request, wantUsb, listing, &passed, &elsewhere)) return choice;
    if (wantUsb) {
        std::string why = Joined(passed);
        if (!listing.UsbInReach())
            why = "USB is out of reach";
        else if (why.empty())
            why = elsewhere.empty() ? "none attached" : NoneThere(request, elsewhere);
        return NoCamera("camera: no USB camera usable" + ProfileText() + ": " + why);
    }
    // auto: the simulated camera only where no camera is attached at all;
    // a camera that is there but cannot be used is said, and none is
    // opened.
    if (listing.AnyCamera())
        return NoCamera(
            "camera: no camera usable" + ProfileText() + ": " +
            (passed.empty() ? "the cameras attached are reached through no node" : Joined(passed)));
    if (!request.simulatedWhenNone)
        return NoCamera("camera: no camera attached (waiting for one, not the simulated camera)");
    return Simulated(listing.UsbInReach() ? "no camera attached"
                                          : "no V4L2 node, and USB is out of reach");
}

std::unique_ptr<CameraDevice> SelectCamera(const CameraRequest& request) {
    CameraChoice choice = ChooseCamera(request);
    for (const std::string& line : choice.lines) Say(line);
    return std::move(choice.device);
}

}  // namespace platform
