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
#include "platform/camera/frame_normaliser.h"
#include "platform/camera/served_profiles.h"
#include "platform/camera/v4l2_nodes.h"
#include "platform/uvc_payload.h"
#include "tests/support/emulated_v4l2_camera.h"
#include "tests/support/jpeg_peer.h"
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
                const uint32_t L = platform::uvc::ReadLe16(table + 2 * i);
                if (L == 0) continue;
                const uint8_t* p = half + i * kPacketStride;
                headersOk &= L >= 12 && L <= kPacketStride && p[0] == 12 &&
                             (p[1] & platform::uvc::kAcceptMask) == platform::uvc::kAcceptedInfo;
                const uint32_t t = platform::uvc::ReadLe32(p + 2);
                if (pts.empty() || pts.back() != t) {
                    // A new frame: a new presentation time and the other FID.
                    if (fid != 0xFF) headersOk &= (p[1] & platform::uvc::kFID) != fid;
                    fid = p[1] & platform::uvc::kFID;
                    pts.push_back(t);
                    if (frames.size() > 1 && whole(frames.back())) ++wholeFrames;
                    if (!frames.back().empty()) frames.emplace_back();
                }
                frames.back().insert(frames.back().end(), p + 12, p + L);
                const bool last = frames.back().size() >= 2 && frames.back().end()[-2] == 0xFF &&
                                  frames.back().end()[-1] == 0xD9;
                eofOk &= bool(p[1] & platform::uvc::kEOF) == last;
            }
            for (uint32_t i = 0; i < N; ++i) platform::uvc::WriteLe16(table + 2 * i, kPacketStride);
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
// a second is asked for, on its steps or, of a continuous range, any.
TEST_F(V4l2CameraTest, ARangeOfRatesGivesTheNearest) {
    struct Case {
        const char* what;
        bool continuous;
        std::vector<uint32_t> range;  // least, most, step
    };
    const Case cases[] = {
        {"stepwise", false, {333333, 2000000, 333333}},
        // 1/30 to 1/5 s, the step 1/1 s as the kernel gives a continuous one.
        {"continuous", true, {333333, 2000000, 10000000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmulatedV4l2Layout l = EmulatedV4l2Layout::Chicony();
        l.intervalRanges = true;
        l.continuousIntervals = c.continuous;
        for (glimpy_test::EmulatedFrame& f : l.usb.frames) f.intervals = c.range;
        EmulatedV4l2Camera& camera = Emulate(l);
        ResetProgram();
        ASSERT_EQ(Open("v4l2"), NO_ERROR);
        ASSERT_EQ(NegotiateStream(), NO_ERROR);
        const EmulatedV4l2Stats st = camera.Stats();
        EXPECT_EQ(st.numerator, 1u);
        EXPECT_EQ(st.denominator, 15u);
        EXPECT_EQ(Close(), NO_ERROR);
    }
}

// The sizes of a stepwise range that are profiles, both ends included.
TEST_F(V4l2CameraTest, ASizeRangeOffersTheProfilesOnIt) {
    struct Case {
        EmulatedV4l2Layout::SizeRange range;
        std::string served;
    };
    const Case cases[] = {
        {{320, 240, 1280, 720, 16, 8}, "640x360 640x480 1280x720 960x544 352x288 800x448 320x240"},
        {{640, 360, 1280, 720, 640, 360}, "640x360 1280x720"},
        {{320, 240, 640, 480, 320, 240}, "640x480 320x240"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.served);
        EmulatedV4l2Layout l = EmulatedV4l2Layout::Chicony();
        l.sizeRange = c.range;
        Emulate(l);
        EXPECT_EQ(ProfileTags(platform::ServedProfiles(platform::ParseCameraRequest("v4l2"))),
                  c.served);
    }
}

// A camera that goes while it is being described is gone, not a camera
// without Motion-JPEG; the metadata node beside it is not named.
TEST_F(V4l2CameraTest, ACameraGoneWhileDescribedIsGone) {
    for (unsigned long request :
         {VIDIOC_ENUM_FMT, VIDIOC_ENUM_FRAMESIZES, VIDIOC_ENUM_FRAMEINTERVALS}) {
        SCOPED_TRACE(request);
        EmulatedV4l2Faults f;
        f.goneAt = request;
        f.metadataGone = true;
        Emulate(EmulatedV4l2Layout::Chicony(), f);
        std::string line;
        EXPECT_EQ(Open("v4l2", &line), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(line,
                  "glimpy: camera: no V4L2 camera usable for " + kSize + ": /dev/video0: gone\n");
    }
}

// The size the driver grants is believed: another than asked ends the
// negotiation with the program's box and a line.
TEST_F(V4l2CameraTest, AnotherSizeGrantedIsRefused) {
    EmulatedV4l2Faults f;
    f.grantedWidth = 176;
    f.grantedHeight = 144;
    Emulate(EmulatedV4l2Layout::Chicony(), f);
    ASSERT_EQ(Open("v4l2"), NO_ERROR);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(NegotiateStream(), ERROR_GEN_FAILURE);
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "glimpy: camera: /dev/video0 set 176x144 MJPG where " + kSize + " Motion-JPEG was asked\n");
}

// A camera unplugged before the negotiation: the program's unplug code,
// ERROR_NOT_READY, which its box reports; no line of the driver's.
TEST_F(V4l2CameraTest, UnpluggedBeforeTheNegotiationIsNotReady) {
    EmulatedV4l2Camera& camera = Emulate();
    ASSERT_EQ(Open("v4l2"), NO_ERROR);
    camera.Unplug();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(NegotiateStream(), ERROR_NOT_READY);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// errno by name, as the program's return codes and the refusals' words.
TEST(V4l2Errors, AreTheProgramsCodesAndWords) {
    struct Case {
        int err;
        APIRET rc;
        std::string refusal;
    };
    const Case cases[] = {
        {ENODEV, ERROR_NOT_READY, "gone"},
        {ENXIO, ERROR_NOT_READY, "gone"},
        {EBUSY, ERROR_SHARING_VIOLATION, "in use by another program"},
        {EACCES, ERROR_ACCESS_DENIED, "no permission: see README"},
        {EPERM, ERROR_ACCESS_DENIED, "no permission: see README"},
        {ENOENT, ERROR_GEN_FAILURE, "no such node"},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY, "cannot open it (Cannot allocate memory)"},
        {ETIMEDOUT, ERROR_TIMEOUT, "cannot open it (Connection timed out)"},
        {EINVAL, ERROR_GEN_FAILURE, "cannot open it (Invalid argument)"},
        {ENOSPC, ERROR_GEN_FAILURE, "cannot open it (No space left on device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(platform::FromErrno(c.err), c.rc);
        EXPECT_EQ(platform::V4l2Refusal(c.err), c.refusal);
    }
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
    const uint32_t before =
        platform::uvc::ReadLe32(TransferBuffer + 2);  // nothing yet: the zeroed buffer
    // The frames taken so far; all but the last have been dropped, as the
    // driver takes the next frame only when it is done with one.
    const std::vector<uint64_t> taken = camera.Stats().frameTimesUs;
    for (int h = 0; h < 2; ++h) ASSERT_EQ(ReleaseRequest(), NO_ERROR);
    ASSERT_EQ(DosWaitEventSem(IsoDoneSem(), 60000), NO_ERROR);
    EXPECT_EQ(before, 0u);
    // The first frame after the release begins a half, and it is none of
    // the frames the held halves lost.
    const uint32_t L = platform::uvc::ReadLe16(TransferBuffer + kLengthTableOffset);
    ASSERT_GE(L, 12u);
    const uint32_t pts =
        platform::uvc::ReadLe32(TransferBuffer + platform::uvc::kPresentationTimeOffset);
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
        // auto: no camera either, saying why; the node's USB camera, which
        // the kernel's driver holds, is not named again.
        EXPECT_EQ(Open("auto", &line), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(line, "glimpy: camera: no camera usable for " + kSize + ": " + c.why + "\n");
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
    EXPECT_EQ(Open("auto", &line), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(line, "glimpy: camera: no camera usable for " + kSize + ": " + kLabel +
                        ": in use by another program\n");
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

// The rules of auto, for a cron job that must tell a snapshot from none:
// the simulated camera only when no camera is attached at all; a camera
// that is there but cannot be used opens nothing, with its reason (the
// profiles a launcher is offered then are none); GLIMPY_CAMERA=sim still
// asks for the simulated camera; a caller that waits for its camera to
// come back (serve's reopen) takes no simulated camera either.
TEST_F(V4l2CameraTest, AutoRules) {
    const std::string all = "640x360 640x480 1280x720 960x544 352x288 800x448 320x240";
    const std::string none = "glimpy: camera: no camera usable for " + kSize + ": ";
    EmulatedV4l2Layout small = EmulatedV4l2Layout::Chicony();
    small.usb.frames = {{1, 176, 144, {333333}}};
    EmulatedV4l2Faults refusing;
    refusing.noPermission = true;
    EmulatedCameraLayout freeUsb = EmulatedCameraLayout::Renumbered();
    freeUsb.kernelDriverBound = false;
    enum Attached { kNothing, kNode, kSmallNode, kNodeInUse, kRefusingNode, kFreeUsb, kHeldUsb };
    struct Case {
        const char* what;
        Attached attached;
        const char* request;
        bool simulatedWhenNone;
        APIRET rc;
        std::string line;
        std::string served;  // what a launcher is offered for the request
    };
    const Case cases[] = {
        {"nothing attached", kNothing, "auto", true, NO_ERROR,
         "glimpy: camera: the simulated camera (no camera attached)\n", all},
        {"nothing attached, waiting for the camera", kNothing, "auto", false, ERROR_FILE_NOT_FOUND,
         "glimpy: camera: no camera attached (waiting for one, not the simulated camera)\n", all},
        {"a node that serves", kNode, "auto", true, NO_ERROR,
         "glimpy: camera: " + kLabel + ", the first V4L2 camera for " + kSize + "\n", all},
        {"a node without the size", kSmallNode, "auto", true, ERROR_FILE_NOT_FOUND,
         none + kLabel + ": no " + kSize + " Motion-JPEG frame (offers 176x144)\n", ""},
        {"a node in use", kNodeInUse, "auto", true, ERROR_FILE_NOT_FOUND,
         none + kLabel + ": in use by another program\n", ""},
        {"a node refused to this user", kRefusingNode, "auto", true, ERROR_FILE_NOT_FOUND,
         none + "/dev/video0: no permission: see README; /dev/video1: no permission: see README\n",
         ""},
        {"a free USB camera", kFreeUsb, "auto", true, NO_ERROR,
         "glimpy: camera: Emulated Renumbered Webcam (046d:0825 on bus 1 address 9), the first "
         "UVC camera for " +
             kSize + "\n",
         "640x360 640x480 1280x720 320x240"},
        {"a USB camera its kernel driver holds, no node", kHeldUsb, "auto", true,
         ERROR_FILE_NOT_FOUND,
         none + "046d:0825 on bus 1 address 9: the kernel's video driver holds it\n", ""},
        {"sim with a camera that cannot be used", kNodeInUse, "sim", true, NO_ERROR,
         "glimpy: camera: the simulated camera (GLIMPY_CAMERA=sim)\n", all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        camera_.reset();
        std::unique_ptr<EmulatedUsbCamera> usb;
        int other = -1;
        switch (c.attached) {
            case kNothing:
                break;
            case kNode:
                Emulate();
                break;
            case kSmallNode:
                Emulate(small);
                break;
            case kNodeInUse:
                other = HoldStream(Emulate().Node());
                break;
            case kRefusingNode:
                Emulate(EmulatedV4l2Layout::Chicony(), refusing);
                break;
            case kFreeUsb:
                usb = std::make_unique<EmulatedUsbCamera>(freeUsb);
                break;
            case kHeldUsb:
                usb = std::make_unique<EmulatedUsbCamera>(EmulatedCameraLayout::Renumbered());
                break;
        }
        platform::CameraRequest request = platform::ParseCameraRequest(c.request);
        EXPECT_EQ(ProfileTags(platform::ServedProfiles(request)), c.served);
        request.simulatedWhenNone = c.simulatedWhenNone;
        platform::SetCameraFactory([request] { return platform::SelectCamera(request); });
        ::testing::internal::CaptureStderr();
        ULONG action = 0;
        const APIRET rc =
            DosOpen("$CHICON$", &glimpy::CameraHandle, &action, 0, 0, 0x0001, 0x0192, nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(rc, c.rc);
        if (rc == NO_ERROR) {
            EXPECT_EQ(Close(), NO_ERROR);
        }
        if (other >= 0) close(other);
    }
}

TEST_F(V4l2CameraTest, CamerasListsNodesAndUsbCamerasInOneTable) {
    // None attached: what auto then uses.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ToolCameras({}), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "no camera attached: GLIMPY_CAMERA=auto uses the simulated camera\n");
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
// opens no camera either).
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
    EXPECT_EQ(ProfileTags(platform::ServedProfiles(platform::ParseCameraRequest("auto"))), "");
    close(other);
}

TEST_F(V4l2CameraTest, RecordedHalvesReplayIntoFrames) {
    Emulate();
    EXPECT_GE(RecordedWholeFrames("v4l2", 1), 8);  // 15 a second; every frame begins a half
}

// glimpy-tool snap on the node, its pictures from one picture file: what
// snap wrote and said.
struct SnapRun {
    int rc = 0;
    std::string out, err;
    std::vector<uint8_t> bmp;  // glimpy.bmp, empty when none was written
};

class V4l2Snapshot : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!glimpy_test::UnderUmockdev()) GTEST_SKIP() << "needs umockdev's preload library";
        dir_ = fs::temp_directory_path() / ("glimpy-v4l2-snap-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "pictures");
        std::ofstream ppm(dir_ / "pictures" / "a.ppm", std::ios::binary);
        ppm << "P6\n" << W << " " << H << "\n255\n";
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const char rgb[3] = {char(x * 255 / W), char(y * 255 / H), char((x ^ y) & 0xFF)};
                ppm.write(rgb, 3);
            }
    }
    void TearDown() override {
        platform::SetCameraFactory(nullptr);
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    SnapRun Snap(std::vector<std::string> args) {
        ResetCaptureState();
        platform::SetCameraProfile(W, H, wMaxPacketSize);
        fs::remove(dir_ / "glimpy.bmp");
        platform::SetCameraFactory(
            [] { return platform::SelectCamera(platform::ParseCameraRequest("v4l2")); });
        args.insert(args.begin(), {"--dir", dir_.string(), "--no-script"});
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        SnapRun run;
        run.rc = ToolSnap(args);
        run.out = ::testing::internal::GetCapturedStdout();
        run.err = ::testing::internal::GetCapturedStderr();
        platform::SetCameraFactory(nullptr);
        std::string error;
        if (fs::exists(dir_ / "glimpy.bmp")) {
            EXPECT_TRUE(ReadWholeFile((dir_ / "glimpy.bmp").string(), &run.bmp, &error)) << error;
        }
        return run;
    }
    EmulatedV4l2Faults Faults(glimpy_test::FrameShape shape) const {
        EmulatedV4l2Faults f;
        f.source = "dir:" + (dir_ / "pictures").string();
        f.shape = shape;
        return f;
    }
    fs::path dir_;
};

// The program's decode of a frame, top-down as the peer gives it; empty
// when the frame check or the decoder refuses the frame.
std::vector<uint8_t> ProgramPicture(const std::vector<uint8_t>& frame) {
    if (!FrameCheck(frame.data(), frame.data() + frame.size())) return {};
    DecodeStatusFlag = 1;
    DecodeFrame(frame.data(), frame.data() + frame.size());
    if (DecodeStatusFlag != 1) return {};
    return std::vector<uint8_t>(PictureBuffer, PictureBuffer + kPictureSize);
}

// The snapshot is the camera's frame as the program decodes it, pixel for
// pixel.
TEST_F(V4l2Snapshot, IsTheDecodedFrame) {
    EmulatedV4l2Camera camera(EmulatedV4l2Layout::Chicony(),
                              Faults(glimpy_test::FrameShape::kCamera));
    const SnapRun run = Snap({"--skip", "2", "--timeout", "30"});
    ASSERT_EQ(run.rc, 0) << run.out << run.err;
    ASSERT_EQ(run.bmp.size(), kBitmapFileSize);
    // Every frame of a one-picture source is the same: decode it here.
    const std::vector<uint8_t> picture = ProgramPicture(camera.SceneFrame(0));
    ASSERT_FALSE(picture.empty());
    EXPECT_TRUE(std::equal(run.bmp.begin() + 26, run.bmp.end(), picture.begin()));
}

// Frames as real webcams send them: the snapshot is the program's decode of
// the frame the driver made of them, bit for bit; a converted frame is also
// close to libjpeg-turbo's decode of the frame the camera sent; a frame of
// another size is never saved, and a camera that sends only those is said
// to, in decode's words. What the driver does with the frames is said once.
TEST_F(V4l2Snapshot, FramesAsRealCamerasSendThem) {
    using glimpy_test::FrameShape;
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    const std::string other = std::to_string(W / 2) + "x" + std::to_string(H / 2);
    struct Case {
        FrameShape shape;
        bool converted;       // by libjpeg-turbo from another sampling
        std::string line;     // the driver's line, said once; "" for none
        bool takes;           // a snapshot is taken
        std::string failure;  // the end of snap's failure line
    };
    const std::string dropped =
        "frames declare " + other + " 4:2:2 where " + size + " was negotiated: dropped as damaged";
    const Case cases[] = {
        {FrameShape::kZeroPadded, false, "cut off for the program", true, ""},
        {FrameShape::kFillPadded, false, "cut off for the program", true, ""},
        {FrameShape::kGarbagePadded, false, "cut off for the program", true, ""},
        {FrameShape::kWholeBuffer, false, "cut off for the program", true, ""},
        {FrameShape::kNoApp0, false, "given the camera's APP0 for the program", true, ""},
        {FrameShape::kApp1First, false, "APP0 put first for the program", true, ""},
        {FrameShape::kOwnHuffman, false,
         "frames are 4:2:2 Motion-JPEG with their own Huffman tables: converted", true, ""},
        {FrameShape::k420, true, "frames are 4:2:0 Motion-JPEG: converted for the program", true,
         ""},
        {FrameShape::k444, true, "frames are 4:4:4 Motion-JPEG: converted for the program", true,
         ""},
        {FrameShape::kOtherSizeAtTimes, false, dropped, true, ""},
        {FrameShape::kOtherSize, false, dropped, false,
         "): the frames declare " + other + " 4:2:2, not the " + size + " of the stream\n"},
        // Larger than the buffer: the kernel's driver marks them damaged,
        // and snap counts them.
        {FrameShape::kOversized, false, "", false, " rejected or damaged, 2 to skip)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(glimpy_test::FrameShapeName(c.shape));
        EmulatedV4l2Camera camera(EmulatedV4l2Layout::Chicony(), Faults(c.shape));
        const SnapRun run = Snap({"--skip", "2", "--timeout", c.takes ? "30" : "3"});
        size_t said = 0;
        for (size_t at = run.err.find(c.line); !c.line.empty() && at != std::string::npos;
             at = run.err.find(c.line, at + 1))
            ++said;
        EXPECT_EQ(said, c.line.empty() ? 0u : 1u) << run.err;
        if (!c.takes) {
            EXPECT_EQ(run.rc, 1);
            EXPECT_TRUE(run.bmp.empty());
            const std::string failure =
                "glimpy-tool: snap: no cleanly decoded frame within 3 s (0 "
                "frames taken, ";
            ASSERT_NE(run.err.find(failure), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.failure), std::string::npos) << run.err;
            // The frames the driver dropped are counted.
            EXPECT_NE(run.err.substr(run.err.find(failure) + failure.size(), 2), "0 ") << run.err;
            continue;
        }
        ASSERT_EQ(run.rc, 0) << run.out << run.err;
        ASSERT_EQ(run.bmp.size(), kBitmapFileSize);
        const std::vector<uint8_t> sent = camera.SentFrame(0);
        platform::FrameNormaliser normaliser;
        normaliser.Begin(W, H);
        const platform::FrameNormaliser::Frame made =
            normaliser.Normalise(sent.data(), sent.size());
        ASSERT_FALSE(made.damaged);
        const std::vector<uint8_t> picture =
            ProgramPicture(std::vector<uint8_t>(made.bytes, made.bytes + made.size));
        ASSERT_FALSE(picture.empty());
        EXPECT_TRUE(std::equal(run.bmp.begin() + 26, run.bmp.end(), picture.begin()));
        if (c.converted) {
            int w = 0, h = 0;
            const std::vector<uint8_t> peer = glimpy_test::DecodeBgr(sent, &w, &h, true);
            ASSERT_EQ(w, W);
            const double psnr =
                glimpy_test::Psnr(glimpy_test::FlipRows(run.bmp.data() + 26, W, H), peer);
            std::printf("[psnr] %s %s: %.2f dB\n", size.c_str(),
                        glimpy_test::FrameShapeName(c.shape).c_str(), psnr);
            EXPECT_GE(psnr, 35.0);
        }
    }
}

}  // namespace
