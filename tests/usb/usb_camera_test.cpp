// The libusb camera driver under the program's own negotiation, streaming
// loop and teardown, against cameras emulated at the usbfs level.
#include "platform/camera/usb_camera.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <thread>

#include "platform/camera/camera_select.h"
#include "platform/camera/served_profiles.h"
#include "platform/uvc_payload.h"
#include "profile/profile_table.h"
#include "tests/support/emulated_usb_camera.h"
#include "tests/usb/emulated_camera_fixture.h"
#include "tools/capture_harness.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"

using namespace glimpy;
using glimpy_test::EmulatedCameraLayout;
using glimpy_test::EmulatedFaults;
using glimpy_test::EmulatedStats;
using glimpy_test::EmulatedUsbCamera;

namespace {

using Clock = std::chrono::steady_clock;
using glimpy_test::Taken;

class UsbCameraTest : public glimpy_test::EmulatedCameraTest {
  protected:
    // The camera outlives the device that talks to it.
    void TearDown() override {
        EmulatedCameraTest::TearDown();
        camera_.reset();
    }
    EmulatedUsbCamera& Emulate(const EmulatedCameraLayout& l, const EmulatedFaults& f = {}) {
        camera_.reset();
        camera_ = std::make_unique<EmulatedUsbCamera>(l, f);
        return *camera_;
    }
    std::string CameraRefusal() override { return camera_ ? camera_->Stats().refusal : ""; }
    std::unique_ptr<EmulatedUsbCamera> camera_;
};

// The emulation answers from a thread of this process: a stream thread in a
// real-time class would keep it waiting, so a process with an emulated
// camera has no right to one, nor do the threads it starts.
TEST(EmulatedCameraProcess, HasNoRightToARealtimeClass) {
    std::thread([] {
        sched_param param{};
        param.sched_priority = 1;
        EXPECT_NE(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param), 0);
        EXPECT_NE(DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, 0), NO_ERROR);
    }).join();
}

TEST_F(UsbCameraTest, ProfileCameraStreamsAndIsGivenBack) {
    EmulatedUsbCamera& camera = Emulate(EmulatedCameraLayout::Chicony());
    std::string line;
    // auto never takes a camera from its kernel driver.
    ASSERT_EQ(Open("auto", &line), NO_ERROR);
    EXPECT_EQ(line,
              "glimpy: camera: the simulated camera (passed over 04f2:b083 on bus 1 address 7: the "
              "kernel's "
              "video driver holds it)\n");
    EXPECT_EQ(Close(), NO_ERROR);
    auto st = camera.Stats();
    EXPECT_TRUE(st.driverBound[0]);
    EXPECT_EQ(st.claimed, 0);
    ResetProgram();
    ASSERT_EQ(Open("usb", &line), NO_ERROR);
    EXPECT_EQ(line,
              "glimpy: camera: Chicony Electronics Co., Ltd. Integrated Camera (04f2:b083 on bus 1 "
              "address 7), "
              "as GLIMPY_CAMERA asks\n");
    st = camera.Stats();
    EXPECT_FALSE(st.driverBound[0]);
    EXPECT_FALSE(st.driverBound[1]);
    EXPECT_EQ(st.claimed, 2);
    StartObtain();
    TakeFrames(2);  // the first may lack its beginning
    Taken r = TakeDecoded(7);
    EXPECT_GE(r.decoded, 7) << "of " << r.frames << " frames";
    st = camera.Stats();
    EXPECT_EQ(st.committedFrame, bFrameIndex);  // the profile's own numbers pass unchanged
    EXPECT_EQ(st.committedInterval, 666666u);
    EXPECT_EQ(st.alternate, bAlternateSetting);
    EXPECT_EQ(st.maxInFlight, 8);
    EXPECT_EQ(BoxCount(), 0u);
    // Stop with transfers in flight: every one is cancelled and reaped.
    DosSuspendThread(obtain_);
    obtain_ = 0;
    auto t0 = Clock::now();
    EXPECT_EQ(Close(), NO_ERROR);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    st = camera.Stats();
    EXPECT_EQ(st.inFlight, 0);
    EXPECT_GT(st.discarded, 0);
    EXPECT_EQ(st.isoReaped, st.isoSubmitted);
    EXPECT_EQ(st.alternate, 0);
    EXPECT_EQ(st.claimed, 0);
    EXPECT_TRUE(st.driverBound[0]);
    EXPECT_TRUE(st.driverBound[1]);
}

