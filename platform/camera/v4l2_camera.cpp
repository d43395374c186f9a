#include "platform/camera/v4l2_camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

#include "platform/camera/camera_profile.h"
#include "platform/camera/stream_thread.h"
#include "platform/camera/uvc_match.h"
#include "platform/camera/uvc_request.h"
#include "platform/camera/v4l2_controls.h"
#include "platform/camera/v4l2_nodes.h"
#include "platform/control_program.h"
#include "platform/program_lines.h"
#include "platform/stats.h"
#include "platform/transfer_halves.h"
#include "platform/uvc_payload.h"
#include "profile/profile_table.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
namespace wire = glimpy::uvc;

constexpr APIRET kStall = ERROR_GEN_FAILURE;
constexpr uint8_t kMjpegFormat = 2;  // the program's camera's Motion-JPEG format
constexpr uint32_t kBuffersAsked = 4;
constexpr uint32_t kMaxBuffers = 8;
// No frame for this long is a stream that has stopped (peers wait one to a
// few seconds).
constexpr auto kFrameTimeout = std::chrono::seconds(3);
// A half the program still holds is waited for as long as the camera's
// packets for it would take on the bus; then they are lost.
constexpr auto kMicroframe = std::chrono::microseconds(125);
// After a readiness that brought no frame: how long to wait before asking
// again, so that a descriptor always reported ready is not spun on.
constexpr int kNotReadyPauseMs = 2;

void Line(const std::string& text) {
    Say("camera: " + text);
}

std::string Fourcc(uint32_t f) {
    std::string s;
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

// The host's monotonic clock in 48 MHz ticks, the payload header's clock
// rate.
uint32_t Ticks48(Clock::time_point t) {
    return static_cast<uint32_t>(
        uint64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count()) *
        48 / 1000);
}

