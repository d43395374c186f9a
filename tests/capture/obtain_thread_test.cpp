// Negotiation, streaming and teardown against the simulated camera and a
// recording test double.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "decoder/decoder_buffers.h"
#include "decoder/frame_check.h"
#include "decoder/frame_decoder.h"
#include "decoder/picture_buffer.h"
#include "platform/control_program.h"
#include "tests/capture/camera_fixture.h"

using namespace glimpy;
using glimpy_test::CameraFixture;

namespace {

// The sanitizer builds are too slow for the stream at four times real
// speed; there the pipeline runs in real time and only its results count.
#ifdef GLIMPY_SANITIZED
constexpr double kSpeed = 1;
constexpr bool kTimed = false;
#else
constexpr double kSpeed = 4;
constexpr bool kTimed = true;
#endif

using platform::TraceHex;

std::string StartPacketHex() {
    uint8_t p[14];
    std::memcpy(p, &StartParameters, 14);
    return TraceHex(p, 14);
}

TEST_F(CameraFixture, NegotiationAndTeardownBytes) {
    OpenSimulated({});
    ASSERT_EQ(NegotiateStream(), NO_ERROR);
    EXPECT_EQ(CloseCamera(), NO_ERROR);
    open_ = false;
    auto t = Trace();
    ASSERT_EQ(t.size(), 11u);
    EXPECT_EQ(t[0], "open -> 0");
    EXPECT_EQ(t[1], "control 00 09 01 00 00 00 00 00 -> 0");
    char fi[3];
    std::snprintf(fi, sizeof fi, "%02X", bFrameIndex);
    EXPECT_EQ(t[2], std::string("control 21 01 00 01 01 00 1A 00 | 01 00 02 ") + fi +
                        " 2A 2C 0A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 -> 0");
    // The answer: the same request with the frame and payload sizes filled in.
    uint8_t answer[26] = {0x01, 0x00, 0x02, bFrameIndex, 0x2A, 0x2C, 0x0A, 0x00};
    uint32_t frameSize = uint32_t{W} * H * 2;
    std::memcpy(answer + 18, &frameSize, 4);
    uint32_t payload = 3072;
    std::memcpy(answer + 22, &payload, 4);
    EXPECT_EQ(t[3], "control A1 81 00 01 01 00 1A 00 | " + TraceHex(answer, 26) + " -> 0");
    EXPECT_EQ(t[4], "control 21 01 00 02 01 00 1A 00 | " + TraceHex(answer, 26) + " -> 0");
    char alt[3];
    std::snprintf(alt, sizeof alt, "%02X", bAlternateSetting);
    EXPECT_EQ(t[5], std::string("control 01 0B ") + alt + " 00 01 00 00 00 -> 0");
    EXPECT_EQ(t[6], "start " + StartPacketHex() + " -> 0");
    EXPECT_EQ(t[7], t[6]);  // always twice
    EXPECT_EQ(t[8], "stop -> 0");
    EXPECT_EQ(t[9], "control 01 0B 00 00 01 00 00 00 -> 0");
    EXPECT_EQ(t[10], "close -> 0");
    uint8_t start[14];
    std::memcpy(start, &StartParameters, 14);
    EXPECT_EQ(start[4], 0x82);
    EXPECT_EQ(start[5], bAlternateSetting);
    EXPECT_EQ(start[6] | (start[7] << 8), wMaxPacketSize);
    EXPECT_EQ(start[8] | (start[9] << 8), 0x7FFF);
    EXPECT_EQ(start[10] | (start[11] << 8), 2);
    EXPECT_EQ(start[12] | (start[13] << 8), N);
}

// Records control transfers and answers the probe query as told.
class RecordingDevice : public platform::CameraDevice {
  public:
    RecordingDevice(std::vector<std::vector<uint8_t>>* log, const uint8_t* answer)
        : log_(log), answer_(answer) {}
    APIRET Control(uint8_t* p, ULONG length) override {
        if (p[0] == 0xA1 && answer_) std::memcpy(p + 8, answer_, 26);
        log_->emplace_back(p, p + length);
        return NO_ERROR;
    }
    APIRET Start(const uint8_t*, ULONG, uint8_t*, ULONG) override { return NO_ERROR; }
    APIRET Stop() override { return NO_ERROR; }
    APIRET Release() override { return NO_ERROR; }

