#include "platform/camera/usb_camera.h"

#include <libusb.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/camera/stream_thread.h"
#include "platform/camera/usb_give_back.h"
#include "platform/camera/uvc_controls.h"
#include "platform/camera/uvc_match.h"
#include "platform/camera/uvc_request.h"
#include "platform/control_program.h"
#include "platform/program_lines.h"
#include "platform/transfer_halves.h"
#include "platform/uvc_payload.h"
#include "profile/profile_table.h"

namespace platform {

namespace {

constexpr unsigned kControlTimeoutMs = 1500;
constexpr int kTransfersInFlight = 8;
constexpr int kPacketsPerTransfer = 8;
constexpr uint32_t kHalfSize = glimpy::kHalfBytes;
constexpr APIRET kStall = ERROR_GEN_FAILURE;

using glimpy::uvc::ReadLe16;
using glimpy::uvc::ReadLe32;
using glimpy::uvc::WriteLe16;
using glimpy::uvc::WriteLe32;

APIRET FromLibusb(int r) {
    switch (r) {
        case LIBUSB_SUCCESS:
            return NO_ERROR;
        case LIBUSB_ERROR_PIPE:
            return kStall;
        case LIBUSB_ERROR_TIMEOUT:
            return ERROR_TIMEOUT;
        case LIBUSB_ERROR_NO_DEVICE:
            return ERROR_NOT_READY;
        case LIBUSB_ERROR_ACCESS:
            return ERROR_ACCESS_DENIED;
        case LIBUSB_ERROR_BUSY:
            return ERROR_SHARING_VIOLATION;
        case LIBUSB_ERROR_NO_MEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case LIBUSB_ERROR_INVALID_PARAM:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// The device's usbfs descriptor: the poll descriptor that opening it added.
std::set<int> PollDescriptors(libusb_context* ctx) {
    std::set<int> fds;
    const libusb_pollfd** list = libusb_get_pollfds(ctx);
    if (!list) return fds;
    for (int i = 0; list[i]; ++i) fds.insert(list[i]->fd);
    libusb_free_pollfds(list);
    return fds;
}

// ------------------------------------------------------------ the device

class UsbCamera : public CameraDevice {
  public:
    UsbCamera(UsbContext ctx, libusb_device_handle* h, const uvc::CameraDescription& d)
        : ctx_(std::move(ctx)), h_(h), d_(d) {
        if (d.hasControl && (d.cameraTerminal.present || d.processingUnit.present))
            controls_ = std::make_unique<uvc::UvcControls>(
                d, d.controlInterface,
                [this](uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                       uint16_t length) {
                    if (!h_ || gone_) return int(LIBUSB_ERROR_NO_DEVICE);
                    const int got = libusb_control_transfer(h_, type, request, value, index, data,
                                                            length, kControlTimeoutMs);
                    if (got == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
                    return got;
                });
    }

    ~UsbCamera() override { Close(); }

    // Claims the video interfaces, detaching their kernel driver where
    // mayDetach allows it.
    int Claim(bool mayDetach, std::string* why) {
        const int ifaces[2] = {d_.hasControl ? d_.controlInterface : -1, d_.streamingInterface};
        if (StreamingThroughKernel(h_, d_.streamingInterface)) {
            *why = kStreamingThroughKernel;
            return LIBUSB_ERROR_BUSY;
        }
        for (int k = 0; k < 2; ++k) {
            int ifno = ifaces[k];
            if (ifno < 0) continue;
            if (libusb_kernel_driver_active(h_, ifno) == 1) {
                if (!mayDetach) {
                    *why = kHeldByKernelDriver;
                    return LIBUSB_ERROR_BUSY;
                }
                int r = libusb_detach_kernel_driver(h_, ifno);
                if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_NOT_FOUND) {
                    *why = std::string("cannot detach the kernel driver (") + libusb_error_name(r) +
                           ")";
                    return r;
                }
                if (r == LIBUSB_SUCCESS) detached_[k] = ifno;
            }
            int r = libusb_claim_interface(h_, ifno);
            if (r != LIBUSB_SUCCESS) {
                *why = r == LIBUSB_ERROR_BUSY
                           ? "in use by another program"
                           : std::string("cannot claim it (") + libusb_error_name(r) + ")";
                return r;
            }
            claimed_[k] = ifno;
        }
        return LIBUSB_SUCCESS;
    }

    // Remembers the usbfs descriptor so that a signal gives the interfaces back.
    void ArmGiveBack(int fd) { ArmGiveBackOnSignal(fd, claimed_, detached_); }

    APIRET Control(uint8_t* packet, ULONG length) override {
        uvc::ControlRequest r;
        if (!uvc::ReadControlRequest(packet, length, &r)) return ERROR_INVALID_PARAMETER;
        if (gone_) return ERROR_NOT_READY;
        switch (r.kind) {
            case uvc::RequestKind::kSetConfiguration:
                return SetConfiguration(r.value);
            case uvc::RequestKind::kSetInterface:
                return SetInterface(r.value, r.index);
            case uvc::RequestKind::kProbeSet:
            case uvc::RequestKind::kCommitSet:
            case uvc::RequestKind::kProbeQuery:
                return ProbeOrCommit(r);
            case uvc::RequestKind::kOther:
                break;
        }
        int got = Transfer(r, r.wLength ? r.data : nullptr, r.wLength);
        return got < 0 ? FromLibusb(got) : NO_ERROR;
    }

    APIRET Start(const uint8_t* parm, ULONG parmLength, uint8_t* transfer,
                 ULONG transferLength) override {
        // Exclusive with a stop: a stop that gives up on the transfers moves
        // their buffer away, and nothing may be submitted from it then.
        std::lock_guard<std::mutex> streamLock(streamMutex_);
        if (gone_) return ERROR_NOT_READY;
        if (!parm || parmLength != kStartPacketSize || !transfer ||
            transferLength != kTransferBufferSize)
            return ERROR_INVALID_PARAMETER;
        StopStream();
        const glimpy::uvc::StartPacket start = glimpy::uvc::ReadStartPacket(parm);
        const uint32_t stride = uvc::PacketBytes(start.wMaxPacketSize);
        if (!alternate_ || !glimpy::uvc::DescribesTransferHalves(start, stride)) return kStall;
        const uint32_t realBytes = uvc::PacketBytes(alternate_->wMaxPacketSize);
        if (realBytes > stride) return kStall;
        hev_ = start.isoDoneSem;
        transfer_ = transfer;
        stride_ = stride;
        packets_ = start.packets;
        std::memset(transfer_, 0, kTransferBufferSize);
        {
            std::lock_guard<std::mutex> lock(m_);
            position_ = 0;
            halfFree_ = false;
            failed_ = false;
            stopping_ = false;
        }
        halves_.Start();
        staging_.assign(size_t(kTransfersInFlight) * kPacketsPerTransfer * realBytes, 0);
        threadStop_ = false;
        events_ = std::thread([this] { HandleEvents(); });
        APIRET rc = NO_ERROR;
        for (int k = 0; k < kTransfersInFlight; ++k) {
            libusb_transfer* t = libusb_alloc_transfer(kPacketsPerTransfer);
            if (!t) {
                rc = ERROR_NOT_ENOUGH_MEMORY;
                break;
            }
            transfers_[k] = t;
            libusb_fill_iso_transfer(t, h_, alternate_->endpoint,
                                     staging_.data() + size_t(k) * kPacketsPerTransfer * realBytes,
                                     static_cast<int>(kPacketsPerTransfer * realBytes),
                                     kPacketsPerTransfer, &UsbCamera::TransferDone, this, 0);
            libusb_set_iso_packet_lengths(t, realBytes);
            {
                std::lock_guard<std::mutex> lock(m_);
                ++inFlight_;
            }
            int r = libusb_submit_transfer(t);
            if (r != LIBUSB_SUCCESS) {
                {
                    std::lock_guard<std::mutex> lock(m_);
                    --inFlight_;
                }
                // A camera that is gone is the unplug the program reports,
                // not a refusal.
                // The program asks twice for the start: the same refusal is
                // said once.
                if (r == LIBUSB_ERROR_NO_DEVICE)
                    gone_ = true;
                else if (r != refusalSaid_.exchange(r))
                    Say(std::string("camera: isochronous transfer refused (") +
                        libusb_error_name(r) + ")");
                rc = FromLibusb(r);
                break;
            }
        }
        if (rc != NO_ERROR) StopStream();
        return rc;
    }

    APIRET Stop() override {
        std::lock_guard<std::mutex> streamLock(streamMutex_);
        StopStream();
        return NO_ERROR;
    }

    APIRET Release() override {
        if (gone_) return ERROR_NOT_READY;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (failed_) return ERROR_GEN_FAILURE;
        }
        return halves_.Release() ? NO_ERROR : kStall;
    }

    APIRET Close() override {
        std::lock_guard<std::mutex> streamLock(streamMutex_);
        if (!h_) return NO_ERROR;
        StopStream();
        DisarmGiveBackOnSignal();
        // Both released before the kernel driver is given them back: the
        // video driver takes the streaming interface with the control one.
        for (int& ifno : claimed_) {
            if (ifno >= 0) libusb_release_interface(h_, ifno);
            ifno = -1;
        }
        for (int& ifno : detached_) {
            if (ifno >= 0) libusb_attach_kernel_driver(h_, ifno);
            ifno = -1;
        }
        libusb_close(h_);
        h_ = nullptr;
        return NO_ERROR;
    }

    CameraControls* Controls() override { return controls_.get(); }

  private:
    int RealInterface(int programInterface) const {
        if (programInterface == 1) return d_.streamingInterface;
        if (programInterface == 0 && d_.hasControl) return d_.controlInterface;
        return programInterface;
    }

    // The request to the camera, its interface numbers translated, with
    // `bytes` of data stage in `buffer`; the bytes transferred or libusb's
    // error.
    int Transfer(const uvc::ControlRequest& r, uint8_t* buffer, uint16_t bytes) {
        uint16_t index = r.index;
        if ((r.type & 0x1F) == 0x01)
            index = static_cast<uint16_t>((index & 0xFF00) | RealInterface(index & 0xFF));
        int got = libusb_control_transfer(h_, r.type, r.request, r.value, index, buffer, bytes,
                                          kControlTimeoutMs);
        if (got == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
        return got;
    }

    // The program's probe and commit structure is UVC 1.0's; a later camera
    // takes its own, longer one. What the program does not know goes as 0 in
    // a probe, and as the camera last answered it in a commit; the program
    // reads the first 26 bytes of an answer. An answer shorter than the
    // camera's structure is an error, as the kernel's driver has it: the
    // program would commit its own zeros for the bytes missing.
    APIRET ProbeOrCommit(const uvc::ControlRequest& r) {
        const uint16_t whole = uvc::ProbeLength(d_.uvcVersion);
        const bool query = r.kind == uvc::RequestKind::kProbeQuery;
        uint8_t buffer[48] = {};
        if (!query) {
            std::memcpy(buffer, r.data, uvc::kProbeBytes);
            if (r.kind == uvc::RequestKind::kProbeSet) {
                if (APIRET rc = TranslateProbe(buffer)) return rc;
            } else if (whole > uvc::kProbeBytes) {
                std::memcpy(buffer + uvc::kProbeBytes, answerTail_, whole - uvc::kProbeBytes);
            }
        }
        int got = Transfer(r, buffer, whole);
        if (got < 0) return FromLibusb(got);
        if (query) {
            if (got < whole) {
                Say(std::string("camera: the ") + (r.commit ? "commit" : "probe") +
                    " query was answered with " + std::to_string(got) + " of " +
                    std::to_string(unsigned{whole}) + " bytes");
                return kStall;
            }
            std::memcpy(r.data, buffer, uvc::kProbeBytes);
            if (!r.commit)
                std::memcpy(answerTail_, buffer + uvc::kProbeBytes, whole - uvc::kProbeBytes);
        }
        if (r.kind == uvc::RequestKind::kCommitSet)
            committedPayload_ = ReadLe32(r.data + uvc::kProbeMaxPayloadTransferSize);
        return NO_ERROR;
    }

    APIRET SetConfiguration(uint16_t value) {
        int current = -1;
        int r = libusb_get_configuration(h_, &current);
        if (r != LIBUSB_SUCCESS) {
            if (r == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
            return FromLibusb(r);
        }
        // Configuration 1 of the program's camera is the configuration whose
        // video interfaces this driver has claimed, and the camera runs in it
        // already: setting it again would reset the interfaces held.
        if (value == 1 || value == current) return NO_ERROR;
        return kStall;
    }

    APIRET SetInterface(uint16_t value, uint16_t index) {
        if (index != 1 || value > 0xFF) return kStall;
        const uvc::AlternateInfo* alt = nullptr;
        if (value != 0) {
            CameraProfile p = CurrentCameraProfile();
            const uint32_t stride =
                p.stride
                    ? p.stride
                    : uvc::PacketBytes(glimpy::AlternatePacketSize(static_cast<uint8_t>(value)));
            alt = uvc::ChooseAlternate(d_, committedPayload_, stride);
            if (!alt) {
                Say("camera: " + uvc::WhyNotServed(d_, p.width, p.height, stride));
                return kStall;
            }
        }
        if (value == 0) {
            std::lock_guard<std::mutex> streamLock(streamMutex_);
            StopStream();
        }
        int r =
            libusb_set_interface_alt_setting(h_, d_.streamingInterface, alt ? alt->alternate : 0);
        if (r != LIBUSB_SUCCESS) {
            if (r == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
            return FromLibusb(r);
        }
        alternate_ = alt;
        return NO_ERROR;
    }

    // The program's format and frame numbers to the camera's, by frame size.
    APIRET TranslateProbe(uint8_t* probe) {
        uint16_t w = 0, h = 0;
        if (const glimpy::ProfileRow* row = glimpy::RowOfFrameIndex(probe[uvc::kProbeFrameIndex])) {
            w = row->W;
            h = row->H;
        }
        CameraProfile p = CurrentCameraProfile();
        if (p.width) {
            w = p.width;
            h = p.height;
        }
        uvc::FrameChoice c = uvc::FindFrame(d_, w, h);
        if (!c.frame) {
            Say("camera: " + uvc::WhyNotServed(d_, w, h, 0xFFFF));
            return kStall;
        }
        probe[uvc::kProbeFormatIndex] = c.format->index;
        probe[uvc::kProbeFrameIndex] = c.frame->index;
        WriteLe32(probe + uvc::kProbeFrameInterval,
                  uvc::NearestInterval(*c.frame, ReadLe32(probe + uvc::kProbeFrameInterval)));
        return NO_ERROR;
    }

    static void LIBUSB_CALL TransferDone(libusb_transfer* t) {
        static_cast<UsbCamera*>(t->user_data)->Completed(t);
    }

    // On the event thread: each packet to its place in the half being filled.
    void Completed(libusb_transfer* t) {
        if (t->status == LIBUSB_TRANSFER_CANCELLED || t->status == LIBUSB_TRANSFER_NO_DEVICE) {
            if (t->status == LIBUSB_TRANSFER_NO_DEVICE && !gone_.exchange(true)) WakeProgram();
            Finished();
            return;
        }
        const bool whole = t->status == LIBUSB_TRANSFER_COMPLETED;
        for (int i = 0; i < t->num_iso_packets; ++i) {
            const libusb_iso_packet_descriptor& pd = t->iso_packet_desc[i];
            const bool good = whole && pd.status == LIBUSB_TRANSFER_COMPLETED;
            Place(good ? libusb_get_iso_packet_buffer_simple(t, i) : nullptr,
                  good ? pd.actual_length : 0);
        }
        int r;
        {
            // Under the lock, so that a stop cancels what is resubmitted here.
            std::lock_guard<std::mutex> lock(m_);
            if (stopping_) {
                --inFlight_;
                cv_.notify_all();
                return;
            }
            r = libusb_submit_transfer(t);
        }
        if (r == LIBUSB_SUCCESS) return;
        if (r == LIBUSB_ERROR_NO_DEVICE) {
            if (!gone_.exchange(true)) WakeProgram();
        } else {
            std::lock_guard<std::mutex> lock(m_);
            failed_ = true;
        }
        Finished();
        if (!gone_) WakeProgram();
    }

    void Finished() {
        std::lock_guard<std::mutex> lock(m_);
        --inFlight_;
        cv_.notify_all();
    }

    // One packet (null: a packet that did not arrive) into the half being
    // filled. A half the program still holds loses the packets meant for it.
    void Place(const uint8_t* p, uint32_t length) {
        if (position_ == 0) halfFree_ = halves_.NextFree(&fillHalf_);
        if (halfFree_) {
            uint8_t* half = transfer_ + fillHalf_ * kHalfSize;
            uint32_t L = p ? std::min(length, stride_) : 0;
            if (L) std::memcpy(half + glimpy::uvc::PacketOffset(position_, stride_), p, L);
            WriteLe16(half + glimpy::uvc::LengthTableOffset(packets_) + 2 * position_,
                      static_cast<uint16_t>(L));
        }
        if (++position_ < packets_) return;
        position_ = 0;
        if (!halfFree_) return;
        halves_.HandOver();
        DosPostEventSem(hev_);
    }

    // Once the stream has ended by itself: one more post, so that a program
    // waiting for the next half makes its next request and learns of it.
    void WakeProgram() {
        if (hev_) DosPostEventSem(hev_);
    }

    void HandleEvents() {
        // The signals that give the camera back are taken by other threads,
        // never in the middle of this thread's own requests.
        BecomeStreamThread("usb-camera");
        while (!threadStop_) {
            timeval tv{0, 100000};
            libusb_handle_events_timeout_completed(ctx_.get(), &tv, nullptr);
        }
    }

    // Cancels every transfer and returns when none is in flight.
    void StopStream() {
        if (!events_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(m_);
            stopping_ = true;
            for (libusb_transfer* t : transfers_)
                if (t) libusb_cancel_transfer(t);
        }
        {
            std::unique_lock<std::mutex> lock(m_);
            // A device that never answers the cancellation is given up on.
            cv_.wait_for(lock, std::chrono::seconds(2), [&] { return inFlight_ == 0; });
        }
        threadStop_ = true;
        libusb_interrupt_event_handler(ctx_.get());
        events_.join();
        std::lock_guard<std::mutex> lock(m_);
        if (inFlight_ == 0) {
            for (libusb_transfer*& t : transfers_) {
                if (t) libusb_free_transfer(t);
                t = nullptr;
            }
        } else {
            // Still owned by libusb: leaked rather than freed under it.
            for (libusb_transfer*& t : transfers_) t = nullptr;
            Say("camera: " + std::to_string(inFlight_) + " transfers did not end");
            inFlight_ = 0;
            stagingKept_.push_back(std::move(staging_));
        }
        halves_.End();
    }

    UsbContext ctx_;
    libusb_device_handle* h_;
    uvc::CameraDescription d_;
    int detached_[2] = {-1, -1};
    int claimed_[2] = {-1, -1};
    std::atomic<bool> gone_{false};
    // The last refused submit's error said on standard error (0: none yet).
    std::atomic<int> refusalSaid_{0};
    const uvc::AlternateInfo* alternate_ = nullptr;
    uint32_t committedPayload_ = 0;
    uint8_t answerTail_[48 - 26] = {};            // past the 26 bytes: the last probe answer
    std::unique_ptr<uvc::UvcControls> controls_;  // of the camera terminal and processing unit

    std::mutex streamMutex_;  // start, stop and close, one at a time
    std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false, failed_ = false;
    int inFlight_ = 0;
    std::atomic<bool> threadStop_{false};
    std::thread events_;
    libusb_transfer* transfers_[kTransfersInFlight] = {};
    std::vector<uint8_t> staging_;
    std::vector<std::vector<uint8_t>> stagingKept_;
    HEV hev_ = 0;
    uint8_t* transfer_ = nullptr;
    uint32_t stride_ = 0, packets_ = 0;
    glimpy::uvc::HalfOwnership halves_;
    int fillHalf_ = 0;       // event thread only
    uint32_t position_ = 0;  // event thread only
    bool halfFree_ = false;  // event thread only
};

}  // namespace

UsbOpenResult OpenUsbCamera(const UsbContext& context, libusb_device* device,
                            const uvc::CameraDescription& description, bool mayDetach) {
    UsbOpenResult result;
    CameraProfile p = CurrentCameraProfile();
    if (p.width) {
        std::string why =
            uvc::WhyNotServed(description, p.width, p.height, p.stride ? p.stride : 0xFFFF);
        if (!why.empty()) {
            result.why = why;
            return result;
        }
    } else if (description.formatCount == 0) {
        result.why = "no Motion-JPEG format";
        return result;
    }
    const std::set<int> before = PollDescriptors(context.get());
    libusb_device_handle* h = nullptr;
    int r = libusb_open(device, &h);
    if (r != LIBUSB_SUCCESS) {
        result.why = r == LIBUSB_ERROR_ACCESS
                         ? "no permission: see README"
                         : std::string("cannot open it (") + libusb_error_name(r) + ")";
        return result;
    }
    int fd = -1;
    for (int x : PollDescriptors(context.get()))
        if (!before.count(x)) fd = x;
    std::string name = UsbDeviceName(h);
    result.name = name.empty() ? "USB camera" : name;
    auto camera = std::make_unique<UsbCamera>(context, h, description);
    if (camera->Claim(mayDetach, &result.why) != LIBUSB_SUCCESS)
        return result;  // the destructor gives all back
    camera->ArmGiveBack(fd);
    result.device = std::move(camera);
    return result;
}

}  // namespace platform
