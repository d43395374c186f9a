/*
 * Plays a UVC camera behind the CameraDevice calls. Control requests move it through
 * configuration, probe, commit and alternate setting; Start then checks that state and launches a
 * worker thread. The worker fills one transfer half at a time with packets from SimPacketSource,
 * paced by the steady clock, and posts the caller's event semaphore for each half it hands over.
 * The mutex m_ guards the negotiated state and the stop flag, while the stream's parameters change
 * only when no worker is running. Faults from the settings are injected before a request takes
 * effect, and requests can be traced to a file.
 */
#include "platform/camera/simulated_camera.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/camera/sim_controls.h"
#include "platform/camera/sim_packets.h"
#include "platform/camera/stream_thread.h"
#include "platform/control_program.h"
#include "platform/stats.h"
#include "platform/transfer_halves.h"
#include "platform/uvc_payload.h"
#include "profile/profile_table.h"

namespace platform {

std::string TraceHex(const uint8_t* p, size_t n) {
    std::string s;
    // Room for the longest piece: a blank, two digits and the terminating zero.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

namespace {

constexpr uint8_t kMjpegFormat = 2;
// The code returned for a request the simulated device refuses, as against ERROR_INVALID_PARAMETER
// for a malformed call.
constexpr APIRET kStall = ERROR_GEN_FAILURE;

using uvc::ReadLe16;
using uvc::ReadLe32;
using uvc::WriteLe16;
using uvc::WriteLe32;

class SimulatedCamera : public CameraDevice {
  public:
    explicit SimulatedCamera(const SimulatedCameraSettings& s) : settings_(s) {
        std::string why;
        if (!s.tracePath.empty()) trace_ = OpenSettingFile(s.tracePath.c_str(), &why);
        Trace("open -> 0");
    }
    // The worker must be joined first: it writes the half counters without a lock, and it uses
    // members that are about to be destroyed. The half counters run on over restarts, while
    // frames_started comes from the last stream's packet source alone.
    ~SimulatedCamera() override {
        StopStream();
        if (trace_) std::fclose(trace_);
        // GLIMPY_STATS: what the stream carried, for measurements.
        AppendStatsLine("camera frames_started=" +
                        std::to_string(packets_source_ ? packets_source_->FramesStarted() : 0) +
                        " halves_filled=" + std::to_string(halvesFilled_) +
                        " halves_lost=" + std::to_string(halvesLost_));
    }

    APIRET Control(uint8_t* packet, ULONG length) override {
        // Carried out before the line is built, so that the trace of a query shows the data the
        // camera answered with.
        APIRET rc = DoControl(packet, length);
        if (length >= 8) {
            uint16_t wLength = ReadLe16(packet + 6);
            std::string line = "control " + TraceHex(packet, 8);
            // The data is printed only when the buffer really holds wLength bytes after the 8-byte
            // setup packet; a mismatched wLength would otherwise read past its end.
            if (wLength && length == 8u + wLength) line += " | " + TraceHex(packet + 8, wLength);
            Trace(line + " -> " + std::to_string(rc));
        } else {
            Trace("control " + TraceHex(packet, length) + " -> " + std::to_string(rc));
        }
        return rc;
    }

    APIRET Start(const uint8_t* parm, ULONG parmLength, uint8_t* transfer,
                 ULONG transferLength) override {
        APIRET rc = DoStart(parm, parmLength, transfer, transferLength);
        Trace("start " +
              (parm ? TraceHex(parm, std::min<ULONG>(parmLength, 14)) : std::string("-")) + " -> " +
              std::to_string(rc));
        return rc;
    }

    APIRET Stop() override {
        // An injected failure leaves the stream running, unlike Close, which stops it whatever
        // code it then returns.
        APIRET rc = Injected("stop");
        if (rc == NO_ERROR) StopStream();
        Trace("stop -> " + std::to_string(rc));
        return rc;
    }

    APIRET Release() override {
        APIRET rc = Injected("release");
        // An injected failure skips halves_.Release(), so the half's ownership stays as it was.
        if (rc == NO_ERROR && !halves_.Release()) rc = kStall;
        if (rc != NO_ERROR || settings_.tracePath.size()) Trace("release -> " + std::to_string(rc));
        return rc;
    }

    APIRET Close() override {
        StopStream();
        APIRET rc = Injected("close");
        Trace("close -> " + std::to_string(rc));
        return rc;
    }

    CameraControls* Controls() override { return &controls_; }

  private:
    void Trace(const std::string& line) {
        if (!trace_) return;
        std::lock_guard<std::mutex> lock(traceMutex_);
        std::fprintf(trace_, "%s\n", line.c_str());
        // Flushed line by line, so that the trace is complete up to the last request even if the
        // process dies.
        std::fflush(trace_);
    }

    // A listed request fails each time it is made, not just once; failFirstStart is the one-time
    // fault.
    APIRET Injected(const char* request) {
        auto it = settings_.failures.find(request);
        return it == settings_.failures.end() ? NO_ERROR : it->second;
    }

    // Handles one packet: 8 setup bytes (type, request, then value, index and length in
    // little-endian order) followed by exactly wLength data bytes. Queries write their answer into
    // that data area. Whatever matches no branch is refused with kStall.
    APIRET DoControl(uint8_t* p, ULONG length) {
        if (!p || length < 8) return ERROR_INVALID_PARAMETER;
        const uint8_t type = p[0], request = p[1];
        const uint16_t value = ReadLe16(p + 2), index = ReadLe16(p + 4), wLength = ReadLe16(p + 6);
        if (length != 8u + wLength) return ERROR_INVALID_PARAMETER;
        uint8_t* data = p + 8;
        std::lock_guard<std::mutex> lock(m_);
        if (type == 0x00 && request == 0x09) {  // SET_CONFIGURATION
            if (APIRET rc = Injected("setconfig")) return rc;
            if (index != 0 || wLength != 0 || value > 1) return kStall;
            configured_ = value == 1;
            return NO_ERROR;
        }
        if (type == 0x01 && request == 0x0B) {  // SET_INTERFACE
            if (APIRET rc = Injected("setinterface")) return rc;
            if (!configured_ || index != 1 || wLength != 0 || value > 4)
                return kStall;  // alternate settings 0 to 4
            alternate_ = static_cast<uint8_t>(value);
            // No notify is sent: the worker sees the flag when its current wait runs out, at the
            // latest when the half is due. It is joined later by StopStream.
            if (alternate_ == 0) stopWanted_ = true;  // the stream loses its bandwidth
            return NO_ERROR;
        }
        if ((type == 0x21 || type == 0xA1) && index == 0x0001) {
            // The high byte of value selects the control: 0x0100 is probe, 0x0200 is commit. Both
            // carry the 26-byte block of UVC 1.0.
            const uint8_t selector = static_cast<uint8_t>(value >> 8);
            if ((value & 0xFF) != 0 || (selector != 1 && selector != 2) || wLength != 26)
                return kStall;
            if (!configured_) return kStall;
            if (type == 0x21 && request == 0x01) {  // SET_CUR
                if (selector == 1) {
                    if (APIRET rc = Injected("probe")) return rc;
                    if (data[2] != kMjpegFormat || !glimpy::RowOfFrameIndex(data[3])) return kStall;
                    // The answer goes to probe_, not back into this packet; the host fetches it
                    // with a probe query.
                    Negotiate(data, probe_);
                    probed_ = true;
                } else {
                    if (APIRET rc = Injected("commit")) return rc;
                    // A commit needs an earlier probe. Its bytes are kept as sent, and DoStart
                    // takes the frame index and interval from them.
                    if (!probed_ || data[2] != kMjpegFormat || !glimpy::RowOfFrameIndex(data[3]))
                        return kStall;
                    std::memcpy(commit_, data, 26);
                    committed_ = true;
                }
                return NO_ERROR;
            }
            if (type == 0xA1 &&
                (request == 0x81 || request == 0x82 || request == 0x83 || request == 0x87)) {
                if (APIRET rc = Injected("probequery")) return rc;
                if (selector == 1) {
                    if (!probed_) return kStall;
                    std::memcpy(data, probe_, 26);
                } else {
                    if (!committed_) return kStall;
                    std::memcpy(data, commit_, 26);
                }
                return NO_ERROR;
            }
        }
        return kStall;
    }

    // The camera's answer to a probe: the format, frame and interval asked
    // for, with the sizes it will need filled in.
    void Negotiate(const uint8_t* asked, uint8_t* answer) {
        std::memcpy(answer, asked, 26);
        uint32_t interval = ReadLe32(asked + 4);
        // Intervals count units of 100 ns, so the accepted range runs from 333333 (30 frames a
        // second) to 10000000 (one second).
        if (interval < 333333 || interval > 10000000) interval = glimpy::kFrameInterval;
        WriteLe32(answer + 4, interval);
        const glimpy::ProfileRow* f = glimpy::RowOfFrameIndex(asked[3]);
        // Two bytes a pixel as the largest frame size: 640 x 480 gives 614400.
        WriteLe32(answer + 18, f ? uint32_t(f->W) * f->H * 2 : 0);
        WriteLe32(answer + 22, 3072);
    }

    APIRET DoStart(const uint8_t* parm, ULONG parmLength, uint8_t* transfer, ULONG transferLength) {
        // Comes ahead of all checks, so the first start fails with the set code even if its
        // parameters are bad.
        if (settings_.failFirstStart && !firstStartSeen_) {
            firstStartSeen_ = true;
            return settings_.failFirstStartCode;
        }
        firstStartSeen_ = true;
        if (APIRET rc = Injected("start")) return rc;
        uvc::StartRequest start;
        if (APIRET rc = uvc::ReadStartRequest(parm, parmLength, transfer, transferLength, &start))
            return rc;
        // Must come before the lock below: StopStream takes m_ itself, and the worker it joins
        // needs m_ to finish. A malformed request has returned by now and leaves a running stream
        // alone; a refusal below leaves it stopped.
        StopStream();
        std::lock_guard<std::mutex> lock(m_);
        const glimpy::ProfileRow* f = glimpy::RowOfFrameIndex(commit_[3]);
        if (!committed_ || !f || !uvc::StartsTheSetAlternate(start, alternate_)) return kStall;
        hev_ = start.packet.isoDoneSem;
        transfer_ = transfer;
        stride_ = start.stride;
        packets_ = start.packet.packets;
        width_ = f->W;
        height_ = f->H;
        interval_ = ReadLe32(commit_ + 4);
        std::memset(transfer_, 0, kTransferBufferSize);
        halves_.Start();
        // Cleared before the thread starts; an earlier stop or alternate setting 0 leaves it set,
        // and the worker would return at its first wait.
        stopWanted_ = false;
        worker_ = std::thread([this] { Stream(); });
        return NO_ERROR;
    }

    void StopStream() {
        {
            // The lock is released before the join, since the worker has to take m_ to see the
            // flag. Calling this with no worker is allowed: joinable() is then false.
            std::lock_guard<std::mutex> lock(m_);
            stopWanted_ = true;
        }
        cv_.notify_all();
        if (worker_.joinable()) worker_.join();
        halves_.End();
    }

    // One microframe's packet into its place in a half.
    void MakePacket(uint64_t mf, uint8_t* half, uint32_t i, bool keep) {
        // Called even when the half is not kept, so the picture data moves on as if the packets
        // had been sent and missed. A lost packet gets length 0 in the table.
        uint32_t L = packets_source_->Make(mf, half + uvc::PacketOffset(i, stride_), keep);
        if (keep)
            WriteLe16(half + uvc::LengthTableOffset(packets_) + 2 * i, static_cast<uint16_t>(L));
    }

    void Stream() {
        BecomeStreamThread("sim-camera");
        SimPacketFaults faults;
        faults.losePercent = settings_.losePercent;
        faults.errorBitPercent = settings_.errorBitPercent;
        faults.corruptPercent = settings_.corruptPercent;
        faults.seed = settings_.seed;
        packets_source_ = std::make_unique<SimPacketSource>(width_, height_, settings_.source,
                                                            interval_, stride_, faults, &controls_);
        // Taken after the packet source is built, so that time spent loading pictures does not
        // count as missed microframes.
        const auto t0 = std::chrono::steady_clock::now();
        // A microframe lasts 125 microseconds; at speed 2 one is due every 62500 ns.
        const double nsPerMicroframe = 125000.0 / (settings_.speed > 0 ? settings_.speed : 1.0);
        uint64_t mf = 0;
        for (;;) {
            // The bus keeps time: if this thread fell far behind (a loaded or
            // slow machine), the microframes it missed are gone, not sent late.
            auto now = std::chrono::steady_clock::now();
            uint64_t nowMf = uint64_t(std::chrono::duration<double, std::nano>(now - t0).count() /
                                      nsPerMicroframe);
            // Up to four halves of delay are caught up by sending without a wait. Beyond that
            // whole halves are dropped, which keeps mf a multiple of packets_: with 8 packets a
            // half, mf 0 and nowMf 37, 32 microframes are skipped and 4 halves counted lost.
            if (nowMf > mf + 4 * packets_) {
                uint64_t skip = (nowMf - mf) / packets_ * packets_;
                halvesLost_ += skip / packets_;
                mf += skip;
            }
            // A half is due when its last microframe has passed, not its first.
            auto due = t0 + std::chrono::nanoseconds(int64_t((mf + packets_) * nsPerMicroframe));
            {
                std::unique_lock<std::mutex> lock(m_);
                if (cv_.wait_until(lock, due, [&] { return stopWanted_; })) return;
            }
            int half = 0;
            const bool filled = halves_.NextFree(&half);
            // A half still held by the program: its microframes are lost.
            uint8_t* dst = transfer_ + half * glimpy::kHalfBytes;
            for (uint32_t i = 0; i < packets_; ++i) MakePacket(mf + i, dst, i, filled);
            mf += packets_;
            if (filled)
                ++halvesFilled_;
            else
                ++halvesLost_;
            if (filled) {
                // Handed over before the post, so that a program woken by the semaphore finds the
                // half already its own, with packets and lengths in place.
                halves_.HandOver();
                DosPostEventSem(hev_);
            }
        }
    }

    SimulatedCameraSettings settings_;
    // Declared before packets_source_, which is given a pointer to it, and therefore destroyed
    // after it.
    SimControls controls_;  // applied to the scene
    FILE* trace_ = nullptr;
    std::mutex traceMutex_;
    std::mutex m_;
    std::condition_variable cv_;
    bool configured_ = false;
    uint8_t alternate_ = 0;
    bool probed_ = false, committed_ = false;
    uint8_t probe_[26] = {}, commit_[26] = {};
    bool firstStartSeen_ = false;
    bool stopWanted_ = false;
    std::thread worker_;
    HEV hev_ = 0;
    // The caller's buffer, not owned; it must stay valid until the worker has been joined.
    uint8_t* transfer_ = nullptr;
    uint32_t stride_ = 0, packets_ = 0, interval_ = glimpy::kFrameInterval;
    int width_ = 0, height_ = 0;
    uvc::HalfOwnership halves_;
    std::unique_ptr<SimPacketSource> packets_source_;
    uint64_t halvesFilled_ = 0, halvesLost_ = 0;
};

}  // namespace

bool SimulatedFrameSize(uint8_t frameIndex, int* width, int* height) {
    const glimpy::ProfileRow* row = glimpy::RowOfFrameIndex(frameIndex);
    // An unknown index leaves *width and *height untouched.
    if (!row) return false;
    *width = row->W;
    *height = row->H;
    return true;
}

std::unique_ptr<CameraDevice> MakeSimulatedCamera(const SimulatedCameraSettings& settings) {
    return std::make_unique<SimulatedCamera>(settings);
}

}  // namespace platform
