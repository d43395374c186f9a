#include "platform/camera/v4l2_camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/camera/camera_profile.h"
#include "platform/camera/frame_normaliser.h"
#include "platform/camera/frame_packetiser.h"
#include "platform/camera/frame_report.h"
#include "platform/camera/stream_thread.h"
#include "platform/camera/uvc_match.h"
#include "platform/camera/uvc_request.h"
#include "platform/camera/v4l2_controls.h"
#include "platform/camera/v4l2_device.h"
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

constexpr APIRET kStall = ERROR_GEN_FAILURE;
constexpr uint8_t kMjpegFormat = 2;  // the program's camera's Motion-JPEG format
// No frame for this long is a stream that has stopped (peers wait one to a
// few seconds).
constexpr auto kFrameTimeout = std::chrono::seconds(3);
// After a readiness that brought no frame: how long to wait before asking
// again, so that a descriptor always reported ready is not spun on.
constexpr int kNotReadyPauseMs = 2;
constexpr auto kNotReadyPause = std::chrono::milliseconds(kNotReadyPauseMs);

void Line(const std::string& text) {
    Say("camera: " + text);
}

// The program's requests as its own camera would answer them, over the
// node: the probe and commit become the node's format and frame rate,
// SET_INTERFACE starts and ends the stream, and a stream thread takes each
// frame the kernel hands over, makes it the frame the program's camera would
// send and lays it into the transfer halves.
class V4l2Camera : public CameraDevice {
  public:
    V4l2Camera(int fd, const V4l2Node& node) : device_(fd, node), controls_(fd) {}
    ~V4l2Camera() override {
        Close();
        AppendStatsLine("camera frames_dequeued=" + std::to_string(framesDequeued_) +
                        " frames_damaged=" + std::to_string(framesDamaged_) +
                        " halves_filled=" + std::to_string(packetiser_.HalvesFilled()) +
                        " halves_lost=" + std::to_string(packetiser_.HalvesLost()));
    }

    APIRET Control(uint8_t* packet, ULONG length) override {
        uvc::ControlRequest r;
        if (!uvc::ReadControlRequest(packet, length, &r)) return ERROR_INVALID_PARAMETER;
        if (device_.Gone()) return ERROR_NOT_READY;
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
        if (device_.Gone()) return ERROR_NOT_READY;
        uvc::StartRequest start;
        if (APIRET rc = uvc::ReadStartRequest(parm, parmLength, transfer, transferLength, &start))
            return rc;
        if (!uvc::StartsTheSetAlternate(start, alternate_)) return kStall;
        StopThread();
        if (!device_.StreamOn())
            if (APIRET rc = StreamUp()) return rc;
        std::memset(transfer, 0, kTransferBufferSize);
        hev_ = start.packet.isoDoneSem;
        failed_ = NO_ERROR;
        packetiser_.Start(hev_, transfer, start.stride, start.packet.packets);
        stopThread_ = false;
        thread_ = std::thread([this] { Stream(); });
        return NO_ERROR;
    }

    APIRET Stop() override {
        std::lock_guard<std::mutex> lock(streamMutex_);
        StopThread();
        device_.StreamDown();
        return NO_ERROR;
    }

    APIRET Release() override {
        if (device_.Gone()) return ERROR_NOT_READY;
        if (APIRET rc = failed_) return rc;
        return packetiser_.Release() ? NO_ERROR : kStall;
    }