class V4l2Camera : public CameraDevice {
  public:
    V4l2Camera(int fd, const V4l2Node& node) : fd_(fd), node_(node), controls_(fd) {
        wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    ~V4l2Camera() override {
        Close();
        AppendStatsLine("camera frames_dequeued=" + std::to_string(framesDequeued_) +
                        " frames_damaged=" + std::to_string(framesDamaged_) +
                        " halves_filled=" + std::to_string(halvesFilled_) +
                        " halves_lost=" + std::to_string(halvesLost_));
    }

    APIRET Control(uint8_t* packet, ULONG length) override {
        uvc::ControlRequest r;
        if (!uvc::ReadControlRequest(packet, length, &r)) return ERROR_INVALID_PARAMETER;
        if (gone_) return ERROR_NOT_READY;
        switch (r.kind) {
            // The kernel's driver runs the camera in its configuration; the
            // program's configuration 1 is that one.
            case uvc::RequestKind::kSetConfiguration:
                return r.value == 1 ? NO_ERROR : kStall;
            case uvc::RequestKind::kSetInterface:
                return SetInterface(r.value, r.index);
            case uvc::RequestKind::kProbeSet:
            case uvc::RequestKind::kCommitSet:
                return SetStream(r);
            case uvc::RequestKind::kProbeQuery:
                return Query(r);
            case uvc::RequestKind::kOther:
                break;
        }
        return kStall;  // the kernel's driver keeps the camera's other requests
    }

    APIRET Start(const uint8_t* parm, ULONG parmLength, uint8_t* transfer,
                 ULONG transferLength) override {
        std::lock_guard<std::mutex> lock(streamMutex_);
        if (gone_) return ERROR_NOT_READY;
        if (!parm || parmLength != kStartPacketSize || !transfer ||
            transferLength != kTransferBufferSize)
            return ERROR_INVALID_PARAMETER;
        const wire::StartPacket start = wire::ReadStartPacket(parm);
        const uint32_t stride = glimpy::PacketStrideOf(start.wMaxPacketSize);
        if (alternate_ == 0 || start.alternate != alternate_ ||
            start.wMaxPacketSize != glimpy::AlternatePacketSize(alternate_) ||
            !wire::DescribesTransferHalves(start, stride))
            return kStall;
        StopThread();
        if (!streamOn_)
            if (APIRET rc = StreamUp()) return rc;
        hev_ = start.isoDoneSem;
        transfer_ = transfer;
        stride_ = stride;
        packets_ = start.packets;
        std::memset(transfer_, 0, kTransferBufferSize);
        failed_ = NO_ERROR;
        halves_.Start();
        stopThread_ = false;
        thread_ = std::thread([this] { Stream(); });
        return NO_ERROR;
    }

    APIRET Stop() override {
        std::lock_guard<std::mutex> lock(streamMutex_);
        StopThread();
        StreamDown();
        return NO_ERROR;
    }

    APIRET Release() override {
        if (gone_) return ERROR_NOT_READY;
        if (APIRET rc = failed_) return rc;
        return halves_.Release() ? NO_ERROR : kStall;
    }

    APIRET Close() override {
        std::lock_guard<std::mutex> lock(streamMutex_);
        if (fd_ < 0) return NO_ERROR;
        StopThread();
        StreamDown();
        controls_.Forget();
        close(fd_);
        fd_ = -1;
        if (wake_ >= 0) close(wake_);
        wake_ = -1;
        return NO_ERROR;
    }

    CameraControls* Controls() override { return &controls_; }

  private:
    // ------------------------------------------------------- negotiation

    // A probe or commit: the format and frame the program names become the
    // node's format, its interval the node's frame rate; the answer is what
    // the program's camera would answer with what the kernel granted.
    APIRET SetStream(const uvc::ControlRequest& r) {
        if (r.commit && probed_ && std::memcmp(r.data, probe_, uvc::kProbeBytes) == 0) {
            std::memcpy(commit_, probe_, uvc::kProbeBytes);
            committed_ = true;
            return NO_ERROR;
        }
        const glimpy::ProfileRow* row = glimpy::RowOfFrameIndex(r.data[uvc::kProbeFrameIndex]);
        if (r.data[uvc::kProbeFormatIndex] != kMjpegFormat || !row) return kStall;
        uint16_t w = row->W, h = row->H;
        const CameraProfile p = CurrentCameraProfile();
        if (p.width) {
            w = p.width;
            h = p.height;
        }
        uvc::FrameChoice c = uvc::FindFrame(node_.frames, w, h);
        if (!c.frame) {
            Line(uvc::WhyNoFrame(node_.frames, w, h));
            return kStall;
        }
        std::lock_guard<std::mutex> lock(streamMutex_);
        if (streamOn_) return ERROR_SHARING_VIOLATION;  // the kernel's EBUSY: not while streaming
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
                 std::to_string(f.fmt.pix.height) + " " + Fourcc(f.fmt.pix.pixelformat) +
                 " where " + std::to_string(w) + "x" + std::to_string(h) +
                 " Motion-JPEG was asked");
            return kStall;
        }
        const uint32_t interval = SetInterval(*c.frame, c.frame - c.format->frames,
                                              wire::ReadLe32(r.data + uvc::kProbeFrameInterval));
        if (interval == 0) return Failed(errno, "setting the frame rate");
        uint8_t* answer = r.commit ? commit_ : probe_;
        std::memcpy(answer, r.data, uvc::kProbeBytes);
        wire::WriteLe32(answer + uvc::kProbeFrameInterval, interval);
        wire::WriteLe32(answer + uvc::kProbeMaxVideoFrameSize,
                        f.fmt.pix.sizeimage ? f.fmt.pix.sizeimage : uint32_t(w) * h * 2);
        wire::WriteLe32(answer + uvc::kProbeMaxPayloadTransferSize,
                        glimpy::PacketStrideOf(row->wMaxPacketSize));
        (r.commit ? committed_ : probed_) = true;
        return NO_ERROR;
    }

    // The frame rate nearest to the one asked for; the interval the driver
    // granted (100 ns units), or 0 with errno when it refused.
    uint32_t SetInterval(const uvc::FrameInfo& frame, long frameAt, uint32_t wanted) {
        const uint32_t nearest = uvc::NearestInterval(frame, wanted ? wanted : 666666);
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(fd_, VIDIOC_G_PARM, &parm) < 0 ||
            !(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
            // A driver without a rate to set sends at its own.
            const v4l2_fract& now = parm.parm.capture.timeperframe;
            const uint32_t own = IntervalOf(now.numerator, now.denominator);
            return own ? own : nearest;
        }
        v4l2_fract asked{nearest, 10000000};
        for (int k = 0; !frame.continuous && k < frame.intervalCount; ++k)
            if (frame.intervals[k] == nearest && node_.fractions[frameAt][k].denominator)
                asked = {node_.fractions[frameAt][k].numerator,
                         node_.fractions[frameAt][k].denominator};
        const uint32_t g = std::gcd(asked.numerator, asked.denominator);
        if (g > 1) asked = {asked.numerator / g, asked.denominator / g};
        parm.parm.capture.timeperframe = asked;
        if (Xioctl(fd_, VIDIOC_S_PARM, &parm) < 0) return 0;
        const v4l2_fract& got = parm.parm.capture.timeperframe;
        const uint32_t granted = IntervalOf(got.numerator, got.denominator);
        return granted ? granted : nearest;
    }

    APIRET Query(const uvc::ControlRequest& r) {
        if (!(r.commit ? committed_ : probed_)) return kStall;
        std::memcpy(r.data, r.commit ? commit_ : probe_, uvc::kProbeBytes);
        return NO_ERROR;
    }

    // An alternate setting of the program's camera starts the stream, 0
    // ends it.
    APIRET SetInterface(uint16_t value, uint16_t index) {
        if (index != 1 || value > 0xFF ||
            (value && !glimpy::AlternatePacketSize(static_cast<uint8_t>(value))))
            return kStall;
        std::lock_guard<std::mutex> lock(streamMutex_);
        if (value == 0) {
            StopThread();
            StreamDown();
            alternate_ = 0;
            return NO_ERROR;
        }
        if (!committed_) return kStall;
        if (!streamOn_)
            if (APIRET rc = StreamUp()) return rc;
        alternate_ = static_cast<uint8_t>(value);
        return NO_ERROR;
    }

    // One line for a request the driver refused, and its return code; a
    // camera that is gone needs no line (the program reports the unplug).
    APIRET Failed(int err, const char* what) {
        if (err == ENODEV || err == ENXIO) {
            gone_ = true;
        } else if (err == EBUSY) {
            Line(node_.path + ": " + what + ": in use by another program");
        } else if (err == ENOSPC) {
            Line(node_.path + ": " + what + ": the USB bus has no bandwidth left for it");
        } else {
            Line(node_.path + ": " + what + " failed (" + std::strerror(err) + ")");
        }
        return FromErrno(err);
    }

    // ------------------------------------------------- buffers up, down

    // Asks for buffers, maps and queues each, then streams on; any failure
    // undoes what was done. Under streamMutex_.
    APIRET StreamUp() {
        v4l2_requestbuffers rb{};
        rb.count = kBuffersAsked;
        rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        rb.memory = V4L2_MEMORY_MMAP;
        if (Xioctl(fd_, VIDIOC_REQBUFS, &rb) < 0) return Failed(errno, "asking for buffers");
        buffersAsked_ = true;
        if (rb.count == 0) {
            Line(node_.path + " gave no buffers");
            StreamDown();
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        const uint32_t n = std::min(rb.count, kMaxBuffers);
        for (uint32_t i = 0; i < n; ++i) {
            v4l2_buffer b = BufferRecord(i);
            if (Xioctl(fd_, VIDIOC_QUERYBUF, &b) < 0) {
                APIRET rc = Failed(errno, "asking for a buffer");
                StreamDown();
                return rc;
            }
            void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
            if (p == MAP_FAILED) {
                APIRET rc = Failed(errno, "mapping a buffer");
                StreamDown();
                return rc;
            }
            buffers_[i] = {static_cast<uint8_t*>(p), b.length};
            count_ = i + 1;
        }
        for (uint32_t i = 0; i < count_; ++i) {
            v4l2_buffer b = BufferRecord(i);
            if (Xioctl(fd_, VIDIOC_QBUF, &b) < 0) {
                APIRET rc = Failed(errno, "queueing a buffer");
                StreamDown();
                return rc;
            }
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(fd_, VIDIOC_STREAMON, &type) < 0) {
            APIRET rc = Failed(errno, "starting the stream");
            StreamDown();
            return rc;
        }
        streamOn_ = true;
        return NO_ERROR;
    }

    // Stream off, unmap each buffer, free them; whatever of it is held.
    // Under streamMutex_, with the stream thread stopped.
    void StreamDown() {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (streamOn_) (void)Xioctl(fd_, VIDIOC_STREAMOFF, &type);
        streamOn_ = false;
        for (uint32_t i = 0; i < count_; ++i) munmap(buffers_[i].start, buffers_[i].length);
        count_ = 0;
        if (buffersAsked_) {
            // Also gives the stream up for other programs.
            v4l2_requestbuffers none{};
            none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            none.memory = V4L2_MEMORY_MMAP;
            (void)Xioctl(fd_, VIDIOC_REQBUFS, &none);
        }
        buffersAsked_ = false;
    }

    // ------------------------------------------------------- the stream

    void StopThread() {
        if (!thread_.joinable()) return;
        stopThread_ = true;
        halves_.End();
        const uint64_t one = 1;
        if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
        thread_.join();
        uint64_t drained;
        if (wake_ >= 0) (void)!read(wake_, &drained, sizeof drained);
    }

    // The stream has ended by itself: the program learns of it at its next
    // release request, which one more post brings about.
    void EndStream(APIRET rc) {
        if (rc == ERROR_NOT_READY)
            gone_ = true;
        else
            failed_ = rc;
        if (hev_) DosPostEventSem(hev_);
    }

    // Waits for the node or the stop, at most ms; poll's answer.
    int WaitReadable(int ms, bool* readable) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        const int r = poll(fds, 2, ms);
        *readable = r > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP));
        return r;
    }

    void Stream() {
        BecomeStreamThread("v4l2-camera");
        Clock::time_point lastFrame = Clock::now();
        while (!stopThread_) {
            bool readable = false;
            if (WaitReadable(200, &readable) < 0 && errno != EINTR) {
                EndStream(Failed(errno, "waiting for a frame"));
                return;
            }
            if (stopThread_) return;
            v4l2_buffer b = BufferRecord(0);
            if (Xioctl(fd_, VIDIOC_DQBUF, &b) < 0) {
                const int err = errno;
                if (err != EAGAIN) {
                    EndStream(Failed(err, "taking a frame"));
                    return;
                }
                if (Clock::now() - lastFrame > kFrameTimeout) {
                    Line(node_.path + " sent no frame for " +
                         std::to_string(kFrameTimeout.count()) + " seconds");
                    EndStream(ERROR_TIMEOUT);
                    return;
                }
                // Readiness is a hint: a regular file, or a wake-up another
                // reader took, reports it without a frame. Wait a moment
                // (for the stop alone) before asking again.
                if (readable) {
                    pollfd stop = {wake_, POLLIN, 0};
                    poll(&stop, 1, kNotReadyPauseMs);
                }
                continue;
            }
            lastFrame = Clock::now();
            if (b.index < count_) {
                ++framesDequeued_;
                const bool damaged = b.flags & V4L2_BUF_FLAG_ERROR;
                if (damaged) ++framesDamaged_;
                const uint64_t us =
                    uint64_t(b.timestamp.tv_sec) * 1000000u + uint64_t(b.timestamp.tv_usec);
                uint32_t pts = static_cast<uint32_t>(us * 48);
                if (pts == lastPts_) ++pts;
                lastPts_ = pts;
                LayOut(buffers_[b.index].start, std::min(b.bytesused, buffers_[b.index].length),
                       pts, damaged, lastFrame);
            }
            // Given back at once: no buffer is kept across a wait.
            if (Xioctl(fd_, VIDIOC_QBUF, &b) < 0) {
                EndStream(Failed(errno, "giving a buffer back"));
                return;
            }
        }
    }

    // One frame as the program's camera sends it: 12-byte payload headers
    // (EOH, SCR and PTS set, FID toggled per frame, EOF on the last packet,
    // the error bit on every packet of a damaged frame) at the profile's
    // packet stride, a half at a time; the rest of a frame's last half stays
    // empty. The source clock is the host's when the frame was dequeued.
    void LayOut(const uint8_t* frame, uint32_t size, uint32_t pts, bool damaged,
                Clock::time_point taken) {
        const uint32_t payload = stride_ - wire::kPayloadHeaderLength;
        const uint32_t scr = Ticks48(taken);
        const uint16_t sof = static_cast<uint16_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(taken.time_since_epoch())
                .count() &
            0x7FF);
        fid_ ^= wire::kFID;
        uint32_t offset = 0;
        while (offset < size && !stopThread_) {
            int half = 0;
            const bool free = halves_.NextFree(&half) ||
                              halves_.WaitNextFree(&half, Clock::now() + kMicroframe * packets_);
            uint8_t* h = transfer_ + size_t(half) * glimpy::kHalfBytes;
            uint8_t* table = h + wire::LengthTableOffset(packets_);
            for (uint32_t i = 0; i < packets_; ++i) {
                const uint32_t n = offset < size ? std::min(payload, size - offset) : 0;
                offset += n;
                if (!free) continue;  // lost, as on the bus
                if (n == 0) {
                    wire::WriteLe16(table + 2 * i, 0);
                    continue;
                }
                uint8_t* p = h + wire::PacketOffset(i, stride_);
                p[0] = static_cast<uint8_t>(wire::kPayloadHeaderLength);
                p[1] = static_cast<uint8_t>(wire::kEOH | wire::kSCR | wire::kPTS | fid_ |
                                            (offset == size ? wire::kEOF : 0) |
                                            (damaged ? wire::kERR : 0));
                wire::WriteLe32(p + wire::kPresentationTimeOffset, pts);
                wire::WriteLe32(p + wire::kSourceClockOffset, scr);
                wire::WriteLe16(p + wire::kSourceClockOffset + 4, sof);
                std::memcpy(p + wire::kPayloadHeaderLength, frame + offset - n, n);
                wire::WriteLe16(table + 2 * i,
                                static_cast<uint16_t>(wire::kPayloadHeaderLength + n));
            }
            if (!free) {
                ++halvesLost_;
                continue;
            }
            ++halvesFilled_;
            halves_.HandOver();
            DosPostEventSem(hev_);
        }
    }

    struct Buffer {
        uint8_t* start = nullptr;
        uint32_t length = 0;
    };

    int fd_;
    int wake_ = -1;  // wakes the stream thread's wait at a stop
    V4l2Node node_;
    V4l2Controls controls_;  // on the same descriptor
    std::atomic<bool> gone_{false};
    std::atomic<APIRET> failed_{NO_ERROR};
    uint8_t probe_[26] = {}, commit_[26] = {};
    bool probed_ = false, committed_ = false;
    uint8_t alternate_ = 0;

    std::mutex streamMutex_;  // start, stop, close and the alternate setting, one at a time
    bool streamOn_ = false, buffersAsked_ = false;
    Buffer buffers_[kMaxBuffers];
    uint32_t count_ = 0;
    std::thread thread_;
    std::atomic<bool> stopThread_{false};

    HEV hev_ = 0;
    uint8_t* transfer_ = nullptr;
    uint32_t stride_ = 0, packets_ = 0;
    wire::HalfOwnership halves_;
    uint8_t fid_ = 0;       // stream thread only
    uint32_t lastPts_ = 0;  // stream thread only
    uint64_t framesDequeued_ = 0, framesDamaged_ = 0, halvesFilled_ = 0, halvesLost_ = 0;
};

}  // namespace

V4l2OpenResult OpenV4l2Camera(const std::string& path) {
    V4l2OpenResult result;
    result.label = path;
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.why = V4l2Refusal(errno);
        return result;
    }
    V4l2Node node;
    int err = DescribeV4l2Node(fd, path, &node);
    if (err == 0) result.label = V4l2NodeLabel(node);
    const CameraProfile p = CurrentCameraProfile();
    if (err) {
        result.why = V4l2Refusal(err);
    } else if (!node.capture) {
        result.metadata = node.metadata;
        result.why = node.metadata ? "a metadata node, not a camera"
                                   : "not a video capture node with streaming I/O";
    } else if (p.width) {
        result.why = uvc::WhyNoFrame(node.frames, p.width, p.height);
    } else if (node.frames.formatCount == 0) {
        result.why = "no Motion-JPEG format";
    }
    if (result.why.empty() && (err = V4l2StreamHeldElsewhere(fd)) != 0)
        result.why = V4l2Refusal(err);
    if (!result.why.empty()) {
        close(fd);
        return result;
    }
    result.device = std::make_unique<V4l2Camera>(fd, node);
    return result;
}

}  // namespace platform
