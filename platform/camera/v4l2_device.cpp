/*
 * Carries one V4L2 capture node from format to frames and back to a closed descriptor. SetFormat
 * and SetInterval come first, while no buffers are held; StreamUp then maps and queues the
 * buffers, and the stream thread cycles them through WaitReadable, Dequeue and Queue. What is held
 * is recorded in count_, buffersAsked_ and streamOn_, which StreamDown reads to undo just that
 * much, after a partial start as well as a full one. An eventfd beside the node lets another
 * thread cut a wait short.
 */
#include "platform/camera/v4l2_device.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <string>

#include "platform/camera/uvc_match.h"
#include "platform/program_lines.h"

namespace platform {

namespace {

constexpr APIRET kStall = ERROR_GEN_FAILURE;
constexpr uint32_t kBuffersAsked = 4;

void Line(const std::string& text) {
    Say("camera: " + text);
}

std::string Fourcc(uint32_t f) {
    std::string s;
    // The lowest byte is the first character: 0x47504A4D reads as "MJPG". Bytes that do not print
    // become question marks, so the line stays readable.
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((f >> (8 * i)) & 0xFF);
        s += c >= ' ' && c < 127 ? c : '?';
    }
    return s;
}

// The record of a memory-mapped capture buffer.
v4l2_buffer BufferRecord(uint32_t index) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = index;
    return b;
}

}  // namespace

V4l2Device::V4l2Device(int fd, const V4l2Node& node) : fd_(fd), node_(node) {
    // Non-blocking, so that Drain returns at once when no wake-up is pending.
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

V4l2Device::~V4l2Device() {
    Close();
}

APIRET V4l2Device::Failed(int err, const char* step) {
    if (err == ENODEV || err == ENXIO) {
        // Recorded without a line; the driver's later requests look at Gone() and answer
        // ERROR_NOT_READY.
        gone_ = true;
    } else if (err == EBUSY) {
        Line(node_.path + ": " + step + ": in use by another program");
    } else if (err == ENOSPC) {
        Line(node_.path + ": " + step + ": the USB bus has no bandwidth left for it");
    } else {
        Line(node_.path + ": " + step + " failed (" + std::strerror(err) + ")");
    }
    return FromErrno(err);
}

APIRET V4l2Device::SetFormat(uint16_t w, uint16_t h, uint32_t* sizeimage) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = w;
    f.fmt.pix.height = h;
    f.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    if (Xioctl(fd_, VIDIOC_S_FMT, &f) < 0) return Failed(errno, "setting the format");
    // Believe the answer, not the question.
    if (f.fmt.pix.pixelformat != V4L2_PIX_FMT_MJPEG || f.fmt.pix.width != w ||
        f.fmt.pix.height != h) {
        Line(node_.path + " set " + std::to_string(f.fmt.pix.width) + "x" +
             std::to_string(f.fmt.pix.height) + " " + Fourcc(f.fmt.pix.pixelformat) + " where " +
             std::to_string(w) + "x" + std::to_string(h) + " Motion-JPEG was asked");
        // The request itself succeeded, so there is no errno for Failed to translate.
        return kStall;
    }
    *sizeimage = f.fmt.pix.sizeimage;
    return NO_ERROR;
}

APIRET V4l2Device::SetInterval(long frameAt, uint32_t wanted, uint32_t* granted) {
    // frameAt is not checked here: it must be an index into the first format's frames, which also
    // index node_.fractions.
    const uvc::FrameInfo& frame = node_.frames.formats[0].frames[frameAt];
    const uint32_t nearest = uvc::NearestInterval(frame, wanted);
    *granted = nearest;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(fd_, VIDIOC_G_PARM, &parm) < 0 ||
        !(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
        // A driver without a rate to set sends at its own.
        const v4l2_fract& now = parm.parm.capture.timeperframe;
        if (const uint32_t own = IntervalOf(now.numerator, now.denominator)) *granted = own;
        return NO_ERROR;
    }
    // The driver's own fraction for a discrete interval, so that it is
    // granted exactly.
    v4l2_fract asked{nearest, 10000000};
    // A continuous range has no list to search, so it keeps the fraction in 100 ns units. A zero
    // denominator marks no usable fraction and is passed over.
    for (int k = 0; !frame.continuous && k < frame.intervalCount; ++k)
        if (frame.intervals[k] == nearest && node_.fractions[frameAt][k].denominator)
            asked = {node_.fractions[frameAt][k].numerator,
                     node_.fractions[frameAt][k].denominator};
    // Reduced to lowest terms: 400000/10000000 becomes 1/25. Testing for more than 1 also keeps a
    // divisor of 0 out.
    const uint32_t g = std::gcd(asked.numerator, asked.denominator);
    if (g > 1) asked = {asked.numerator / g, asked.denominator / g};
    parm.parm.capture.timeperframe = asked;
    if (Xioctl(fd_, VIDIOC_S_PARM, &parm) < 0) return Failed(errno, "setting the frame rate");
    // The driver writes back the rate it really set, which may differ from the one asked; if that
    // gives no interval, the nearest one chosen above stands.
    const v4l2_fract& got = parm.parm.capture.timeperframe;
    if (const uint32_t g2 = IntervalOf(got.numerator, got.denominator)) *granted = g2;
    return NO_ERROR;
}