  private:
    std::vector<std::vector<uint8_t>>* log_;
    const uint8_t* answer_;
};

TEST_F(CameraFixture, CommitCarriesTheProbeAnswerUnchanged) {
    uint8_t other[26] = {0x00, 0x00, 0x02, bFrameIndex, 0x15, 0x16, 0x05, 0x00};  // 333333
    other[22] = 0x34;
    other[23] = 0x12;
    for (const uint8_t* answer :
         {static_cast<const uint8_t*>(other), static_cast<const uint8_t*>(nullptr)}) {
        ResetNegotiationPackets();
        std::vector<std::vector<uint8_t>> log;
        platform::SetCameraFactory([&] { return std::make_unique<RecordingDevice>(&log, answer); });
        ULONG action = 0;
        ASSERT_EQ(DosOpen("$CHICON$", &CameraHandle, &action, 0, 0, 1, 0x192, nullptr), NO_ERROR);
        ASSERT_EQ(NegotiateStream(), NO_ERROR);
        DosClose(CameraHandle);
        ASSERT_EQ(log.size(), 5u);
        std::vector<uint8_t> commitData(log[3].begin() + 8, log[3].end());
        if (answer)
            EXPECT_EQ(commitData, std::vector<uint8_t>(other, other + 26));
        else
            EXPECT_EQ(commitData, std::vector<uint8_t>(26, 0));  // answer left untouched
    }
}

// A driver that fails its n-th request (control transfers and start
// requests, counted from 0) and logs each one with the priority class the
// calling thread had asked for by then.
class StepDevice : public platform::CameraDevice {
  public:
    StepDevice(std::vector<std::string>* log, std::mutex* m, int failAt, APIRET code)
        : log_(log), m_(m), failAt_(failAt), code_(code) {}
    APIRET Control(uint8_t* p, ULONG) override {
        char name[16];
        std::snprintf(name, sizeof name, "control %02X", p[1]);
        return Step(name);
    }
    APIRET Start(const uint8_t*, ULONG, uint8_t*, ULONG) override { return Step("start"); }
    APIRET Stop() override { return NO_ERROR; }
    APIRET Release() override { return NO_ERROR; }

