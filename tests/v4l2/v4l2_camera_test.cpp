// The V4L2 camera driver under the program's own negotiation, streaming
// loop and teardown, against a camera of the kernel's video driver emulated
// at the V4L2 level; and the choice among V4L2 nodes, USB cameras and the
// simulated camera.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "decoder/picture_buffer.h"
#include "platform/camera/served_profiles.h"
#include "platform/uvc_payload.h"
#include "tests/support/emulated_v4l2_camera.h"
#include "tests/usb/emulated_camera_fixture.h"
#include "tools/capture_harness.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"

using namespace glimpy;
using glimpy_test::EmulatedCameraLayout;
using glimpy_test::EmulatedUsbCamera;
using glimpy_test::EmulatedV4l2Camera;
using glimpy_test::EmulatedV4l2Faults;
using glimpy_test::EmulatedV4l2Layout;
using glimpy_test::EmulatedV4l2Stats;
using glimpy_test::Taken;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSize = std::to_string(W) + "x" + std::to_string(H);
const std::string kLabel = "/dev/video0, Integrated Camera: Integrated C (usb-0000:00:14.0-7)";

class V4l2CameraTest : public glimpy_test::EmulatedCameraTest {
  protected:
    void SetUp() override {
        EmulatedCameraTest::SetUp();
        log_ = ::testing::TempDir() + "glimpy-v4l2-log-" + std::to_string(getpid());
        std::remove(log_.c_str());
    }
    void TearDown() override {
        EmulatedCameraTest::TearDown();
        camera_.reset();
        std::remove(log_.c_str());
    }
    EmulatedV4l2Camera& Emulate(const EmulatedV4l2Layout& l = EmulatedV4l2Layout::Chicony(),
                                EmulatedV4l2Faults f = {}) {
        camera_.reset();
        f.logPath = log_;
        camera_ = std::make_unique<EmulatedV4l2Camera>(l, f);
        return *camera_;
    }
    std::vector<std::string> Log() {
        std::ifstream in(log_);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // The program's shutdown of the capture: workers suspended, then stop,
    // alternate setting 0 and close.
    void Shutdown() {
        if (obtain_) DosSuspendThread(obtain_);
        obtain_ = 0;
        EXPECT_EQ(Close(), NO_ERROR);
    }
    std::unique_ptr<EmulatedV4l2Camera> camera_;
    std::string log_;
};

// Another program's hold on the stream: its own descriptor with buffers.
int HoldStream(const std::string& node) {
    int fd = open(node.c_str(), O_RDWR | O_NONBLOCK);
    v4l2_requestbuffers rb{};
    rb.count = 2;
    rb.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    rb.memory = V4L2_MEMORY_MMAP;
    EXPECT_EQ(ioctl(fd, VIDIOC_REQBUFS, &rb), 0);
    return fd;
}

TEST_F(V4l2CameraTest, ProfileStreamsAndIsStoppedInOrder) {
    EmulatedV4l2Camera& camera = Emulate();
    std::string line;
    ASSERT_EQ(Open("v4l2", &line), NO_ERROR);
    EXPECT_EQ(line, "glimpy: camera: " + kLabel + ", as GLIMPY_CAMERA asks\n");
    StartObtain();
    TakeFrames(2);  // the first may lack its beginning
    Taken r = TakeDecoded(7);
    EXPECT_GE(r.decoded, 7) << "of " << r.frames << " frames";
    EXPECT_EQ(BoxCount(), 0u);
    EmulatedV4l2Stats st = camera.Stats();
    EXPECT_EQ(st.pixelformat, uint32_t(V4L2_PIX_FMT_MJPEG));  // YUYV is listed first
    EXPECT_EQ(st.width, W);
    EXPECT_EQ(st.height, H);
    EXPECT_EQ(st.numerator, 1u);
    EXPECT_EQ(st.denominator, 15u);
    EXPECT_TRUE(st.streaming);
    EXPECT_EQ(st.buffers, 4u);
    EXPECT_EQ(st.mappings, 4);
    // Stopped with buffers queued: stream off, every buffer unmapped, then
    // freed, then the node closed; at once.
    const auto t0 = Clock::now();
    Shutdown();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_TRUE(camera.WaitForClients(0));
    st = camera.Stats();
    EXPECT_FALSE(st.streaming);
    EXPECT_EQ(st.buffers, 0u);
    EXPECT_EQ(st.mappings, 0);
    EXPECT_EQ(st.freedWhileMapped, 0);
    EXPECT_EQ(st.clients, 0);
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              (std::vector<std::string>{"streamoff", "reqbufs 0", "close"}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "streamon"), 1);
    // The camera is free again: it streams for the next program.
    ResetProgram();
    ASSERT_EQ(Open("v4l2"), NO_ERROR);
    StartObtain();
    EXPECT_GE(TakeFrames(3).frames, 3);
}