// In the order the kernel's documentation gives; any failure goes to the
// one undoing below.
APIRET V4l2Device::StreamUp() {
    APIRET rc = NO_ERROR;
    v4l2_requestbuffers rb{};
    rb.count = kBuffersAsked;
    rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    rb.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(fd_, VIDIOC_REQBUFS, &rb) < 0) return Failed(errno, "asking for buffers");
    // Set as soon as the request succeeds, so that StreamDown gives the buffers up whichever later
    // step fails.
    buffersAsked_ = true;
    if (rb.count == 0) {
        Line(node_.path + " gave no buffers");
        rc = ERROR_NOT_ENOUGH_MEMORY;
    }
    // The driver may grant more or fewer than asked; those beyond kMaxBuffers are neither mapped
    // nor queued.
    const uint32_t n = std::min(rb.count, kMaxBuffers);
    for (uint32_t i = 0; rc == NO_ERROR && i < n; ++i) {
        v4l2_buffer b = BufferRecord(i);
        if (Xioctl(fd_, VIDIOC_QUERYBUF, &b) < 0) {
            rc = Failed(errno, "asking for a buffer");
            break;
        }
        void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
        if (p == MAP_FAILED) {
            rc = Failed(errno, "mapping a buffer");
            break;
        }
        buffers_[i] = {static_cast<uint8_t*>(p), b.length};
        // Raised after each mapping, so if the third mmap fails count_ is 2 and StreamDown unmaps
        // exactly those two.
        count_ = i + 1;
    }
    // Queued before the stream starts, so the driver has buffers to fill from the first frame on.
    for (uint32_t i = 0; rc == NO_ERROR && i < count_; ++i) {
        v4l2_buffer b = BufferRecord(i);
        if (Xioctl(fd_, VIDIOC_QBUF, &b) < 0) rc = Failed(errno, "queueing a buffer");
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (rc == NO_ERROR && Xioctl(fd_, VIDIOC_STREAMON, &type) < 0)
        rc = Failed(errno, "starting the stream");
    if (rc != NO_ERROR) {
        // streamOn_ is still false here, so this skips STREAMOFF and undoes only the mappings and
        // the buffer request.
        StreamDown();
        return rc;
    }
    streamOn_ = true;
    return NO_ERROR;
}

void V4l2Device::StreamDown() {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (streamOn_) (void)Xioctl(fd_, VIDIOC_STREAMOFF, &type);
    streamOn_ = false;
    // Unmapped before the buffers are given up, since a driver may refuse to free buffers that are
    // still mapped. Resetting count_ makes a second call harmless.
    for (uint32_t i = 0; i < count_; ++i) munmap(buffers_[i].start, buffers_[i].length);
    count_ = 0;
    if (buffersAsked_) {
        // Also gives the stream up for other programs.
        v4l2_requestbuffers none{};
        // The count stays 0, which asks the driver to free its buffers.
        none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        none.memory = V4L2_MEMORY_MMAP;
        (void)Xioctl(fd_, VIDIOC_REQBUFS, &none);
    }
    buffersAsked_ = false;
}

void V4l2Device::Close() {
    // Makes a repeated call do nothing, as when the destructor runs after an explicit close. The
    // stream thread must have ended before, since it polls both descriptors.
    if (fd_ < 0) return;
    StreamDown();
    close(fd_);
    fd_ = -1;
    if (wake_ >= 0) close(wake_);
    wake_ = -1;
}

int V4l2Device::WaitReadable(int ms, bool* readable) {
    // poll skips a negative descriptor, so without an eventfd the wait still ends at its timeout.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // Errors and hang-ups count as readiness too, so that the caller goes on to Dequeue and gets
    // the errno that tells what happened.
    const int r = poll(fds, 2, ms);
    *readable = r > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP));
    return r;
}

void V4l2Device::WaitForWake(int ms) {
    pollfd stop = {wake_, POLLIN, 0};
    poll(&stop, 1, ms);
}

// The wait does not read the eventfd, so a wake-up sent before the thread reaches poll is kept,
// and later waits end at once as well until Drain.
void V4l2Device::Wake() {
    const uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
}

// Called once the thread has been joined; a wake-up left over would cut short every wait of the
// next stream.
void V4l2Device::Drain() {
    uint64_t drained;
    if (wake_ >= 0) (void)!read(wake_, &drained, sizeof drained);
}

int V4l2Device::Dequeue(v4l2_buffer* b) {
    *b = BufferRecord(0);
    // The node is opened non-blocking, so EAGAIN here means that no frame is ready, not that the
    // stream failed.
    return Xioctl(fd_, VIDIOC_DQBUF, b) < 0 ? errno : 0;
}

// Expects the record Dequeue filled in, whose index names the buffer; after this the driver may
// overwrite its bytes.
int V4l2Device::Queue(v4l2_buffer* b) {
    return Xioctl(fd_, VIDIOC_QBUF, b) < 0 ? errno : 0;
}

}  // namespace platform
