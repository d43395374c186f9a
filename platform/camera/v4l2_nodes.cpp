/*
 * Lists the kernel's video nodes, asks an open one through V4L2 ioctls what it can do, and judges
 * whether it serves the current camera profile. JudgeV4l2Node drives the rest: it has
 * DescribeV4l2Node fill the node, from formats to frame sizes to intervals, and then probes
 * whether the stream is held. Failures travel up as plain errno values, 0 meaning success, and
 * turn into words or return codes only at the end. The sysfs lookups work from a path alone and
 * need no descriptor. No device node is opened or closed here, so the descriptor stays the
 * caller's.
 */
#include "platform/camera/v4l2_nodes.h"

#include <dirent.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/camera/camera_profile.h"
#include "platform/camera/uvc_match.h"
#include "profile/profile_table.h"

namespace platform {

namespace {

constexpr const char* kClassDir = "/sys/class/video4linux";

// "video12" -> 12; -1 for any other name.
int NodeNumber(const char* name) {
    // name[5] is read only once the first five characters have matched, so it lies within the
    // string; a bare "video" stops here.
    if (std::strncmp(name, "video", 5) != 0 || !name[5]) return -1;
    int n = 0;
    for (const char* p = name + 5; *p; ++p) {
        // The bound is tested before the multiplication, so n never passes 1000009 and cannot
        // overflow.
        if (*p < '0' || *p > '9' || n > 100000) return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

// Ends at the first zero byte or at size, so a field filled to its last byte is not read past its
// end.
std::string Text(const uint8_t* bytes, size_t size) {
    size_t n = 0;
    while (n < size && bytes[n]) ++n;
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

// *out is written only when the file's whole first word is a number in the given base ("001f" in
// base 16 is 31); otherwise the caller's preset stands.
bool ReadNumber(const std::string& file, int base, unsigned* out) {
    std::ifstream in(file);
    std::string word;
    if (!(in >> word)) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(word.c_str(), &end, base);
    if (!end || *end) return false;
    *out = static_cast<unsigned>(v);
    return true;
}

// The end of an enumeration: EINVAL past the last entry, or another
// refusal read as such; a device that has gone is no end but the errno
// (ENODEV, ENXIO) the node's description fails with.
int EndOfList(int err) {
    return err == ENODEV || err == ENXIO ? err : 0;
}

// The intervals of one frame size, as discrete values or a range; 0 or the
// errno of a device gone.
int ReadIntervals(int fd, uint32_t width, uint32_t height, uvc::FrameInfo* f,
                  V4l2Node::Fraction* fractions) {
    // Intervals past kMaxIntervals are left out, which keeps both arrays within bounds.
    for (uint32_t i = 0; i < uint32_t(uvc::kMaxIntervals); ++i) {
        v4l2_frmivalenum e{};
        e.index = i;
        e.pixel_format = V4L2_PIX_FMT_MJPEG;
        e.width = width;
        e.height = height;
        if (Xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) < 0) return EndOfList(errno);
        // A range comes whole in the first answer, so reading stops after it. Slots 0, 1 and 2
        // then hold its minimum, maximum and step rather than three separate intervals; continuous
        // tells the two layouts apart.
        if (e.type != V4L2_FRMIVAL_TYPE_DISCRETE) {
            const v4l2_fract* parts[3] = {&e.stepwise.min, &e.stepwise.max, &e.stepwise.step};
            f->continuous = true;
            f->intervalCount = 3;
            for (int k = 0; k < 3; ++k) {
                f->intervals[k] = IntervalOf(parts[k]->numerator, parts[k]->denominator);
                fractions[k] = {parts[k]->numerator, parts[k]->denominator};
            }
            // A continuous range takes any interval between its ends: its
            // step (1/1 by the kernel's rule) is none.
            if (e.type == V4L2_FRMIVAL_TYPE_CONTINUOUS) f->intervals[2] = 0;
            return 0;
        }
        // A driver's 1/30 s becomes 333333 here, while fractions keeps the exact pair.
        f->intervals[i] = IntervalOf(e.discrete.numerator, e.discrete.denominator);
        fractions[i] = {e.discrete.numerator, e.discrete.denominator};
        // The count rises entry by entry, so it covers only filled slots when a later request ends
        // the list or fails.
        f->intervalCount = static_cast<uint8_t>(i + 1);
    }
    return 0;
}

// A size that finds no room, or does not fit 16 bits, is skipped with 0, so that the enumeration
// goes on with the next one.
int AddFrame(int fd, uint32_t width, uint32_t height, V4l2Node* node) {
    uvc::FormatInfo& format = node->frames.formats[0];
    if (format.frameCount >= uvc::kMaxFrames || width > 0xFFFF || height > 0xFFFF) return 0;
    // The same j places the frame and its row of fractions; the two arrays must stay in step. The
    // frame's own index counts from 1.
    const int j = format.frameCount++;
    uvc::FrameInfo& f = format.frames[j];
    f.index = static_cast<uint8_t>(j + 1);
    f.width = static_cast<uint16_t>(width);
    f.height = static_cast<uint16_t>(height);
    return ReadIntervals(fd, width, height, &f, node->fractions[j]);
}

// Whether v lies on a range from lo to hi, both included, in steps.
bool OnRange(uint32_t v, uint32_t lo, uint32_t hi, uint32_t step) {
    // The test against lo comes before the subtraction, which would wrap otherwise, and step <= 1
    // keeps a zero step out of the division. From 160 to 640 in steps of 16, 320 lies on the range
    // and 330 does not.
    return v >= lo && v <= hi && (step <= 1 || (v - lo) % step == 0);
}

// The Motion-JPEG frame sizes: each discrete one; of a range, the sizes of
// the profile table that lie on it. 0 or the errno of a device gone.
int ReadFrameSizes(int fd, V4l2Node* node) {
    // The fixed bound ends the loop even if a driver never ends its list.
    for (uint32_t i = 0; i < 256; ++i) {
        v4l2_frmsizeenum e{};
        e.index = i;
        e.pixel_format = V4L2_PIX_FMT_MJPEG;
        if (Xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &e) < 0) return EndOfList(errno);
        if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            if (int err = AddFrame(fd, e.discrete.width, e.discrete.height, node)) return err;
            continue;
        }
        const v4l2_frmsize_stepwise& s = e.stepwise;
        // A range may span very many sizes, so only the profile table's are tried, each needing
        // both its width and its height on the range.
        for (const glimpy::ProfileRow& row : glimpy::kProfileRows)
            if (OnRange(row.W, s.min_width, s.max_width, s.step_width) &&
                OnRange(row.H, s.min_height, s.max_height, s.step_height))
                if (int err = AddFrame(fd, row.W, row.H, node)) return err;
        return 0;
    }
    return 0;
}

}  // namespace

std::vector<std::string> V4l2NodePaths() {
    std::vector<std::pair<int, std::string>> found;
    if (DIR* d = opendir(kClassDir)) {
        while (dirent* e = readdir(d)) {
            const int n = NodeNumber(e->d_name);
            if (n >= 0) found.emplace_back(n, std::string("/dev/") + e->d_name);
        }
        closedir(d);
    }
    // Sorted by number, so that video2 comes before video10, which sorting by name would reverse.
    // Without the class folder the list is empty.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& f : found) paths.push_back(f.second);
    return paths;
}

int V4l2NodeIndex(const std::string& path) {
    unsigned index = 0;
    // With no slash, rfind gives npos and npos + 1 is 0, so a bare node name works too. Links are
    // not followed here: the last part must be the node's own name.
    const std::string name = path.substr(path.rfind('/') + 1);
    return ReadNumber(std::string(kClassDir) + "/" + name + "/index", 10, &index) ? int(index) : -1;
}

// Follows the node's class entry to its real place in the device tree, then climbs until a folder
// has both a bus and a device number.
bool UsbPlaceOfNode(const std::string& path, UsbPlace* place) {
    // A link such as /dev/v4l/by-id/... names the node it points to.
    char resolved[PATH_MAX];
    std::string node = realpath(path.c_str(), resolved) ? resolved : path;
    const std::string name = node.substr(node.rfind('/') + 1);
    if (!realpath((std::string(kClassDir) + "/" + name).c_str(), resolved)) return false;
    // Up from the node's own directory to the USB device: the first with a
    // bus number.
    std::string dir = resolved;
    for (;;) {
        // One part is cut off before each look. From .../1-7/1-7:1.0/video4linux/video0 the third
        // cut reaches 1-7, the USB device. A node on no USB device climbs to /sys/devices and ends
        // there.
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0) return false;
        dir.erase(slash);
        if (dir == "/sys/devices") return false;
        unsigned vendor = 0, product = 0;
        if (ReadNumber(dir + "/busnum", 10, &place->bus) &&
            ReadNumber(dir + "/devnum", 10, &place->address)) {
            // The ids are optional: one that cannot be read stays 0 and the place still counts as
            // found.
            ReadNumber(dir + "/idVendor", 16, &vendor);
            ReadNumber(dir + "/idProduct", 16, &product);
            place->vendor = static_cast<uint16_t>(vendor);
            place->product = static_cast<uint16_t>(product);
            return true;
        }
    }
}

int Xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

int DescribeV4l2Node(int fd, const std::string& path, V4l2Node* node) {
    *node = V4l2Node{};
    // Set before the first ioctl, so a node that cannot be described can still be labelled by its
    // path.
    node->path = path;
    v4l2_capability cap{};
    if (Xioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) return errno;
    node->card = Text(cap.card, sizeof cap.card);
    node->bus = Text(cap.bus_info, sizeof cap.bus_info);
    node->driver = Text(cap.driver, sizeof cap.driver);
    // A node's own capabilities, where the driver gives them apart from the
    // whole device's.
    const uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    // Both flags are needed. A node with only multi-planar capture is neither capture nor
    // metadata.
    node->capture = (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
    node->metadata = !(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) &&
                     (caps & V4L2_CAP_META_CAPTURE);
    // Not an error: a node of another kind returns 0 with empty frames, so callers must look at
    // capture as well.
    if (!node->capture) return 0;
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_fmtdesc f{};
        f.index = i;
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(fd, VIDIOC_ENUM_FMT, &f) < 0) {
            if (int err = EndOfList(errno)) return err;
            break;
        }
        if (f.pixelformat != V4L2_PIX_FMT_MJPEG) {
            if (node->frames.otherFormats < 255) ++node->frames.otherFormats;
            continue;
        }
        if (node->frames.formatCount) continue;  // one Motion-JPEG format
        node->frames.formatCount = 1;
        // V4L2 counts formats from 0 and the description from 1: Motion-JPEG as the driver's
        // second format gets index 2.
        node->frames.formats[0].index = static_cast<uint8_t>(i + 1);
        if (int err = ReadFrameSizes(fd, node)) return err;
    }
    // Reached only when the whole format list was read; an error on the way leaves it false.
    node->frames.hasStreaming = true;
    return 0;
}

