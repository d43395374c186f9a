// A camera of the kernel's video driver emulated for tests at the V4L2
// level: a umockdev test bed with /dev/videoN and its sysfs entry
// (/sys/class/video4linux/videoN with its name, below the USB camera it
// belongs to, which is emulated at the usbfs level bound to that driver),
// a metadata node beside it, and an ioctl handler for the V4L2 requests.
// The device node has contents, so that it is a regular file and mmap of it
// maps the buffers; the handler writes each frame at its buffer's offset
// before it completes the DQBUF that yields it. A DQBUF with no frame done
// is held and answered by the camera's clock when the next frame is done,
// or with EAGAIN after a short while, as a non-blocking DQBUF after a poll
// (poll of a regular file always says ready). The frames come from the
// simulated camera's scene. Like the kernel's driver, the stream belongs to
// the descriptor that set its format or asked for buffers until that
// descriptor frees them or is closed; any other gets EBUSY.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/emulated_frame_shapes.h"
#include "tests/support/emulated_usb_camera.h"

namespace glimpy_test {

struct EmulatedV4l2Layout {
    EmulatedCameraLayout usb =
        EmulatedCameraLayout::Chicony();  // the USB camera the nodes belong to
    int number = 0;                       // /dev/videoN; the metadata node is N + 1
    std::string card = "Integrated Camera: Integrated C";
    bool yuyvFirst = true;        // a YUYV format listed before Motion-JPEG
    bool mjpeg = true;            // the Motion-JPEG format, with usb.frames as its sizes
    bool metadataNode = true;     // a metadata capture node beside it
    uint32_t maxBuffers = 4;      // REQBUFS grants at most this many
    bool intervalRanges = false;  // each frame's three intervals are a range: least, most, step
    bool continuousIntervals = false;  // with intervalRanges: any interval of the range
    // Motion-JPEG sizes as a stepwise range (maxWidth 0: usb.frames, each
    // discrete); a size on it not among usb.frames has 15 frames a second.
    struct SizeRange {
        uint32_t minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0, stepWidth = 0,
                 stepHeight = 0;
    } sizeRange;
    // The nodes stat as character devices (81, N), as programs that check
    // for one want (the node's backing stays a regular file for mmap).
    bool characterDevices = false;
    static EmulatedV4l2Layout Chicony();
};

struct EmulatedV4l2Faults {
    double damagedPercent = 0;  // frames done with V4L2_BUF_FLAG_ERROR
    bool frozen = false;        // the stream runs but no frame is ever done
    bool noPermission = false;  // the node refuses this user (EACCES)
    // The capture node answers this request with ENODEV (0: none), as a
    // camera unplugged while it is being described.
    unsigned long goneAt = 0;
    bool metadataGone = false;  // the metadata node answers ENODEV to everything
    // S_FMT grants this size whatever is asked (0: the size asked for).
    uint32_t grantedWidth = 0, grantedHeight = 0;
    double speed = 1.0;  // 1 is real time
    std::string source = "scene";
    FrameShape shape = FrameShape::kCamera;  // the frames as a camera of this kind sends them
    std::string logPath;  // open, format, buffers, stream on and off, close: a line each
    // How long a DQBUF with no frame done is held before it is answered
    // EAGAIN: the program polls, then dequeues; a program that trusts the
    // poll's answer (fswebcam) needs the next frame to come first.
    int holdMs = 20;
};

struct EmulatedV4l2Stats {
    int clients = 0;  // descriptors of the capture node open now
    bool streaming = false;
    uint32_t buffers = 0;  // allocated now
    uint32_t queued = 0;   // with the driver now (queued or done)
    uint32_t width = 0, height = 0, pixelformat = 0;
    uint32_t numerator = 0, denominator = 0;  // time per frame
    uint64_t framesDone = 0, framesDropped = 0, framesDamaged = 0, dequeued = 0;
    uint32_t sizeimage = 0;
    int freedWhileMapped = 0;            // buffers freed while this process still mapped them
    int mappings = 0;                    // mappings of the node in this process now
    int64_t streamStartNs = 0;           // steady clock: the stream's start
    std::vector<uint32_t> frameSizes;    // bytes of each frame done, in order (the first 64)
    std::vector<uint64_t> frameTimesUs;  // and its time stamp, in microseconds
};

class EmulatedV4l2Camera {
  public:
    explicit EmulatedV4l2Camera(const EmulatedV4l2Layout& layout = EmulatedV4l2Layout::Chicony(),
                                const EmulatedV4l2Faults& faults = {});
    ~EmulatedV4l2Camera();
    // From now on every request fails with ENODEV, as for an unplugged camera.
    void Unplug();
    EmulatedV4l2Stats Stats();
    // Waits (a second at most) until that many descriptors of the node are
    // open: the emulation learns of a close a moment after it.
    bool WaitForClients(int clients);
    std::string Node() const;  // "/dev/video0"
    // A control's value now by its id (V4L2_CID_...), -1 for none.
    int32_t ControlValue(uint32_t id);
    // The JPEG frame the scene gives with that sequence number, as the
    // camera sends it.
    std::vector<uint8_t> SceneFrame(uint64_t sequence);
    // That frame as this camera sends it, in its shape.
    std::vector<uint8_t> SentFrame(uint64_t sequence);

    struct State;

  private:
    std::unique_ptr<EmulatedUsbCamera> usb_;
    std::unique_ptr<State> s_;
};

// For a whole program run on the emulated camera: the profile's camera as a
// V4L2 node, with its pictures from GLIMPY_SIM_SOURCE, its frames in the
// shape GLIMPY_EMULATED_SHAPE names and its log at GLIMPY_EMULATED_LOG. Never destroyed: the
// program ends the process itself.
void StartProcessEmulatedV4l2Camera();
// The faults such a camera has: GLIMPY_SIM_SOURCE, GLIMPY_EMULATED_SHAPE,
// GLIMPY_EMULATED_LOG.
EmulatedV4l2Faults ProcessV4l2Faults();

}  // namespace glimpy_test