  private:
    APIRET Step(const std::string& what) {
        std::lock_guard<std::mutex> lock(*m_);
        int n = static_cast<int>(log_->size());
        log_->push_back(what + " class " + std::to_string(platform::RequestedPriorityClass(0)));
        return n == failAt_ ? code_ : NO_ERROR;
    }
    std::vector<std::string>* log_;
    std::mutex* m_;
    int failAt_;
    APIRET code_;
};

// The negotiation stops at the first failing step and sends nothing after
// it; only the first start request may fail without effect. All of it runs
// at the thread's initial priority: time-critical comes after it.
TEST_F(CameraFixture, NegotiationStopsAtTheFailingStepAndPriorityComesAfter) {
    const std::vector<std::string> all = {
        "control 09 class 0", "control 01 class 0", "control 81 class 0", "control 01 class 0",
        "control 0B class 0", "start class 0",      "start class 0"};
    struct Case {
        const char* what;
        int failAt;
        size_t steps;     // requests sent
        const char* box;  // nullptr: the stream runs
    };
    const Case cases[] = {
        {"SET_CONFIGURATION", 0, 1, "[00000101] Obtain Thread error!"},
        {"probe", 1, 2, "[00000101] Obtain Thread error!"},
        {"probe query", 2, 3, "[00000101] Obtain Thread error!"},
        {"commit", 3, 4, "[00000101] Obtain Thread error!"},
        {"SET_INTERFACE", 4, 5, "[00000101] Obtain Thread error!"},
        {"second start", 6, 7, "[00000101] Obtain Thread error!"},
        {"first start: no effect", 5, 7, nullptr},
        {"nothing fails", -1, 7, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        std::mutex m;
        ResetNegotiationPackets();
        boxes_.clear();
        platform::SetCameraFactory(
            [&] { return std::make_unique<StepDevice>(&log, &m, c.failAt, 0x101); });
        ULONG action = 0;
        ASSERT_EQ(DosOpen("$CHICON$", &CameraHandle, &action, 0, 0, 0x0001, 0x0192, nullptr),
                  NO_ERROR);
        StartObtain();
        if (c.box) {
            ASSERT_TRUE(WaitForBox(5000));
            EXPECT_EQ(boxes_[0], c.box);
            EXPECT_TRUE(QuitPosted());
            EXPECT_EQ(platform::RequestedPriorityClass(obtain_), 0u);  // never raised
        } else {
            for (int i = 0; i < 500 && platform::RequestedPriorityClass(obtain_) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(platform::RequestedPriorityClass(obtain_), ULONG{PRTYC_TIMECRITICAL});
            DosSuspendThread(obtain_);
            EXPECT_EQ(BoxCount(), 0u);
        }
        obtain_ = 0;
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(log, std::vector<std::string>(all.begin(), all.begin() + c.steps));
        DosClose(CameraHandle);
    }
    platform::SetCameraFactory(nullptr);
}

TEST_F(CameraFixture, FailuresShowTheCodeAndQuit) {
    struct Case {
        const char* request;
        APIRET code;
        const char* text;
    };
    const Case cases[] = {{"setconfig", 0x1F, "[0000001F] Obtain Thread error!"},
                          {"commit", 0x12A, "[0000012A] Obtain Thread error!"},
                          {"start", 0xFFFFFFFF, "[FFFFFFFF] Obtain Thread error!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        platform::SimulatedCameraSettings s;
        s.failures[c.request] = c.code;
        ResetNegotiationPackets();
        boxes_.clear();
        OpenSimulated(s);
        StartObtain();
        ASSERT_TRUE(WaitForBox(5000));
        EXPECT_EQ(boxes_[0], c.text);
        EXPECT_EQ(styles_[0], 0x4046u);
        EXPECT_TRUE(QuitPosted());
        obtain_ = 0;  // it has ended
        // Teardown after the failure still stops, returns to setting 0, closes.
        EXPECT_EQ(CloseCamera(), NO_ERROR);
        open_ = false;
        auto t = Trace();
        ASSERT_GE(t.size(), 3u);
        EXPECT_EQ(t[t.size() - 3], "stop -> 0");
        // Its code is ignored: an unconfigured camera refuses it.
        EXPECT_EQ(t[t.size() - 2].rfind("control 01 0B 00 00 01 00 00 00 -> ", 0), 0u);
        EXPECT_EQ(t[t.size() - 1], "close -> 0");
        std::remove(tracePath_.c_str());
    }
}

// Takes frames as the Supply Thread would, for a while.
struct Taken {
    int frames = 0;
    int checked = 0;
    int decoded = 0;
    double seconds = 0;
};

Taken TakeFrames(int count, bool decode, int delayMs = 0) {
    Taken r;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        FrameSlot* slot = nullptr;
        if (TakeFrame(&slot) != NO_ERROR) break;
        ++r.frames;
        if (FrameCheck(slot->start, slot->end)) {
            ++r.checked;
            if (decode) {
                DecodeStatusFlag = 1;
                DecodeFrame(slot->start, slot->end);
                r.decoded += DecodeStatusFlag;
            }
        }
        if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ReleaseFrame();
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

TEST_F(CameraFixture, FramesArriveAtTheCommittedRate) {
    platform::SimulatedCameraSettings s;
    s.speed = kSpeed;
    s.failFirstStart = true;  // the second start decides
    OpenSimulated(s);
    StartObtain();
    TakeFrames(2, false);  // the first frame may lack its beginning
    Taken r = TakeFrames(30, true);
    EXPECT_EQ(r.frames, 30);
    double fps = r.frames / r.seconds;
    std::printf("[rate] %ux%u: %.1f frames/s at %gx (nominal %g)\n", W, H, fps, kSpeed,
                15 * kSpeed);
    if (kTimed) {
        // At four times real speed a half of the 1280x720 stream lasts 250 us;
        // a loaded machine may be late for some and lose their microframes
        // (a busy two-core machine lost a third of the frames so): at least
        // half come through clean. A fault in the loop or the ring spoils
        // nearly all of them.
        EXPECT_GE(r.checked, 15);
        EXPECT_GE(r.decoded, 15);
        EXPECT_GT(fps, 20.0);
        EXPECT_LT(fps, 70.0);
    } else {
        EXPECT_GE(r.decoded, 1);
    }
    EXPECT_EQ(BoxCount(), 0u);
    auto t = Trace();
    EXPECT_NE(t[6].find("-> 31"), std::string::npos);  // the failed first start
}

TEST_F(CameraFixture, SlowConsumerMakesFramesDropAndStreamingGoesOn) {
    platform::SimulatedCameraSettings s;
    s.speed = kSpeed;
    OpenSimulated(s);
    StartObtain();
    Taken slow = TakeFrames(4, false, 250);  // several frames go by per take
    Taken fast = TakeFrames(20, true);
    EXPECT_EQ(slow.frames, 4);
    EXPECT_EQ(fast.frames, 20);
    if (kTimed) {
        // Frames lost to a loaded machine's lateness aside (see above), the
        // stream after the slow takes comes through clean.
        EXPECT_GE(fast.decoded, 10);
        EXPECT_GT(fast.frames / fast.seconds, 20.0);
    }
    EXPECT_EQ(BoxCount(), 0u);
}

TEST_F(CameraFixture, InjectedFaultsOnlyCostTheFramesTheyTouch) {
    platform::SimulatedCameraSettings s;
    s.speed = kSpeed;
    s.losePercent = 0.5;
    s.errorBitPercent = 0.5;
    s.corruptPercent = 0.5;
    OpenSimulated(s);
    StartObtain();
    Taken r = TakeFrames(40, true);
    std::printf("[faults] %ux%u: %d taken, %d passed the check, %d decoded cleanly\n", W, H,
                r.frames, r.checked, r.decoded);
    EXPECT_EQ(r.frames, 40);
    EXPECT_GT(r.decoded, kTimed ? 5 : 0);
    EXPECT_EQ(BoxCount(), 0u);
}

}  // namespace

namespace {

TEST_F(CameraFixture, DirectorySourcePlaysImageFiles) {
    std::string dir = ::testing::TempDir() + "glimpy-pictures-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    ASSERT_EQ(std::system(("convert -size 200x100 gradient:red-blue '" + dir +
                           "/a.png' && "
                           "convert -size 64x64 xc:green '" +
                           dir + "/b.png'")
                              .c_str()),
              0);
    platform::SimulatedCameraSettings s;
    s.source = "dir:" + dir;
    s.speed = kSpeed;
    OpenSimulated(s);
    StartObtain();
    TakeFrames(2, false);
    Taken r = TakeFrames(5, true);
    EXPECT_EQ(r.frames, 5);
    EXPECT_GE(r.decoded, kTimed ? 4 : 1);
    // The first picture, scaled to the committed size: red on the left.
    bool clean = false;
    for (int i = 0; i < 30 && !clean; ++i) {
        FrameSlot* slot = nullptr;
        ASSERT_EQ(TakeFrame(&slot), NO_ERROR);
        if (FrameCheck(slot->start, slot->end)) {
            DecodeStatusFlag = 1;
            DecodeFrame(slot->start, slot->end);
            clean = DecodeStatusFlag == 1;
        }
        ReleaseFrame();
    }
    ASSERT_TRUE(clean);
    const uint8_t* topLeft = PictureBuffer + kTopRowOffset;
    EXPECT_GT(topLeft[2], 200);
    EXPECT_LT(topLeft[0], 60);
    std::filesystem::remove_all(dir);
}

}  // namespace
