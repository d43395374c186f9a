// The capture tests' fixture over a camera: the simulated camera opened as
// "$CHICON$" with its trace, the Obtain Thread started as the main thread
// starts it, message boxes recorded.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_state.h"
#include "capture/driver_interface.h"
#include "capture/frame_ring.h"
#include "capture/obtain_thread.h"
#include "capture/stream_frames.h"
#include "platform/camera/simulated_camera.h"
#include "platform/pm_window.h"
#include "report/error_reporting.h"
#include "resources/resources.h"

namespace glimpy_test {

// The device opened and the semaphores created as the main thread does,
// with message boxes recorded; the main thread's queue takes WM_QUIT.
class CameraFixture : public ::testing::Test {
  protected:
    // The function-local statics make one anchor block and one message queue for the whole
    // process, however many suites share the fixture. The final 0 of setenv keeps a platform the
    // environment has already chosen.
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        glimpy::AttachResources();
        static HAB hab = WinInitialize(0);
        static HMQ hmq = WinCreateMsgQueue(hab, 0);
        glimpy::MainMessageQueue = hmq;
        std::strcpy(glimpy::CaptionBuffer, "Chicony Integrated Camera");
    }
    void SetUp() override {
        using namespace glimpy;
        // Process id and test name keep the traces of test processes running side by side apart.
        tracePath_ = ::testing::TempDir() + "glimpy-trace-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::remove(tracePath_.c_str());
        ResetCaptureState();
        boxes_.clear();
        // The hook answers at once, so no box waits for a user. It can run on the Obtain Thread
        // while the test polls, hence the lock.
        platform::SetMessageBoxHook([this](const std::string& t, const std::string&, ULONG style) {
            std::lock_guard<std::mutex> lock(boxMutex_);
            boxes_.push_back(t);
            styles_.push_back(style);
            return MBID_CANCEL;
        });
        CreateStreamSemaphores();
    }
    void TearDown() override {
        using namespace glimpy;
        // The thread is stopped before the semaphores and the camera it works with are closed. A
        // test whose thread has ended sets obtain_ to 0 to skip this.
        if (obtain_) DosSuspendThread(obtain_);
        CloseStreamSemaphores();
        if (open_) CloseCamera();
        platform::SetCameraFactory(nullptr);
        // The hook captured this fixture, so it must not stay installed after the test.
        platform::SetMessageBoxHook(nullptr);
        std::remove(tracePath_.c_str());
    }
    // True when the next message of the main queue is WM_QUIT.
    static bool QuitPosted() {
        // This takes the message off the queue, so a second call needs a second WM_QUIT.
        QMSG m{};
        return WinGetMsg(0, &m, 0, 0, 0) == FALSE && m.msg == WM_QUIT;
    }

    void OpenSimulated(platform::SimulatedCameraSettings s) {
        s.tracePath = tracePath_;
        // The factory holds its own copy of the settings and must be in place before DosOpen asks
        // for the device.
        platform::SetCameraFactory([s] { return platform::MakeSimulatedCamera(s); });
        ULONG action = 0;
        ASSERT_EQ(
            DosOpen("$CHICON$", &glimpy::CameraHandle, &action, 0, 0, 0x0001, 0x0192, nullptr),
            NO_ERROR);
        open_ = true;
    }
    // CameraHandle must be open by now, since the thread starts negotiating straight away.
    void StartObtain() {
        ASSERT_EQ(DosCreateThread(&obtain_, glimpy::ObtainThread, 0, STACK_COMMITTED, 8192),
                  NO_ERROR);
    }
    std::vector<std::string> Trace() {
        std::ifstream in(tracePath_);
        std::vector<std::string> lines;
        // Release lines are left out so that tests can find the other requests at fixed positions.
        for (std::string l; std::getline(in, l);)
            if (l.rfind("release", 0) != 0) lines.push_back(l);
        return lines;
    }
    size_t BoxCount() {
        std::lock_guard<std::mutex> lock(boxMutex_);
        return boxes_.size();
    }
    bool WaitForBox(int ms) {
        // Polls in steps of 10 ms: 5000 allows 500 sleeps, about five seconds. Below 10 it only
        // checks once.
        for (int i = 0; i < ms / 10 && BoxCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return BoxCount() > 0;
    }

    std::string tracePath_;
    TID obtain_ = 0;
    // True while TearDown still has to close the camera; a test that closes it itself clears this.
    bool open_ = false;
    // Guards boxes_ and styles_ while the hook may be running.
    std::mutex boxMutex_;
    std::vector<std::string> boxes_;
    std::vector<ULONG> styles_;
};

}  // namespace glimpy_test