// A camera that stalls a probe or commit of any length but its version's;
// the commit carries what the camera answered past the program's 26 bytes.
struct UvcVersionCase {
    uint16_t version;
    std::vector<uint8_t> tail;
};

class UsbCameraVersionTest : public UsbCameraTest,
                             public ::testing::WithParamInterface<UvcVersionCase> {};

TEST_P(UsbCameraVersionTest, ProbeAndCommitTakeTheVersionsLength) {
    EmulatedCameraLayout l = EmulatedCameraLayout::Renumbered();
    l.uvcVersion = GetParam().version;
    EmulatedUsbCamera& camera = Emulate(l);
    ASSERT_EQ(Open("usb"), NO_ERROR);
    StartObtain();
    TakeFrames(2);
    Taken r = TakeDecoded(5);
    EXPECT_GE(r.decoded, 5) << "of " << r.frames << " frames";
    EXPECT_EQ(BoxCount(), 0u);
    EXPECT_EQ(camera.Stats().committedTail, GetParam().tail);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, UsbCameraVersionTest,
    ::testing::Values(UvcVersionCase{0x0100, {}},
                      UvcVersionCase{0x0110, {0x00, 0x6C, 0xDC, 0x02, 0x03, 1, 1, 1}},
                      UvcVersionCase{0x0150, {0x00, 0x6C, 0xDC, 0x02, 0x03, 1, 1, 1, 1, 8, 0,
                                              1,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<UvcVersionCase>& i) {
        char b[16];
        std::snprintf(b, sizeof b, "Uvc%04x", i.param.version);
        return std::string(b);
    });

TEST_F(UsbCameraTest, OtherNumbersAreTranslated) {
    EmulatedUsbCamera& camera = Emulate(EmulatedCameraLayout::Renumbered());
    ASSERT_EQ(Open("usb:046d:0825"), NO_ERROR);
    StartObtain();
    TakeFrames(2);
    Taken r = TakeDecoded(7);
    EXPECT_GE(r.decoded, 7) << "of " << r.frames << " frames";
    auto st = camera.Stats();
    const EmulatedCameraLayout l = EmulatedCameraLayout::Renumbered();
    uint8_t want = 0;
    for (const auto& f : l.frames)
        if (f.width == W && f.height == H) want = f.index;
    EXPECT_EQ(st.committedFrame, want);
    EXPECT_EQ(st.committedInterval, 333333u);  // no 15 fps: the nearest it has
    // The smallest alternate setting whose packets carry the 800-byte payload
    // answered and fit the profile's stride.
    int alt = 0;
    for (size_t a = 0; a < l.alternates.size() && !alt; ++a) {
        uint32_t bytes = (l.alternates[a] & 0x7FF) * (1 + ((l.alternates[a] >> 11) & 3));
        if (bytes >= 800 && bytes <= kPacketStride) alt = int(a + 1);
    }
    EXPECT_EQ(st.alternate, alt);
    EXPECT_EQ(BoxCount(), 0u);
}

TEST_F(UsbCameraTest, CameraWithoutTheSizeIsRefusedClearly) {
    EmulatedCameraLayout l = EmulatedCameraLayout::Renumbered();
    l.frames = {{1, 1920, 1080, {333333}}, {2, 176, 144, {333333}}};
    EmulatedUsbCamera& camera = Emulate(l);
    std::string line;
    EXPECT_EQ(Open("usb", &line), ERROR_FILE_NOT_FOUND);
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    EXPECT_EQ(line, "glimpy: camera: no USB camera usable for " + size +
                        ": 046d:0825 on bus 1 address 9: no " + size +
                        " Motion-JPEG frame (offers 1920x1080, 176x144)\n");
    EXPECT_TRUE(camera.Stats().driverBound[1]);  // never touched
    // auto: the simulated camera, saying why.
    ASSERT_EQ(Open("auto", &line), NO_ERROR);
    EXPECT_NE(
        line.find("the simulated camera (passed over 046d:0825 on bus 1 address 9: no " + size),
        std::string::npos)
        << line;
    EXPECT_EQ(Close(), NO_ERROR);
    // A camera asked for that is not there: what is attached instead.
    EXPECT_EQ(Open("usb:2-3", &line), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(line, "glimpy: camera: no USB camera usable for " + size +
                        ": none on bus 2 address 3 (attached: 046d:0825 on bus 1 address 9)\n");
    EXPECT_EQ(Open("usb:1234:5678", &line), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(line, "glimpy: camera: no USB camera usable for " + size +
                        ": none with id 1234:5678 (attached: 046d:0825 on bus 1 address 9)\n");
    camera_.reset();
    EXPECT_EQ(Open("usb:2-3", &line), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(line, "glimpy: camera: no USB camera usable for " + size + ": none attached\n");
}

TEST_F(UsbCameraTest, CameraStreamingToAnotherProgramIsLeftAlone) {
    EmulatedCameraLayout l = EmulatedCameraLayout::Chicony();
    l.kernelStreaming = true;
    EmulatedUsbCamera& camera = Emulate(l);
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    std::string line;
    EXPECT_EQ(Open("usb", &line), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(line,
              "glimpy: camera: no USB camera usable for " + size +
                  ": 04f2:b083 on bus 1 address 7: in use: another program is streaming from it\n");
    ASSERT_EQ(Open("auto", &line), NO_ERROR);
    EXPECT_EQ(
        line,
        "glimpy: camera: the simulated camera (passed over 04f2:b083 on bus 1 address 7: in use: "
        "another program is streaming from it)\n");
    EXPECT_EQ(Close(), NO_ERROR);
    // The other program keeps its stream: the kernel's driver stays on both interfaces.
    EmulatedStats st = camera.Stats();
    EXPECT_TRUE(st.driverBound[0]);
    EXPECT_TRUE(st.driverBound[1]);
    EXPECT_EQ(st.claimed, 0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ToolCameras({}), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  no (in use: another program is streaming from it)\n"), std::string::npos)
        << out;
}

TEST_F(UsbCameraTest, ChoiceAmongSeveralCameras) {
    // One that cannot serve the profile, one that can, both at once.
    EmulatedCameraLayout small = EmulatedCameraLayout::Renumbered();
    small.address = 5;
    small.product = 0x0990;
    small.frames = {{1, 176, 144, {333333}}};
    EmulatedUsbCamera other(small);
    EmulatedCameraLayout free = EmulatedCameraLayout::Chicony();
    free.kernelDriverBound = false;  // auto takes only a camera no kernel driver holds
    Emulate(free);
    std::string line;
    ASSERT_EQ(Open("auto", &line), NO_ERROR);
    EXPECT_NE(line.find("glimpy: camera: Chicony Electronics Co., Ltd. Integrated Camera "
                        "(04f2:b083 on bus 1 address 7)"),
              std::string::npos)
        << line;
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    // Whichever libusb lists first, the one passed over is named with its reason.
    if (line.find("passed over") != std::string::npos) {
        EXPECT_NE(line.find("passed over 046d:0990 on bus 1 address 5: no " + size +
                            " Motion-JPEG frame (offers 176x144)"),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(Close(), NO_ERROR);
    // Picked by address or by id, the other is not looked at.
    for (const char* request : {"usb:1-5", "usb:046d:0990"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(Open(request, &line), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(line, "glimpy: camera: no USB camera usable for " + size +
                            ": 046d:0990 on bus 1 address 5: no " + size +
                            " Motion-JPEG frame (offers 176x144)\n");
    }
    ASSERT_EQ(Open("usb:1-7", &line), NO_ERROR);
    EXPECT_NE(line.find("(04f2:b083 on bus 1 address 7), as GLIMPY_CAMERA asks"), std::string::npos)
        << line;
}

// The profiles the camera GLIMPY_CAMERA chooses serves, as the launcher
// asks before it starts a viewer: a camera it names, the USB cameras that
// auto would open, or the simulated camera where auto falls back on it.
TEST_F(UsbCameraTest, ServedProfilesAreThoseOfTheChosenCamera) {
    const std::string all = "640x360 640x480 1280x720 960x544 352x288 800x448 320x240";
    const std::string renumbered = "640x360 640x480 1280x720 320x240";
    EmulatedCameraLayout small = EmulatedCameraLayout::Renumbered();
    small.address = 5;
    small.product = 0x0990;
    small.frames = {{1, 176, 144, {333333}}};
    EmulatedCameraLayout busy = EmulatedCameraLayout::Chicony();
    busy.kernelStreaming = true;
    // auto takes only a camera no kernel driver holds.
    EmulatedCameraLayout free = EmulatedCameraLayout::Renumbered();
    free.kernelDriverBound = false;
    struct Case {
        const char* name;
        std::vector<EmulatedCameraLayout> cameras;
        const char* request;
        std::string served;
    };
    const Case cases[] = {
        {"auto, two cameras", {small, free}, "auto", renumbered},
        {"auto, held by the kernel's driver",
         {small, EmulatedCameraLayout::Renumbered()},
         "auto",
         all},
        {"by address", {small, EmulatedCameraLayout::Renumbered()}, "usb:1-5", ""},
        {"by id", {small, EmulatedCameraLayout::Renumbered()}, "usb:046d:0825", renumbered},
        {"usb", {small, EmulatedCameraLayout::Renumbered()}, "usb", renumbered},
        {"sim", {small, EmulatedCameraLayout::Renumbered()}, "sim", all},
        {"none", {EmulatedCameraLayout::Renumbered()}, "none", ""},
        {"unknown", {EmulatedCameraLayout::Renumbered()}, "usb-cam", ""},
        {"auto, none serves", {small}, "auto", all},
        {"auto, streaming to another program", {busy}, "auto", all},
        {"usb, streaming to another program", {busy}, "usb", ""},
        {"auto, no camera", {}, nullptr, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<EmulatedUsbCamera>> attached;
        for (const EmulatedCameraLayout& l : c.cameras)
            attached.push_back(std::make_unique<EmulatedUsbCamera>(l));
        ::testing::internal::CaptureStderr();
        const platform::CameraRequest request = platform::ParseCameraRequest(c.request);
        EXPECT_EQ(ProfileTags(platform::ServedProfiles(request)), c.served);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // nothing claimed, nothing said
        for (const auto& camera : attached) EXPECT_EQ(camera->Stats().claimed, 0);
    }
}

TEST_F(UsbCameraTest, DamagedDescriptorsAreNamed) {
    EmulatedCameraLayout l = EmulatedCameraLayout::Chicony();
    l.configuration = glimpy_test::ConfigurationOf(l);
    // The video streaming input header made into an unknown descriptor.
    for (size_t at = 0; at + 2 < l.configuration.size(); at += l.configuration[at])
        if (l.configuration[at + 1] == 0x24 && l.configuration[at + 2] == 0x01 &&
            l.configuration[at] != 13) {
            l.configuration[at + 2] = 0x7F;
            break;
        }
    Emulate(l);
    std::string line;
    EXPECT_EQ(Open("usb", &line), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(
        line.find(
            "04f2:b083 on bus 1 address 7: malformed descriptors (no video streaming header)"),
        std::string::npos)
        << line;
}

TEST_F(UsbCameraTest, DamagedPacketsAndLostUrbsCostOnlyTheirFrames) {
    EmulatedFaults f;
    f.packetErrorPercent = 0.3;
    f.overflowPercent = 0.3;
    f.lostUrbPercent = 0.5;
    f.errorBitPercent = 0.3;
    Emulate(EmulatedCameraLayout::Chicony(), f);
    ASSERT_EQ(Open("usb"), NO_ERROR);
    StartObtain();
    Taken r = TakeFrames(12);
    EXPECT_EQ(r.frames, 12);
    EXPECT_GT(r.decoded, 0);
    EXPECT_EQ(BoxCount(), 0u);
}

TEST_F(UsbCameraTest, UnplugMidStreamEndsWithTheProgramsBox) {
    EmulatedUsbCamera& camera = Emulate(EmulatedCameraLayout::Chicony());
    ASSERT_EQ(Open("usb"), NO_ERROR);
    StartObtain();
    EXPECT_GE(TakeFrames(3).frames, 3);
    camera.Unplug();
    ASSERT_TRUE(WaitForBox(3000));
    EXPECT_EQ(boxes_[0], "[00000015] Obtain Thread error!");
    EXPECT_TRUE(QuitPosted());
    auto t0 = Clock::now();
    EXPECT_EQ(Close(), NO_ERROR);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(camera.Stats().inFlight, 0);
}

// Failures of the negotiation and the start: the program's box, and on
// standard error the driver's line or none (an unplug is the box's to say).
TEST_F(UsbCameraTest, FailedNegotiationsAndStartsAreReported) {
    struct Case {
        const char* what;
        EmulatedFaults faults;
        const char* box;
        const char* line;
        bool givenBack;  // the kernel driver bound again at the close
    };
    EmulatedFaults refused;
    refused.failSubmitAfter = 0;
    EmulatedFaults garbage;
    garbage.garbageProbe = true;
    // A 1.0 camera whose probe answer is short: committing it would mix its
    // bytes with the program's zeros.
    EmulatedFaults shortAnswer;
    shortAnswer.shortProbeAnswer = 20;
    EmulatedFaults unplugged;
    unplugged.unplugAtStream = true;
    const Case cases[] = {
        {"submit refused", refused, "[0000001F] Obtain Thread error!",
         "glimpy: camera: isochronous transfer refused (LIBUSB_ERROR_IO)\n",  // once for both start
                                                                              // requests
         true},
        {"garbage probe answer", garbage, "[0000001F] Obtain Thread error!", nullptr, true},
        {"short probe answer", shortAnswer, "[0000001F] Obtain Thread error!",
         "glimpy: camera: the probe query was answered with 20 of 26 bytes\n", true},
        {"unplugged at the start", unplugged, "[00000015] Obtain Thread error!", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmulatedUsbCamera& camera = Emulate(EmulatedCameraLayout::Chicony(), c.faults);
        ResetProgram();
        ASSERT_EQ(Open("usb"), NO_ERROR);
        ::testing::internal::CaptureStderr();
        StartObtain();
        const bool box = WaitForBox(3000);
        DosSuspendThread(obtain_);
        obtain_ = 0;
        EXPECT_EQ(Close(), NO_ERROR);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(box);
        EXPECT_EQ(boxes_[0], c.box);
        EXPECT_TRUE(QuitPosted());
        if (c.line) {
            EXPECT_EQ(err, c.line);
        }
        EXPECT_EQ(camera.Stats().driverBound[1], c.givenBack);
        EXPECT_EQ(camera.Stats().inFlight, 0);
        if (c.faults.shortProbeAnswer) {
            EXPECT_EQ(camera.Stats().committedFrame, 0);  // nothing committed
        }
        camera_.reset();
    }
}

TEST_F(UsbCameraTest, UnansweredRequestTimesOut) {
    EmulatedFaults f;
    f.silentProbeQuery = true;
    Emulate(EmulatedCameraLayout::Chicony(), f);
    ASSERT_EQ(Open("usb"), NO_ERROR);
    auto t0 = Clock::now();
    StartObtain();
    ASSERT_TRUE(WaitForBox(5000));
    EXPECT_EQ(boxes_[0], "[00000280] Obtain Thread error!");  // ERROR_TIMEOUT
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
    EXPECT_TRUE(QuitPosted());
}

// The driver without the program: a half the program keeps loses the
// packets meant for it; they are not delivered late.
TEST_F(UsbCameraTest, HeldHalfLosesItsPackets) {
    Emulate(EmulatedCameraLayout::Chicony());
    ASSERT_EQ(Open("usb"), NO_ERROR);
    ASSERT_EQ(NegotiateStream(), NO_ERROR);  // both halves are now the program's
    auto firstMicroframe = [](const uint8_t* half) -> int64_t {
        for (uint32_t i = 0; i < N; ++i) {
            const uint8_t* e = half + kLengthTableOffset + 2 * i;
            if ((e[0] | (e[1] << 8)) >= 12)
                return int64_t(glimpy::uvc::ReadLe32(half + i * kPacketStride + 6) / 6000) - i;
        }
        return -1;
    };
    // Held for 300 ms, then handed back: the next half starts where the bus
    // is now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int h = 0; h < 2; ++h) ASSERT_EQ(ReleaseRequest(), NO_ERROR);
    ASSERT_EQ(DosWaitEventSem(IsoDoneSem(), 60000), NO_ERROR);
    int64_t mf0 = firstMicroframe(TransferBuffer);
    EXPECT_GE(mf0, 300 * 8 - 8 * 8);  // 8 microframes a millisecond; a few transfers were ahead
    // Kept up with from then on: the next half follows, neither an old one
    // nor one far ahead (on a busy machine a transfer resubmitted late may
    // lose microframes: up to a second of them is allowed).
    ULONG posted = 0;
    DosResetEventSem(IsoDoneSem(), &posted);
    ASSERT_EQ(ReleaseRequest(), NO_ERROR);
    ASSERT_EQ(DosWaitEventSem(IsoDoneSem(), 60000), NO_ERROR);
    const int64_t mf1 = firstMicroframe(TransferBuffer + kHalfSize);
    EXPECT_GE(mf1, mf0 + N);
    EXPECT_LT(mf1, mf0 + N + 8 * 1000);
}

TEST_F(UsbCameraTest, RecordedHalvesReplayIntoFrames) {
    Emulate(EmulatedCameraLayout::Chicony());
    // 15 a second; a loaded or slow machine loses some, and the first may
    // lack its beginning.
    EXPECT_GE(RecordedWholeFrames("usb", 1), 2);
    EXPECT_TRUE(camera_->Stats().driverBound[1]);
}

// A stop while the start request is still submitting its transfers (here
// slowly: longer than a stop waits for transfers to end) waits for it:
// every transfer submitted is then cancelled and reaped, and none is
// submitted from a buffer the stop has given up on.
TEST_F(UsbCameraTest, StopDuringTheStartWaitsForIt) {
    if (W != 640 || H != 360) GTEST_SKIP() << "the same in every profile: run in one";
    EmulatedUsbCamera& camera = Emulate(EmulatedCameraLayout::Chicony());
    ASSERT_EQ(Open("usb"), NO_ERROR);
    ASSERT_EQ(NegotiateStream(), NO_ERROR);
    camera.SetSubmitDelay(400);  // eight transfers: 3.2 seconds
    const int before = camera.Stats().freshSubmits;
    ::testing::internal::CaptureStderr();
    APIRET startRc = 1;
    std::thread start([&] { startRc = StartRequest(); });
    while (camera.Stats().freshSubmits == before)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(StopRequest(), NO_ERROR);
    // The stop came back only once the start had submitted all eight.
    EXPECT_EQ(camera.Stats().freshSubmits - before, 8);
    start.join();
    camera.SetSubmitDelay(0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(startRc, NO_ERROR);
    EXPECT_EQ(err, "");
    EmulatedStats st = camera.Stats();
    EXPECT_EQ(st.inFlight, 0);
    EXPECT_EQ(st.isoReaped, st.isoSubmitted);
}

// Packets the host controller completed with an error, whatever bytes they
// hold, are not the camera's data: none reaches the program.
TEST_F(UsbCameraTest, PacketsWithAFailedStatusNeverReachTheProgram) {
    EmulatedFaults f;
    f.failedWithDataPercent = 5;
    EmulatedUsbCamera& camera = Emulate(EmulatedCameraLayout::Chicony(), f);
    ASSERT_EQ(Open("usb"), NO_ERROR);
    ASSERT_EQ(NegotiateStream(), NO_ERROR);
    int packets = 0, failed = 0;
    uint8_t* half = TransferBuffer;
    ULONG ready = 2;  // both halves are the program's when the start returns
    const auto end = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < end) {
        for (; ready > 0; --ready) {
            uint8_t* table = half + kLengthTableOffset;
            for (uint32_t i = 0; i < N; ++i) {
                if (glimpy::uvc::ReadLe16(table + 2 * i) < 12) continue;
                ++packets;
                failed += glimpy::uvc::ReadLe32(half + i * kPacketStride + 2) ==
                          glimpy_test::kFailedPacketPts;
                glimpy::uvc::WriteLe16(table + 2 * i, kPacketStride);
            }
            ASSERT_EQ(ReleaseRequest(), NO_ERROR);
            half = half == TransferBuffer ? TransferBuffer + kHalfSize : TransferBuffer;
        }
        ASSERT_EQ(DosWaitEventSem(IsoDoneSem(), 2000), NO_ERROR);
        DosResetEventSem(IsoDoneSem(), &ready);
    }
    EXPECT_GT(packets, 2000);
    EXPECT_GT(camera.Stats().failedWithData, 20u);
    EXPECT_EQ(failed, 0);
}

// A frame descriptor that gives no interval but its default: the stream is
// committed at that default.
TEST_F(UsbCameraTest, AFrameWithOnlyADefaultIntervalIsCommittedAtIt) {
    EmulatedCameraLayout l = EmulatedCameraLayout::Renumbered();
    for (glimpy_test::EmulatedFrame& f : l.frames)
        if (f.width == W && f.height == H) {
            f.intervals.clear();
            f.defaultInterval = 500000;
        }
    EmulatedUsbCamera& camera = Emulate(l);
    ASSERT_EQ(Open("usb"), NO_ERROR);
    // The negotiation's first steps, as the program takes them.
    ASSERT_EQ(ControlTransfer(SetConfigurationPacket, 8), NO_ERROR);
    ASSERT_EQ(ControlTransfer(ProbePacket, 34), NO_ERROR);
    ASSERT_EQ(ControlTransfer(ProbeQueryPacket, 34), NO_ERROR);
    std::memcpy(CommitPacket + 8, ProbeQueryPacket + 8, 26);
    ASSERT_EQ(ControlTransfer(CommitPacket, 34), NO_ERROR);
    EXPECT_EQ(camera.Stats().committedInterval, 500000u);
}

TEST_F(UsbCameraTest, CamerasListsSizesProfilesAndAccess) {
    Emulate(EmulatedCameraLayout::Renumbered());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ToolCameras({}), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "BACK END  DEVICE                        CAMERA                      PROFILES        "
              "                 "
              " CAN BE OPENED\n"
              "libusb    046d:0825 on bus 1 address 9  Emulated Renumbered Webcam  640x360 640x480 "
              "1280x720 320x240 "
              " with GLIMPY_CAMERA=usb only (the kernel's video driver holds it)\n"
              "\n"
              "046d:0825 on bus 1 address 9: UVC 1.00, Motion-JPEG 1280x720 (30, 10 fps), 320x240 "
              "(30, 15 fps), "
              "640x360 (30, 10 fps), 640x480 (30, 15 fps)\n");
}

}  // namespace
