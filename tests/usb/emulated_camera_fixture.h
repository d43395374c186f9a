// The program's capture path over an emulated camera (usbfs or V4L2, under
// umockdev's preload library): the device opened as DosOpen does with
// GLIMPY_CAMERA set to a request, and frames taken from the ring as the
// Supply Thread takes them. A stream that fails ends the test at once with
// the program's box and the camera's reason, rather than a wait for frames
// that never come.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "capture/frame_ring.h"
#include "decoder/decoder_buffers.h"
#include "decoder/frame_check.h"
#include "decoder/frame_decoder.h"
#include "platform/camera/camera_profile.h"
#include "platform/camera/camera_select.h"
#include "platform/camera/served_profiles.h"
#include "tests/capture/camera_fixture.h"
#include "tests/support/emulated_usb_camera.h"
#include "tools/capture_harness.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"

namespace glimpy_test {

struct Taken {
    int frames = 0, checked = 0, decoded = 0;
};

class EmulatedCameraTest : public CameraFixture {
  protected:
    void SetUp() override {
        if (!UnderUmockdev()) GTEST_SKIP() << "needs umockdev's preload library";
        CameraFixture::SetUp();
        ready_ = true;
        platform::SetCameraProfile(glimpy::W, glimpy::H, glimpy::wMaxPacketSize);
    }
    // The device closed before the emulated camera that answers it goes.
    void TearDown() override {
        if (ready_) CameraFixture::TearDown();
    }
    // Opens the camera as DosOpen does with GLIMPY_CAMERA set to request;
    // returns DosOpen's code and the lines on standard error.
    APIRET Open(const char* request, std::string* line = nullptr) {
        std::string r = request;
        platform::SetCameraFactory(
            [r] { return platform::SelectCamera(platform::ParseCameraRequest(r.c_str())); });
        ::testing::internal::CaptureStderr();
        ULONG action = 0;
        APIRET rc =
            DosOpen("$CHICON$", &glimpy::CameraHandle, &action, 0, 0, 0x0001, 0x0192, nullptr);
        std::string err = ::testing::internal::GetCapturedStderr();
        if (line) *line = err;
        open_ = rc == NO_ERROR;
        return rc;
    }
    APIRET Close() {
        open_ = false;
        return glimpy::CloseCamera();
    }
    // The program as at its start again, for a second run in one test (the
    // shutdown rewrites its SET_INTERFACE packet to alternate setting 0).
    void ResetProgram() {
        glimpy::CloseStreamSemaphores();
        glimpy::ResetCaptureState();
        glimpy::CreateStreamSemaphores();
        std::lock_guard<std::mutex> lock(boxMutex_);
        boxes_.clear();
    }
    // Why the emulated camera refused the stream, for a failure message.
    virtual std::string CameraRefusal() { return ""; }

    // Waits until a frame is handed over; false, with the test failed, when
    // the Obtain Thread reported a failure or nothing came for 20 seconds.
    bool WaitForFrame() {
        using Clock = std::chrono::steady_clock;
        const auto end = Clock::now() + std::chrono::seconds(60);
        // TakeFrame waits when it counts no frame beyond the one it takes.
        while (glimpy::Ring.readyFrameCount <= 1 &&
               DosWaitEventSem(glimpy::Ring.FrameReadySem, 50) != NO_ERROR) {
            std::string why;
            if (BoxCount() > 0) {
                std::lock_guard<std::mutex> lock(boxMutex_);
                why = "the stream failed: " + boxes_[0];
            } else if (Clock::now() > end) {
                why = "no frame for 60 seconds";
            } else {
                continue;
            }
            const std::string refusal = CameraRefusal();
            ADD_FAILURE() << why << (refusal.empty() ? "" : "; the camera refused " + refusal);
            return false;
        }
        return true;
    }

    // Takes `count` frames, checking and decoding each as the Supply Thread
    // does; `each` sees every frame taken.
    template <typename Each>
    Taken TakeFrames(int count, Each each) {
        Taken r;
        for (int i = 0; i < count && WaitForFrame(); ++i) {
            glimpy::FrameSlot* slot = nullptr;
            if (glimpy::TakeFrame(&slot) != NO_ERROR) break;
            ++r.frames;
            each(slot->start, slot->end);
            if (glimpy::FrameCheck(slot->start, slot->end)) {
                ++r.checked;
                glimpy::DecodeStatusFlag = 1;
                glimpy::DecodeFrame(slot->start, slot->end);
                r.decoded += glimpy::DecodeStatusFlag;
            }
            glimpy::ReleaseFrame();
        }
        return r;
    }
    Taken TakeFrames(int count) {
        return TakeFrames(count, [](const uint8_t*, const uint8_t*) {});
    }
    // Frames until `decoded` of them have decoded cleanly, `limit` at most:
    // a busy machine may cost a stream frames (as a real bus does when the
    // host is late), a fault costs it every one.
    template <typename Each>
    Taken TakeDecoded(int decoded, Each each, int limit = 100) {
        Taken r;
        while (r.decoded < decoded && r.frames < limit) {
            Taken one = TakeFrames(1, each);
            if (one.frames == 0) break;
            r.frames += one.frames;
            r.checked += one.checked;
            r.decoded += one.decoded;
        }
        return r;
    }
    Taken TakeDecoded(int decoded) {
        return TakeDecoded(decoded, [](const uint8_t*, const uint8_t*) {});
    }

    // "640x360 1280x720": the profiles of a set, in the table's order.
    static std::string ProfileTags(const platform::ProfileSet& set) {
        std::string s;
        for (size_t p = 0; p < set.size(); ++p)
            if (set[p]) s += std::string(s.empty() ? "" : " ") + glimpy::kProfileRows[p].tag;
        return s;
    }

    // glimpy-tool record for `seconds` from the camera the request chooses,
    // its halves replayed through the program's loop: the whole frames
    // found.
    int RecordedWholeFrames(const char* request, double seconds) {
        const std::string r = request;
        platform::SetCameraFactory(
            [r] { return platform::SelectCamera(platform::ParseCameraRequest(r.c_str())); });
        const std::string out = ::testing::TempDir() + "glimpy-record-" + std::to_string(getpid());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int rc = glimpy::ToolRecord({"--seconds", std::to_string(seconds), out});
        ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 0);
        std::vector<uint8_t> bytes;
        std::string error;
        const bool read = glimpy::ReadWholeFile(out, &bytes, &error);
        std::remove(out.c_str());
        EXPECT_TRUE(read) << error;
        EXPECT_EQ(bytes.size() % glimpy::kHalfSize, 0u);
        std::vector<glimpy::Half> halves;
        for (size_t off = 0; off + glimpy::kHalfSize <= bytes.size(); off += glimpy::kHalfSize)
            halves.emplace_back(bytes.begin() + off, bytes.begin() + off + glimpy::kHalfSize);
        glimpy::CaptureRun run =
            glimpy::RunCapture(glimpy::OnePacketPerHalf(halves), glimpy::Consumer::KeepsUp);
        int whole = 0;
        for (auto& f : run.frames) whole += glimpy::FrameCheck(f.data(), f.data() + f.size());
        return whole;
    }

    bool ready_ = false;
};

}  // namespace glimpy_test