// The driver without the program: each frame the kernel hands over is laid
// into the halves as the profile's camera sends it, byte for byte.
TEST_F(V4l2CameraTest, FramesAreLaidOutAsTheCameraSendsThem) {
    EmulatedV4l2Camera& camera = Emulate();
    ASSERT_EQ(Open("v4l2"), NO_ERROR);
    ASSERT_EQ(NegotiateStream(), NO_ERROR);
    // This thread walks the halves as the Obtain Thread does, at its
    // priority: a half it held too long would lose a frame's packets, as on
    // the bus (a busy machine may cost some frames their packets: those are
    // not whole, and the walk goes on until enough are).
    DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, 0);
    struct Regular {
        ~Regular() { DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 0, 0); }
    } regular;
    auto sizeSent = [&](const std::vector<uint8_t>& f) {
        const std::vector<uint32_t>& sizes = camera.Stats().frameSizes;
        return std::find(sizes.begin(), sizes.end(), f.size()) != sizes.end();
    };
    auto whole = [&](const std::vector<uint8_t>& f) {
        return sizeSent(f) && FrameCheck(f.data(), f.data() + f.size());
    };
    int wholeFrames = 0;
    std::vector<std::vector<uint8_t>> frames(1);
    std::vector<uint32_t> pts;
    uint8_t fid = 0xFF;
    bool headersOk = true, eofOk = true;
    uint8_t* half = TransferBuffer;
    ULONG ready = 2;
    while (wholeFrames < 4 && frames.size() < 60) {
        for (; ready > 0; --ready) {
            uint8_t* table = half + kLengthTableOffset;
            for (uint32_t i = 0; i < N; ++i) {
                const uint32_t L = uvc::ReadLe16(table + 2 * i);
                if (L == 0) continue;
                const uint8_t* p = half + i * kPacketStride;
                headersOk &= L >= 12 && L <= kPacketStride && p[0] == 12 &&
                             (p[1] & uvc::kAcceptMask) == uvc::kAcceptedInfo;
                const uint32_t t = uvc::ReadLe32(p + 2);
                if (pts.empty() || pts.back() != t) {
                    // A new frame: a new presentation time and the other FID.
                    if (fid != 0xFF) headersOk &= (p[1] & uvc::kFID) != fid;
                    fid = p[1] & uvc::kFID;
                    pts.push_back(t);
                    if (frames.size() > 1 && whole(frames.back())) ++wholeFrames;
                    if (!frames.back().empty()) frames.emplace_back();
                }
                frames.back().insert(frames.back().end(), p + 12, p + L);
                const bool last = frames.back().size() >= 2 && frames.back().end()[-2] == 0xFF &&
                                  frames.back().end()[-1] == 0xD9;
                eofOk &= bool(p[1] & uvc::kEOF) == last;
            }
            for (uint32_t i = 0; i < N; ++i) uvc::WriteLe16(table + 2 * i, kPacketStride);
            ASSERT_EQ(ReleaseRequest(), NO_ERROR);
            half = half == TransferBuffer ? TransferBuffer + kHalfSize : TransferBuffer;
        }
        ASSERT_EQ(DosWaitEventSem(IsoDoneSem(), 60000), NO_ERROR);
        DosResetEventSem(IsoDoneSem(), &ready);
    }
    EXPECT_TRUE(headersOk);
    EXPECT_TRUE(eofOk);
    // Frames of the size the camera sent are the camera's frames, which the
    // program takes; of those after the first (which may lack its
    // beginning), enough came whole.
    EXPECT_GE(wholeFrames, 4) << "of " << frames.size() << " frames";
    const EmulatedV4l2Stats st = camera.Stats();
    for (size_t k = 1; k + 1 < frames.size(); ++k) {
        SCOPED_TRACE(k);
        if (sizeSent(frames[k])) {
            EXPECT_TRUE(FrameCheck(frames[k].data(), frames[k].data() + frames[k].size()));
        }
    }
    // The presentation time is the frame's time stamp on a 48 MHz clock (one
    // tick later where two frames would share one).
    for (size_t k = 1; k < pts.size(); ++k) {
        bool stamped = false;
        for (uint64_t us : st.frameTimesUs) stamped |= pts[k] - uint32_t(us * 48) <= 1u;
        EXPECT_TRUE(stamped) << "frame " << k << ": presentation time " << pts[k];
    }
}

