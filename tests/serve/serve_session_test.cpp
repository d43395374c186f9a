// glimpy-tool serve in process over cameras that play prepared frames of
// distinct grey levels: only frames that decoded cleanly reach a stream,
// byte for byte as the camera sent them; the snapshot endpoint against the
// files it wrote and the script's answer; and a camera whose stream fails,
// closed in the program's order and opened again while a client stays
// connected and sees the frames of the new stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "capture/capture_state.h"
#include "platform/camera_device.h"
#include "platform/control_program.h"
#include "serve/camera_session.h"
#include "serve/serve_command.h"
#include "tests/support/http_client.h"
#include "tests/support/jpeg_peer.h"
#include "tools/capture_harness.h"

using namespace glimpy;
namespace fs = std::filesystem;
using glimpy_test::Bytes;

namespace {

Bytes GreyFrame(uint8_t level) {
    Bytes rgb(size_t{W} * H * 3, level);
    return glimpy_test::EncodeCameraFrame(rgb, W, H);
}

// The scan cut short: the frame check passes, the decode runs dry.
Bytes Truncated(Bytes frame) {
    for (size_t i = 0; i + 4 < frame.size(); ++i) {
        if (frame[i] == 0xFF && frame[i + 1] == 0xDA) {
            frame.resize(i + 2 + (frame[i + 2] << 8 | frame[i + 3]) + 16);
            frame.push_back(0xFF);
            frame.push_back(0xD9);
            break;
        }
    }
    return frame;
}

// What serve's teardown asked of the cameras.
struct Teardown {
    std::atomic<int> stops{0}, alternateZero{0}, closes{0};
};

// One open's camera: the frames' halves, once (then the release fails with
// endCode, as a camera that goes) or over and over, at a steady pace.
class PacedCamera : public platform::CameraDevice {
  public:
    PacedCamera(std::vector<Half> halves, bool forever, APIRET endCode, Teardown* teardown)
        : halves_(std::move(halves)),
          camera_(
              [this, forever, at = size_t{0}](uint8_t* dst) mutable {
                  if (at == halves_.size()) {
                      if (!forever) return false;
                      at = 0;
                  }
                  std::memcpy(dst, halves_[at++].data(), 0x7FFF);
                  return true;
              },
              [] {
                  platform::BlockingScope pacing;
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              },
              endCode),
          teardown_(teardown) {}
    APIRET Control(uint8_t* packet, ULONG length) override {
        if (length == 8 && packet[0] == 0x01 && packet[1] == 0x0B && packet[2] == 0)
            ++teardown_->alternateZero;
        return camera_.Control(packet, length);
    }
    APIRET Start(const uint8_t* parm, ULONG parmLength, uint8_t* transfer,
                 ULONG transferLength) override {
        return camera_.Start(parm, parmLength, transfer, transferLength);
    }
    APIRET Stop() override {
        ++teardown_->stops;
        return camera_.Stop();
    }
    APIRET Release() override { return camera_.Release(); }
    APIRET Close() override {
        ++teardown_->closes;
        return NO_ERROR;
    }