int V4l2StreamHeldElsewhere(int fd) {
    v4l2_requestbuffers none{};
    // A count of zero also frees buffers this descriptor has itself requested, so ask before
    // setting up a stream on it.
    none.count = 0;
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    return Xioctl(fd, VIDIOC_REQBUFS, &none) < 0 ? errno : 0;
}

V4l2Verdict JudgeV4l2Node(int fd, const std::string& path) {
    V4l2Verdict v;
    int err = DescribeV4l2Node(fd, path, &v.node);
    v.described = err == 0;
    const CameraProfile p = CurrentCameraProfile();
    v.error = err;
    // The first case that applies gives the reason. With a profile width set, the frames are
    // judged against the profile's size; without one, having a Motion-JPEG format is enough.
    if (err) {
        v.unusable = V4l2Refusal(err);
    } else if (!v.node.capture) {
        v.why = v.node.metadata ? "a metadata node, not a camera"
                                : "not a video capture node with streaming I/O";
    } else if (p.width) {
        v.why = uvc::WhyNoFrame(v.node.frames, p.width, p.height);
    } else if (v.node.frames.formatCount == 0) {
        v.why = "no Motion-JPEG format";
    }
    // Asked even when the profile already found a reason: a camera lacking the frame size and busy
    // too keeps the size in why and gets the busy stream in unusable.
    if (v.described && v.node.capture && (err = V4l2StreamHeldElsewhere(fd)) != 0) {
        v.error = err;
        v.unusable = V4l2Refusal(err);
    }
    if (v.why.empty()) v.why = v.unusable;
    return v;
}

std::string V4l2NodeLabel(const V4l2Node& node) {
    std::string label = node.path;
    if (!node.card.empty()) label += ", " + node.card;
    if (!node.bus.empty()) label += " (" + node.bus + ")";
    return label;
}

// ENODEV and ENXIO both mean a device gone, the same pair EndOfList and FromErrno single out; keep
// the three in agreement.
std::string V4l2Refusal(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return "no permission: see README";
        case EBUSY:
            return "in use by another program";
        case ENOENT:
            return "no such node";
        case ENODEV:
        case ENXIO:
            return "gone";
        default:
            return std::string("cannot open it (") + std::strerror(err) + ")";
    }
}

APIRET FromErrno(int err) {
    switch (err) {
        case 0:
            return NO_ERROR;
        case ENODEV:
        case ENXIO:
            return ERROR_NOT_READY;
        case EBUSY:
            return ERROR_SHARING_VIOLATION;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ETIMEDOUT:
            return ERROR_TIMEOUT;
        default:
            return ERROR_GEN_FAILURE;  // refused (EINVAL), broken (EIO, EPROTO), no bandwidth
                                       // (ENOSPC)
    }
}

uint32_t IntervalOf(uint32_t numerator, uint32_t denominator) {
    if (denominator == 0) return 0;
    // Adding half the denominator rounds to the nearest unit: 1001/30000 s is 333666.67 units and
    // gives 333667. The product needs 64 bits. A zero denominator gives 0, and a time too long for
    // 32 bits, such as 430 s, becomes the largest value.
    const uint64_t v = (uint64_t(numerator) * 10000000u + denominator / 2) / denominator;
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

}  // namespace platform
