// glimpy-tool snap in process, over a camera that plays prepared frames of
// distinct grey levels and keeps pace with the consumer, so that no frame is
// dropped: the frames skipped, the first clean one after them, and the files
// the snapshot steps write from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "capture/capture_state.h"
#include "capture/frame_ring.h"
#include "platform/camera_device.h"
#include "platform/control_program.h"
#include "tests/support/jpeg_peer.h"
#include "tools/capture_harness.h"
#include "tools/tool_commands.h"

using namespace glimpy;
namespace fs = std::filesystem;

namespace {

glimpy_test::Bytes GreyFrame(uint8_t level) {
    glimpy_test::Bytes rgb(size_t{W} * H * 3, level);
    return glimpy_test::EncodeCameraFrame(rgb, W, H);
}

// The scan cut short after its first bytes: the frame check passes, the
// decode runs out of data.
glimpy_test::Bytes Truncated(glimpy_test::Bytes frame) {
    for (size_t i = 0; i + 4 < frame.size(); ++i) {
        if (frame[i] == 0xFF && frame[i + 1] == 0xDA) {
            size_t scan = i + 2 + (frame[i + 2] << 8 | frame[i + 3]);
            frame.resize(scan + 16);
            frame.push_back(0xFF);
            frame.push_back(0xD9);
            return frame;
        }
    }
    ADD_FAILURE() << "no scan";
    return frame;
}

// Hands every request to a camera the fixture keeps, so that a worker still
// inside a request when the device is closed finds it there.
class CameraProxy : public platform::CameraDevice {
  public:
    explicit CameraProxy(platform::CameraDevice* camera) : camera_(camera) {}
    APIRET Control(uint8_t* packet, ULONG length) override {
        return camera_->Control(packet, length);
    }
    APIRET Start(const uint8_t* parm, ULONG parmLength, uint8_t* transfer,
                 ULONG transferLength) override {
        return camera_->Start(parm, parmLength, transfer, transferLength);
    }
    APIRET Stop() override { return camera_->Stop(); }
    APIRET Release() override { return camera_->Release(); }

  private:
    platform::CameraDevice* camera_;
};

class SnapCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetCaptureState();
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("glimpy-snap-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        platform::SetCameraFactory(nullptr);
        fs::current_path(old_);
        fs::remove_all(dir_);
    }

    // Plays the frames; after every half it waits until the consumer has
    // taken every frame handed over, so the ring never drops one.
    void UseCamera(const std::vector<glimpy_test::Bytes>& frames) {
        halves_ = OnePacketPerHalf(LayOutPackets(PacketizeFrames(frames)));
        lastCursor_ = Ring.obtainCursor;
        handed_ = 0;
        auto onRelease = [this] {
            if (Ring.obtainCursor != lastCursor_) {
                lastCursor_ = Ring.obtainCursor;
                ++handed_;
            }
            // A wait the shutdown's suspension need not wait for: inside it
            // nothing of the fixture is touched, and once suspended the
            // thread parks here.
            const uint32_t handed = handed_;
            platform::BlockingScope blocking;
            for (int i = 0; i < 60000; ++i) {
                platform::ParkIfSuspended();
                if (SnapFramesTaken() >= handed) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        };
        camera_ = std::make_unique<ScriptedCamera>(&halves_, onRelease, kEndOfCapture);
        platform::SetCameraFactory([this] { return std::make_unique<CameraProxy>(camera_.get()); });
    }

    int Snap(std::vector<std::string> args) {
        args.push_back("--dir");
        args.push_back(dir_.string());
        int rc = ToolSnap(args);
        fs::current_path(old_);
        return rc;
    }

    // The grey level of the bitmap's first pixel.
    int BitmapLevel() {
        std::ifstream in(dir_ / "glimpy.bmp", std::ios::binary);
        in.seekg(26);
        return in.get();
    }

    std::vector<Half> halves_;
    std::unique_ptr<ScriptedCamera> camera_;
    FrameSlot* lastCursor_ = nullptr;
    uint32_t handed_ = 0;
    fs::path old_, dir_;
};

TEST_F(SnapCommandTest, TakesTheFirstCleanFrameAfterTheSkippedOnes) {
    // Frames 0 to 2 are skipped; 3 is damaged, 4 fails the frame check, and
    // 5 is the one saved.
    std::vector<glimpy_test::Bytes> frames;
    for (int k = 0; k < 9; ++k) frames.push_back(GreyFrame(static_cast<uint8_t>(20 + 20 * k)));
    frames[3] = Truncated(frames[3]);
    frames[4][3] = 0xDB;
    UseCamera(frames);
    std::ofstream(dir_ / "glimpy.cmd")
        << "/* */\nreturn 'seen' stream('glimpy.bmp', 'c', 'query size')\n";

    ::testing::internal::CaptureStdout();
    int rc = Snap({"--skip", "3", "--timeout", "120"});
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);
    EXPECT_GE(SnapFramesTaken(), 6u);
    // One line per file, then the script's answer, which saw the new bitmap.
    const std::string d = dir_.string() + "/";
    EXPECT_EQ(out, "wrote " + d + "glimpy.bmp (" + std::to_string(kBitmapFileSize) +
                       " bytes)\nwrote " + d + "glimpy.jpg (" +
                       std::to_string(fs::file_size(dir_ / "glimpy.jpg")) + " bytes)\nseen " +
                       std::to_string(kBitmapFileSize) + "\n");
    EXPECT_NEAR(BitmapLevel(), 120, 3);
    EXPECT_EQ(fs::file_size(dir_ / "glimpy.bmp"), kBitmapFileSize);
    int w = 0, h = 0, warnings = 0;
    std::ifstream in(dir_ / "glimpy.jpg", std::ios::binary);
    glimpy_test::Bytes jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    glimpy_test::Bytes bgr = glimpy_test::DecodeBgr(jpeg, &w, &h, false, &warnings);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    EXPECT_EQ(warnings, 0);
    EXPECT_NEAR(bgr[0], 120, 3);
}

TEST_F(SnapCommandTest, SkipZeroTakesTheFirstFrameAndNoScriptRunsWithNoScript) {
    std::vector<glimpy_test::Bytes> frames;
    for (int k = 0; k < 5; ++k) frames.push_back(GreyFrame(static_cast<uint8_t>(40 + 30 * k)));
    UseCamera(frames);
    std::ofstream(dir_ / "glimpy.cmd") << "/* */\ncall lineout 'ran', 'yes'\nreturn ''\n";

    ASSERT_EQ(Snap({"--skip", "0", "--no-script", "--timeout", "120"}), 0);
    EXPECT_NEAR(BitmapLevel(), 40, 3);
    EXPECT_FALSE(fs::exists(dir_ / "ran"));
}

TEST_F(SnapCommandTest, NoCleanFrameBeforeTheStreamEndsFails) {
    // The stream ends (the driver's release fails) before a clean frame
    // comes: the failure is the Obtain Thread's, and nothing is written.
    std::vector<glimpy_test::Bytes> frames;
    for (int k = 0; k < 4; ++k)
        frames.push_back(Truncated(GreyFrame(static_cast<uint8_t>(50 + k))));
    UseCamera(frames);
    EXPECT_EQ(Snap({"--skip", "0", "--timeout", "120"}), 1);
    EXPECT_FALSE(fs::exists(dir_ / "glimpy.bmp"));
    EXPECT_FALSE(fs::exists(dir_ / "glimpy.jpg"));
}

}  // namespace