  private:
    std::vector<Half> halves_;
    ScriptedCamera camera_;
    Teardown* teardown_;
};

std::vector<Half> HalvesOf(const std::vector<Bytes>& frames) {
    return OnePacketPerHalf(LayOutPackets(PacketizeFrames(frames)));
}

class ServeSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetCaptureState();
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("glimpy-serve-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        EndServe();
        if (serve_.joinable()) serve_.join();
        platform::SetCameraFactory(nullptr);
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // The n-th open gets the n-th camera; an open past the list fails.
    void UseCameras(std::vector<std::function<std::unique_ptr<platform::CameraDevice>()>> cameras) {
        cameras_ = std::move(cameras);
        opens_ = 0;
        platform::SetCameraFactory([this]() -> std::unique_ptr<platform::CameraDevice> {
            size_t n = opens_++;
            return n < cameras_.size() ? cameras_[n]() : nullptr;
        });
    }
    void Start() {
        serve_ = std::thread([this] {
            rc_ = ToolServe({"--listen", "127.0.0.1:0", "--dir", dir_.string()});
        });
        for (int i = 0; i < 500 && ServePort() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        port_ = ServePort();
        ASSERT_NE(port_, 0u);
    }
    std::string State() { return glimpy_test::Get(port_, "/state").body; }
    bool WaitForState(const std::string& part, int ms) {
        for (int i = 0; i < ms / 50; ++i) {
            if (State().find(part) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::vector<std::function<std::unique_ptr<platform::CameraDevice>()>> cameras_;
    std::atomic<size_t> opens_{0};
    Teardown teardown_;
    std::thread serve_;
    int rc_ = -1;
    unsigned port_ = 0;
    fs::path old_, dir_;
};

TEST_F(ServeSessionTest, StreamsOnlyCleanFramesAsTheCameraSentThem) {
    std::vector<Bytes> frames;
    std::set<std::string> clean;
    for (uint8_t level : {40, 80, 120, 160}) {
        frames.push_back(GreyFrame(level));
        clean.insert(std::string(frames.back().begin(), frames.back().end()));
        frames.push_back(Truncated(GreyFrame(static_cast<uint8_t>(level + 10))));  // damaged scan
        Bytes rejected = GreyFrame(static_cast<uint8_t>(level + 20));
        rejected[3] = 0xDB;  // no APP0 after SOI: the frame check refuses it
        frames.push_back(rejected);
    }
    UseCameras(
        {[&] { return std::make_unique<PacedCamera>(HalvesOf(frames), true, 0, &teardown_); }});
    Start();
    glimpy_test::StreamReader stream(port_);
    std::string head, part, error;
    ASSERT_TRUE(stream.Head(&head));
    std::set<std::string> seen;
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(stream.Part(&part, &error, 10000)) << error;
        ASSERT_TRUE(clean.count(part)) << "part " << i << " is no clean frame of the camera";
        seen.insert(part);
    }
    EXPECT_GE(seen.size(), 2u) << "the stream does not advance";
    const std::string state = State();
    EXPECT_NE(state.find("\"profile\": \"640x360\", \"camera\": \"streaming\""), std::string::npos)
        << state;
    EXPECT_EQ(state.find("\"damaged\": 0"), std::string::npos) << state;
    EXPECT_NE(state.find("\"streams\": 1"), std::string::npos) << state;
}

TEST_F(ServeSessionTest, SnapshotWritesTheFilesAndAnswersWithTheScriptsText) {
    UseCameras({[&] {
        return std::make_unique<PacedCamera>(HalvesOf({GreyFrame(90)}), true, 0, &teardown_);
    }});
    // Latin-1 bytes in the answer are read as the viewer's box reads them.
    std::ofstream(dir_ / "glimpy.cmd") << "/* */\nreturn 'seen' stream('glimpy.bmp', 'c', 'query "
                                          "size') stream('glimpy.jpg', 'c', 'query size') "
                                          "'caf'||'E9'x\n";
    Start();
    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n";
    glimpy_test::HttpAnswer a =
        glimpy_test::Get(port_, "/snapshot", origin + "Content-Length: 0\r\n", "POST");
    ASSERT_EQ(a.status, 200) << a.body;
    const auto jpegSize = fs::file_size(dir_ / "glimpy.jpg");
    EXPECT_EQ(fs::file_size(dir_ / "glimpy.bmp"), kBitmapFileSize);
    const std::string sizes = std::to_string(kBitmapFileSize) + " " + std::to_string(jpegSize);
    EXPECT_EQ(a.body, "{\"files\": [{\"name\": \"glimpy.bmp\", \"bytes\": " +
                          std::to_string(kBitmapFileSize) +
                          "}, {\"name\": \"glimpy.jpg\", \"bytes\": " + std::to_string(jpegSize) +
                          "}], \"answer\": \"seen " + sizes + " caf\xC3\xA9\"}\n");
    std::ifstream bitmap(dir_ / "glimpy.bmp", std::ios::binary);
    bitmap.seekg(26);
    EXPECT_NEAR(bitmap.get(), 90, 2);
    std::ifstream jpeg(dir_ / "glimpy.jpg", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(jpeg)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(glimpy_test::Get(port_, "/glimpy.jpg").body, file);
    EXPECT_NE(State().find("\"snapshots\": 1"), std::string::npos);
}

// Both ways a stream fails: the camera's error code (here the unplugged
// camera's, on the release of a half), and a camera that goes silent.
struct Failure {
    APIRET endCode;
    const char* said;
};

class ServeFailureTest : public ServeSessionTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(ServeFailureTest, CameraIsClosedAndOpenedAgainWhileClientsStay) {
    const Failure failure = GetParam();
    std::vector<Bytes> before(100, GreyFrame(40));
    // The first camera's stream ends; the next open fails (nothing
    // attached); the third streams again.
    UseCameras({[&] {
                    return std::make_unique<PacedCamera>(HalvesOf(before), false, failure.endCode,
                                                         &teardown_);
                },
                [&] {
                    return std::make_unique<PacedCamera>(HalvesOf({GreyFrame(200)}), true, 0,
                                                         &teardown_);
                }});
    platform::SetCameraFactory([this, n = 0]() mutable -> std::unique_ptr<platform::CameraDevice> {
        ++n;
        if (n == 2) return nullptr;
        return cameras_[n == 1 ? 0 : 1]();
    });
    ::testing::internal::CaptureStderr();
    Start();
    glimpy_test::StreamReader stream(port_);
    std::string head, part, error;
    ASSERT_TRUE(stream.Head(&head));
    ASSERT_TRUE(stream.Part(&part, &error, 10000)) << error;
    const std::string first = part;
    EXPECT_TRUE(WaitForState("\"camera\": \"gone\"", 15000)) << State();
    EXPECT_NE(State().find(std::string("\"last_failure\": \"") + failure.said + "\""),
              std::string::npos)
        << State();
    EXPECT_EQ(teardown_.stops.load(), 1);
    EXPECT_EQ(teardown_.alternateZero.load(), 1);
    EXPECT_EQ(teardown_.closes.load(), 1);
    // A snapshot meanwhile is refused at once, with the reason.
    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n";
    glimpy_test::HttpAnswer refused =
        glimpy_test::Get(port_, "/snapshot", origin + "Content-Length: 0\r\n", "POST");
    if (State().find("\"camera\": \"gone\"") != std::string::npos) {
        EXPECT_EQ(refused.status, 503);
        EXPECT_NE(
            refused.body.find("{\"error\": \"the camera is gone (" + std::string(failure.said)),
            std::string::npos)
            << refused.body;
    }
    // The same connection, frames of the new stream.
    bool resumed = false;
    for (int i = 0; i < 200 && !resumed; ++i) {
        ASSERT_TRUE(stream.Part(&part, &error, 10000)) << error;
        resumed = part != first;
    }
    EXPECT_TRUE(resumed);
    EXPECT_NE(State().find("\"camera\": \"streaming\""), std::string::npos);
    EndServe();
    serve_.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc_, 0);
    EXPECT_NE(err.find(std::string("glimpy-tool: serve: the camera is gone (") + failure.said +
                       "); stopped and closed it; opening it again every 2 s\n"),
              std::string::npos)
        << err;
    // Said once when it began and once when it ended, with the count: the
    // stream's failure and the failed open after it.
    EXPECT_NE(err.find("glimpy-tool: serve: the camera streams again, after 2 failures\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(teardown_.closes.load(), 2) << "the end did not close the camera";
}

INSTANTIATE_TEST_SUITE_P(Ways, ServeFailureTest,
                         ::testing::Values(Failure{ERROR_NOT_READY,
                                                   "[00000015] Obtain Thread error!"},
                                           Failure{NO_ERROR, "no frame from the camera for 4 s"}));

}  // namespace

namespace {

size_t CountEntries(const char* dir) {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++n;
    }
    return n;
}

// A camera whose every stream fails at once: each restart stops the
// workers and closes the camera, and the threads and descriptors of the
// process are where they were after the first, however many follow.
TEST_F(ServeSessionTest, RestartsLeaveNoThreadOrDescriptorBehind) {
    platform::SetCameraFactory([this]() -> std::unique_ptr<platform::CameraDevice> {
        ++opens_;
        return std::make_unique<PacedCamera>(HalvesOf({GreyFrame(60), GreyFrame(70)}), false,
                                             ERROR_NOT_READY, &teardown_);
    });
    ::testing::internal::CaptureStderr();
    Start();
    auto goneAfter = [&](size_t opens) {
        for (int i = 0; i < 600; ++i) {
            if (opens_.load() >= opens && State().find("\"camera\": \"gone\"") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    ASSERT_TRUE(goneAfter(1)) << State();
    const size_t threads = CountEntries("/proc/self/task"), fds = CountEntries("/proc/self/fd");
    ASSERT_TRUE(goneAfter(4)) << State();
    // The system takes an ended thread off the list a moment after it ends,
    // and the server closes the connection of the last /state asked a
    // moment after it answered.
    for (int i = 0; i < 1000 && (CountEntries("/proc/self/task") > threads ||
                                 CountEntries("/proc/self/fd") > fds);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // (At most as many: the first count may have seen a connection still
    // closing.)
    EXPECT_LE(CountEntries("/proc/self/task"), threads) << "a restart left a thread behind";
    EXPECT_LE(CountEntries("/proc/self/fd"), fds) << "a restart left a descriptor behind";
    EndServe();
    serve_.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The same failure is said once, however often it comes.
    size_t said = 0;
    for (size_t at = err.find("the camera is gone"); at != std::string::npos;
         at = err.find("the camera is gone", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << err;
    EXPECT_NE(err.find("glimpy-tool: serve: the camera was still gone at the end, after "),
              std::string::npos)
        << err;
}

// A camera that does not open is tried again every 2 s, not at every look
// of the main thread: three opens take two intervals at least.
TEST_F(ServeSessionTest, FailedOpenWaitsBeforeTheNext) {
    platform::SetCameraFactory([this]() -> std::unique_ptr<platform::CameraDevice> {
        ++opens_;
        return nullptr;
    });
    ::testing::internal::CaptureStderr();
    Start();
    for (int i = 0; i < 200 && opens_.load() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; i < 3000 && opens_.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(opens_.load(), 3u);
    EXPECT_GE(std::chrono::steady_clock::now() - first,
              std::chrono::milliseconds(2 * kServeReopenMs - 100));
    EndServe();
    serve_.join();
    ::testing::internal::GetCapturedStderr();
}

// Nothing is judged while nobody watches (past the first clean frame that
// says the camera streams); a still asked for then waits for a fresh
// frame, and a stream is judged frame by frame.
TEST_F(ServeSessionTest, NothingIsJudgedWhileNobodyWatches) {
    UseCameras({[&] {
        return std::make_unique<PacedCamera>(HalvesOf({GreyFrame(50), GreyFrame(150)}), true, 0,
                                             &teardown_);
    }});
    Start();
    ASSERT_TRUE(WaitForState("\"camera\": \"streaming\"", 10000)) << State();
    auto count = [&](const std::string& state, const char* name) {
        const size_t at = state.find(std::string("\"") + name + "\": ");
        return at == std::string::npos ? -1 : std::atol(state.c_str() + at + std::strlen(name) + 4);
    };
    const std::string before = State();
    for (int i = 0; i < 200 && count(State(), "received") < count(before, "received") + 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string idle = State();
    EXPECT_GE(count(idle, "received"), count(before, "received") + 20) << idle;
    EXPECT_EQ(count(idle, "shown"), count(before, "shown")) << "frames judged with nobody watching";
    const glimpy_test::HttpAnswer still = glimpy_test::Get(port_, "/frame.jpg");
    EXPECT_EQ(still.status, 200) << still.body;
    EXPECT_GT(count(State(), "shown"), count(idle, "shown")) << "the still was not a fresh frame";
    glimpy_test::StreamReader stream(port_);
    std::string head, part, error;
    ASSERT_TRUE(stream.Head(&head));
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(stream.Part(&part, &error, 10000)) << error;
    EXPECT_GE(count(State(), "shown"), count(idle, "shown") + 10);
}

// The snapshot directory removed while serving: the snapshot says why in
// its answer and /state says it too; made again, it is written into.
TEST_F(ServeSessionTest, SnapshotDirectoryRemovedAndMadeAgain) {
    UseCameras({[&] {
        return std::make_unique<PacedCamera>(HalvesOf({GreyFrame(90)}), true, 0, &teardown_);
    }});
    ::testing::internal::CaptureStderr();
    Start();
    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port_) + "\r\n";
    auto snapshot = [&] {
        return glimpy_test::Get(port_, "/snapshot", origin + "Content-Length: 0\r\n", "POST");
    };
    ASSERT_EQ(snapshot().status, 200);
    fs::remove_all(dir_);
    for (int round = 0; round < 2; ++round) {
        const glimpy_test::HttpAnswer gone = snapshot();
        EXPECT_EQ(gone.status, 500);
        EXPECT_NE(gone.body.find("\"error\": \"cannot enter " + dir_.string() +
                                 ": No such file or directory\""),
                  std::string::npos)
            << gone.body;
        EXPECT_NE(State().find("\"snapshot_failure\": \"cannot enter " + dir_.string()),
                  std::string::npos)
            << State();
    }
    fs::create_directories(dir_);
    EXPECT_EQ(snapshot().status, 200);
    EXPECT_TRUE(fs::exists(dir_ / "glimpy.jpg"));
    EXPECT_EQ(State().find("snapshot_failure"), std::string::npos) << State();
    EndServe();
    serve_.join();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("glimpy-tool: serve: snapshots: cannot enter " + dir_.string() +
                       ": No such file or directory\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("cannot enter", err.find("cannot enter") + 1), std::string::npos)
        << "said twice: " << err;
    EXPECT_NE(err.find("glimpy-tool: serve: snapshots: " + dir_.string() +
                       " is there again, after 2 failures\n"),
              std::string::npos)
        << err;
}

}  // namespace