// A node whose frame rates are a range: the rate on the range nearest to 15
// a second is asked for.
TEST_F(V4l2CameraTest, ARangeOfRatesGivesTheNearest) {
    EmulatedV4l2Layout l = EmulatedV4l2Layout::Chicony();
    l.intervalRanges = true;
    for (glimpy_test::EmulatedFrame& f : l.usb.frames) f.intervals = {333333, 2000000, 333333};
    EmulatedV4l2Camera& camera = Emulate(l);
    ASSERT_EQ(Open("v4l2"), NO_ERROR);
    ASSERT_EQ(NegotiateStream(), NO_ERROR);
    const EmulatedV4l2Stats st = camera.Stats();
    EXPECT_EQ(st.numerator, 1u);
    EXPECT_EQ(st.denominator, 15u);
}

// A half the program holds loses the packets meant for it; they are not
// delivered late, and the stream goes on with the frames after.
TEST_F(V4l2CameraTest, HeldHalfLosesItsPackets) {
    EmulatedV4l2Camera& camera = Emulate();
    ASSERT_EQ(Open("v4l2"), NO_ERROR);
    ASSERT_EQ(NegotiateStream(), NO_ERROR);  // both halves are now the program's
    // Held while the driver takes three frames from the camera.
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (camera.Stats().dequeued < 3 && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(camera.Stats().dequeued, 3u) << "the driver took no frames for 60 s";
    const uint32_t before = uvc::ReadLe32(TransferBuffer + 2);  // nothing yet: the zeroed buffer
    // The frames taken so far; all but the last have been dropped, as the
    // driver takes the next frame only when it is done with one.
    const std::vector<uint64_t> taken = camera.Stats().frameTimesUs;
    for (int h = 0; h < 2; ++h) ASSERT_EQ(ReleaseRequest(), NO_ERROR);
    ASSERT_EQ(DosWaitEventSem(IsoDoneSem(), 60000), NO_ERROR);
    EXPECT_EQ(before, 0u);
    // The first frame after the release begins a half, and it is none of
    // the frames the held halves lost.
    const uint32_t L = uvc::ReadLe16(TransferBuffer + kLengthTableOffset);
    ASSERT_GE(L, 12u);
    const uint32_t pts = uvc::ReadLe32(TransferBuffer + uvc::kPresentationTimeOffset);
    for (size_t k = 0; k + 1 < taken.size(); ++k)
        EXPECT_GT(pts - uint32_t(taken[k] * 48), 1u) << "frame " << k << ", lost, came late";
}

// Frames the kernel flags as damaged go out with the error bit: the
// program drops them as it drops any damaged frame, and none reaches it.
TEST_F(V4l2CameraTest, DamagedFramesNeverReachTheProgram) {
    EmulatedV4l2Faults f;
    f.damagedPercent = 30;
    EmulatedV4l2Camera& camera = Emulate(EmulatedV4l2Layout::Chicony(), f);
    ASSERT_EQ(Open("v4l2"), NO_ERROR);
    StartObtain();
    int marked = 0;
    Taken r = TakeDecoded(10, [&](const uint8_t* start, const uint8_t* end) {
        marked += end - start > 18 && start[14] == 0xDA && start[15] == 0x3A && start[16] == 0xED;
    });
    EXPECT_GE(r.decoded, 10) << "of " << r.frames << " frames";
    EXPECT_GT(camera.Stats().framesDamaged, 2u);
    EXPECT_EQ(marked, 0);
}

TEST_F(V4l2CameraTest, UnplugMidStreamEndsWithTheProgramsBox) {
    EmulatedV4l2Camera& camera = Emulate();
    ASSERT_EQ(Open("v4l2"), NO_ERROR);
    ::testing::internal::CaptureStderr();
    StartObtain();
    EXPECT_GE(TakeFrames(3).frames, 3);
    camera.Unplug();
    const bool box = WaitForBox(3000);
    const auto t0 = Clock::now();
    Shutdown();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // the box says it
    ASSERT_TRUE(box);
    EXPECT_EQ(boxes_[0], "[00000015] Obtain Thread error!");  // ERROR_NOT_READY
    EXPECT_TRUE(QuitPosted());
}

// A stream that sends nothing ends with a timeout within seconds.
TEST_F(V4l2CameraTest, AStreamWithoutFramesTimesOut) {
    EmulatedV4l2Faults f;
    f.frozen = true;
    Emulate(EmulatedV4l2Layout::Chicony(), f);
    ASSERT_EQ(Open("v4l2"), NO_ERROR);
    ::testing::internal::CaptureStderr();
    const auto t0 = Clock::now();
    StartObtain();
    const bool box = WaitForBox(8000);
    const auto waited = Clock::now() - t0;
    Shutdown();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(box);
    EXPECT_EQ(boxes_[0], "[00000280] Obtain Thread error!");  // ERROR_TIMEOUT
    EXPECT_LT(waited, std::chrono::seconds(6));
    EXPECT_EQ(err, "glimpy: camera: /dev/video0 sent no frame for 3 seconds\n");
}

// Nodes that cannot serve are passed over with the reason; the metadata
// node beside a camera is no camera of its own and is not named.
TEST_F(V4l2CameraTest, NodesThatCannotServeAreRefusedClearly) {
    struct Case {
        const char* what;
        EmulatedV4l2Layout layout;
        EmulatedV4l2Faults faults;
        std::string why;
    };
    EmulatedV4l2Layout other = EmulatedV4l2Layout::Chicony();
    other.usb.frames = {{1, 1920, 1080, {333333}}, {2, 176, 144, {333333}}};
    EmulatedV4l2Layout noMjpeg = EmulatedV4l2Layout::Chicony();
    noMjpeg.mjpeg = false;
    EmulatedV4l2Faults refusing;
    refusing.noPermission = true;
    const Case cases[] = {
        {"no frame of the size",
         other,
         {},
         kLabel + ": no " + kSize + " Motion-JPEG frame (offers 1920x1080, 176x144)"},
        {"no Motion-JPEG", noMjpeg, {}, kLabel + ": no Motion-JPEG format"},
        // Which node is the camera is not known without opening it.
        {"no permission", EmulatedV4l2Layout::Chicony(), refusing,
         "/dev/video0: no permission: see README; /dev/video1: no permission: see README"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Emulate(c.layout, c.faults);
        std::string line;
        EXPECT_EQ(Open("v4l2", &line), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(line, "glimpy: camera: no V4L2 camera usable for " + kSize + ": " + c.why + "\n");
        // auto: the simulated camera, saying why; the node's USB camera,
        // which the kernel's driver holds, is not named again.
        ASSERT_EQ(Open("auto", &line), NO_ERROR);
        EXPECT_EQ(line, "glimpy: camera: the simulated camera (passed over " + c.why + ")\n");
        EXPECT_EQ(Close(), NO_ERROR);
    }
    Emulate();
    std::string line;
    EXPECT_EQ(Open("v4l2:/dev/video1", &line), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(line, "glimpy: camera: no V4L2 camera usable for " + kSize + ": " +
                        "/dev/video1, Integrated Camera: Integrated C (usb-0000:00:14.0-7): a "
                        "metadata node, not a "
                        "camera\n");
    EXPECT_EQ(Open("v4l2:/dev/video7", &line), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(line, "glimpy: camera: no V4L2 camera usable for " + kSize +
                        ": /dev/video7: no such node\n");
}

// A camera another program streams from is passed over; one taken between
// the open and the stream ends the negotiation with the program's box.
TEST_F(V4l2CameraTest, ACameraInUseIsLeftToItsProgram) {
    EmulatedV4l2Camera& camera = Emulate();
    int other = HoldStream(camera.Node());
    std::string line;
    EXPECT_EQ(Open("v4l2", &line), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(line, "glimpy: camera: no V4L2 camera usable for " + kSize + ": " + kLabel +
                        ": in use by another program\n");
    ASSERT_EQ(Open("auto", &line), NO_ERROR);
    EXPECT_EQ(line, "glimpy: camera: the simulated camera (passed over " + kLabel +
                        ": in use by another program)\n");
    EXPECT_EQ(Close(), NO_ERROR);
    close(other);
    ASSERT_TRUE(camera.WaitForClients(0));
    ResetProgram();
    ASSERT_EQ(Open("v4l2"), NO_ERROR);
    other = HoldStream(camera.Node());
    ::testing::internal::CaptureStderr();
    StartObtain();
    const bool box = WaitForBox(3000);
    Shutdown();
    const std::string err = ::testing::internal::GetCapturedStderr();
    close(other);
    ASSERT_TRUE(box);
    EXPECT_EQ(boxes_[0], "[00000020] Obtain Thread error!");  // ERROR_SHARING_VIOLATION
    EXPECT_EQ(err, "glimpy: camera: /dev/video0: setting the format: in use by another program\n");
}

// auto: a V4L2 node that serves the profile first, then a USB camera no
// kernel driver holds, then the simulated camera; a kernel driver is never
// detached.
TEST_F(V4l2CameraTest, AutoTriesNodesThenFreeUsbCamerasThenTheSimulatedOne) {
    EmulatedCameraLayout free = EmulatedCameraLayout::Renumbered();
    free.kernelDriverBound = false;
    EmulatedUsbCamera usb(free);
    Emulate();
    std::string line;
    ASSERT_EQ(Open("auto", &line), NO_ERROR);
    EXPECT_EQ(line, "glimpy: camera: " + kLabel + ", the first V4L2 camera for " + kSize + "\n");
    EXPECT_EQ(Close(), NO_ERROR);
    EXPECT_EQ(usb.Stats().claimed, 0);
    // The node without the size: the free USB camera, through libusb.
    EmulatedV4l2Layout other = EmulatedV4l2Layout::Chicony();
    other.usb.frames = {{1, 176, 144, {333333}}};
    Emulate(other);
    ASSERT_EQ(Open("auto", &line), NO_ERROR);
    EXPECT_EQ(line,
              "glimpy: camera: Emulated Renumbered Webcam (046d:0825 on bus 1 address 9), the "
              "first usable UVC "
              "camera for " +
                  kSize + "; passed over " + kLabel + ": no " + kSize +
                  " Motion-JPEG frame (offers 176x144)\n");
    EXPECT_EQ(usb.Stats().claimed, 2);
    ResetProgram();
    StartObtain();
    EXPECT_GE(TakeFrames(3).frames, 3);
    Shutdown();
    EXPECT_EQ(usb.Stats().claimed, 0);
}

TEST_F(V4l2CameraTest, CamerasListsNodesAndUsbCamerasInOneTable) {
    EmulatedCameraLayout free = EmulatedCameraLayout::Renumbered();
    free.kernelDriverBound = false;
    EmulatedUsbCamera usb(free);
    Emulate();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ToolCameras({}), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "BACK END  DEVICE                        CAMERA                                      "
              "          "
              "PROFILES                                                  CAN BE OPENED\n"
              "v4l2      /dev/video0                   Integrated Camera: Integrated C "
              "(usb-0000:00:14.0-7)  "
              "640x360 640x480 1280x720 960x544 352x288 800x448 320x240  yes\n"
              "libusb    046d:0825 on bus 1 address 9  Emulated Renumbered Webcam                  "
              "          "
              "640x360 640x480 1280x720 320x240                          yes\n"
              "\n"
              "/dev/video0: Motion-JPEG 640x480 (15 fps), 640x360 (15 fps), 352x288 (15 fps), "
              "320x240 (15 fps), "
              "800x448 (15 fps), 960x544 (15 fps), 1280x720 (15 fps)\n"
              "046d:0825 on bus 1 address 9: UVC 1.00, Motion-JPEG 1280x720 (30, 10 fps), 320x240 "
              "(30, 15 fps), "
              "640x360 (30, 10 fps), 640x480 (30, 15 fps)\n");
}

// The profiles the launcher finds for the camera GLIMPY_CAMERA chooses,
// without taking any: a node's own sizes, none of a node in use (auto then
// falls back on the simulated camera, which serves all seven).
TEST_F(V4l2CameraTest, ServedProfilesAreTheNodes) {
    EmulatedV4l2Layout l = EmulatedV4l2Layout::Chicony();
    l.usb.frames = {{1, 640, 480, {666666}}, {2, 1280, 720, {666666}}};
    EmulatedV4l2Camera& camera = Emulate(l);
    for (const char* request : {"auto", "v4l2", "v4l2:/dev/video0"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(ProfileTags(platform::ServedProfiles(platform::ParseCameraRequest(request))),
                  "640x480 1280x720");
    }
    EXPECT_EQ(
        ProfileTags(platform::ServedProfiles(platform::ParseCameraRequest("v4l2:/dev/video1"))),
        "");
    const int other = HoldStream(camera.Node());
    EXPECT_EQ(ProfileTags(platform::ServedProfiles(platform::ParseCameraRequest("v4l2"))), "");
    EXPECT_EQ(ProfileTags(platform::ServedProfiles(platform::ParseCameraRequest("auto"))),
              "640x360 640x480 1280x720 960x544 352x288 800x448 320x240");
    close(other);
}

TEST_F(V4l2CameraTest, RecordedHalvesReplayIntoFrames) {
    Emulate();
    EXPECT_GE(RecordedWholeFrames("v4l2", 1), 8);  // 15 a second; every frame begins a half
}

// glimpy-tool snap on the node: the snapshot is the camera's frame as the
// program decodes it, pixel for pixel.
TEST(V4l2Snapshot, IsTheDecodedFrame) {
    if (!glimpy_test::UnderUmockdev()) GTEST_SKIP() << "needs umockdev's preload library";
    ResetCaptureState();
    platform::SetCameraProfile(W, H, wMaxPacketSize);
    const fs::path dir =
        fs::temp_directory_path() / ("glimpy-v4l2-snap-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "pictures");
    {
        std::ofstream ppm(dir / "pictures" / "a.ppm", std::ios::binary);
        ppm << "P6\n" << W << " " << H << "\n255\n";
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const char rgb[3] = {char(x * 255 / W), char(y * 255 / H), char((x ^ y) & 0xFF)};
                ppm.write(rgb, 3);
            }
    }
    EmulatedV4l2Faults f;
    f.source = "dir:" + (dir / "pictures").string();
    EmulatedV4l2Camera camera(EmulatedV4l2Layout::Chicony(), f);
    platform::SetCameraFactory(
        [] { return platform::SelectCamera(platform::ParseCameraRequest("v4l2")); });
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int rc =
        ToolSnap({"--dir", dir.string(), "--no-script", "--skip", "2", "--timeout", "30"});
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    platform::SetCameraFactory(nullptr);
    ASSERT_EQ(rc, 0) << out << err;
    std::vector<uint8_t> bmp;
    std::string error;
    ASSERT_TRUE(ReadWholeFile((dir / "glimpy.bmp").string(), &bmp, &error));
    ASSERT_EQ(bmp.size(), kBitmapFileSize);
    // Every frame of a one-picture source is the same: decode it here.
    const std::vector<uint8_t> frame = camera.SceneFrame(0);
    ASSERT_TRUE(FrameCheck(frame.data(), frame.data() + frame.size()));
    DecodeStatusFlag = 1;
    DecodeFrame(frame.data(), frame.data() + frame.size());
    ASSERT_EQ(DecodeStatusFlag, 1);
    EXPECT_TRUE(std::equal(bmp.begin() + 26, bmp.end(), PictureBuffer));
    fs::remove_all(dir);
}

}  // namespace