    APIRET Close() override {
        std::lock_guard<std::mutex> lock(streamMutex_);
        StopThread();
        controls_.Forget();
        device_.Close();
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
        const uvc::CameraDescription& frames = device_.Node().frames;
        uvc::FrameChoice c = uvc::FindFrame(frames, w, h);
        if (!c.frame) {
            Line(uvc::WhyNoFrame(frames, w, h));
            return kStall;
        }
        std::lock_guard<std::mutex> lock(streamMutex_);
        // The kernel's EBUSY: not while streaming.
        if (device_.StreamOn()) return ERROR_SHARING_VIOLATION;
        uint32_t sizeimage = 0, interval = 0;
        if (APIRET rc = device_.SetFormat(w, h, &sizeimage)) return rc;
        width_ = w;
        height_ = h;
        uint32_t wanted = uvc::ReadLe32(r.data + uvc::kProbeFrameInterval);
        if (APIRET rc = device_.SetInterval(c.frame - c.format->frames,
                                            wanted ? wanted : glimpy::kFrameInterval, &interval))
            return rc;
        uint8_t* answer = r.commit ? commit_ : probe_;
        std::memcpy(answer, r.data, uvc::kProbeBytes);
        uvc::WriteLe32(answer + uvc::kProbeFrameInterval, interval);
        uvc::WriteLe32(answer + uvc::kProbeMaxVideoFrameSize,
                       sizeimage ? sizeimage : uint32_t(w) * h * 2);
        uvc::WriteLe32(answer + uvc::kProbeMaxPayloadTransferSize,
                       glimpy::PacketStrideOf(row->wMaxPacketSize));
        (r.commit ? committed_ : probed_) = true;
        return NO_ERROR;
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
            device_.StreamDown();
            alternate_ = 0;
            return NO_ERROR;
        }
        if (!committed_) return kStall;
        if (!device_.StreamOn())
            if (APIRET rc = StreamUp()) return rc;
        alternate_ = static_cast<uint8_t>(value);
        return NO_ERROR;
    }

    // Buffers up and streaming; the normaliser ready for the stream's
    // frames. Under streamMutex_.
    APIRET StreamUp() {
        if (APIRET rc = device_.StreamUp()) return rc;
        normaliser_.Begin(width_, height_);
        return NO_ERROR;
    }

    // ------------------------------------------------------- the stream

    void StopThread() {
        if (!thread_.joinable()) return;
        stopThread_ = true;
        packetiser_.End();
        device_.Wake();
        thread_.join();
        device_.Drain();
    }

    // The stream has ended by itself: the program learns of it at its next
    // release request, which one more post brings about.
    void EndStream(APIRET rc) {
        if (rc == ERROR_NOT_READY)
            device_.MarkGone();
        else
            failed_ = rc;
        if (hev_) DosPostEventSem(hev_);
    }

    void Stream() {
        BecomeStreamThread("v4l2-camera");
        Clock::time_point lastFrame = Clock::now();
        while (!stopThread_) {
            bool readable = false;
            if (device_.WaitReadable(200, &readable) < 0 && errno != EINTR) {
                EndStream(device_.Failed(errno, "waiting for a frame"));
                return;
            }
            if (stopThread_) return;
            v4l2_buffer b;
            const Clock::time_point asked = Clock::now();
            if (const int err = device_.Dequeue(&b)) {
                if (err != EAGAIN) {
                    EndStream(device_.Failed(err, "taking a frame"));
                    return;
                }
                const Clock::time_point now = Clock::now();
                if (now - lastFrame > kFrameTimeout) {
                    Line(device_.Node().path + " sent no frame for " +
                         std::to_string(kFrameTimeout.count()) + " seconds");
                    EndStream(ERROR_TIMEOUT);
                    return;
                }
                // Readiness is a hint: a regular file, or a wake-up another
                // reader took, reports it without a frame. Wait a moment
                // (for the stop alone) before asking again, unless the
                // answer itself took that long: then nothing is spun on.
                if (readable && now - asked < kNotReadyPause) device_.WaitForWake(kNotReadyPauseMs);
                continue;
            }
            lastFrame = Clock::now();
            if (b.index < device_.Count()) Pass(b, lastFrame);
            // Given back at once: no buffer is kept across a wait.
            if (const int err = device_.Queue(&b)) {
                EndStream(device_.Failed(err, "giving a buffer back"));
                return;
            }
        }
    }

    // One frame the kernel handed over, into the halves as the frame the
    // program's camera would send.
    void Pass(const v4l2_buffer& b, Clock::time_point taken) {
        ++framesDequeued_;
        const uint64_t us = uint64_t(b.timestamp.tv_sec) * 1000000u + uint64_t(b.timestamp.tv_usec);
        uint32_t pts = static_cast<uint32_t>(us * 48);
        // The program's streaming loop starts a frame when the presentation
        // time changes: two frames with one time stamp would be one frame to
        // it.
        if (pts == lastPts_) ++pts;
        lastPts_ = pts;
        FrameNormaliser::Frame frame{device_.Bytes(b.index),
                                     std::min(b.bytesused, device_.Length(b.index)),
                                     (b.flags & V4L2_BUF_FLAG_ERROR) != 0};
        if (frame.damaged)
            CountDamagedFrame();  // the kernel's driver found it damaged
        else
            frame = Normalised(frame);
        if (frame.damaged) ++framesDamaged_;
        packetiser_.LayOut(frame.bytes, static_cast<uint32_t>(frame.size), pts, frame.damaged,
                           taken, stopThread_);
    }

    // The frame the program's camera would send, its lines said once.
    FrameNormaliser::Frame Normalised(const FrameNormaliser::Frame& sent) {
        const FrameNormaliser::Frame frame = normaliser_.Normalise(sent.bytes, sent.size);
        if (!normaliser_.Line().empty()) Line(normaliser_.Line());
        if (frame.damaged)
            NoteFrameRefused(normaliser_.Refusal(), true, normaliser_.RefusalSaid());
        else
            NoteFrameTaken();
        return frame;
    }

    V4l2Device device_;
    V4l2Controls controls_;  // on the same descriptor
    std::atomic<APIRET> failed_{NO_ERROR};
    // The probe and commit answers, UVC 1.0's structure.
    uint8_t probe_[uvc::kProbeBytes] = {}, commit_[uvc::kProbeBytes] = {};
    bool probed_ = false, committed_ = false;
    uint8_t alternate_ = 0;
    uint16_t width_ = 0, height_ = 0;  // the format set

    std::mutex streamMutex_;  // start, stop, close and the alternate setting, one at a time
    std::thread thread_;
    std::atomic<bool> stopThread_{false};
    HEV hev_ = 0;
    FramePacketiser packetiser_;
    FrameNormaliser normaliser_;  // stream thread only, once the stream is up
    uint32_t lastPts_ = 0;        // stream thread only
    uint64_t framesDequeued_ = 0, framesDamaged_ = 0;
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
    V4l2Verdict v = JudgeV4l2Node(fd, path);
    if (v.described) result.label = V4l2NodeLabel(v.node);
    result.metadata = v.node.metadata;
    result.why = v.why;
    if (!result.why.empty()) {
        close(fd);
        return result;
    }
    result.device = std::make_unique<V4l2Camera>(fd, v.node);
    return result;
}

}  // namespace platform
