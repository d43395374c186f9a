// The Supply Thread against the ring, fed by hand as the Obtain Thread
// would: the frame check, damaged frames, and snapshots on the next good
// frame only, one per request however often it was given.
#include "shell/supply_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "capture/capture_state.h"
#include "capture/frame_ring.h"
#include "decoder/picture_buffer.h"
#include "platform/pm_window.h"
#include "report/error_reporting.h"
#include "resources/resources.h"
#include "shell/client_window.h"
#include "tests/support/jpeg_peer.h"

using namespace glimpy;
namespace fs = std::filesystem;

namespace {

class SupplyThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        AttachResources();
        if (MainAnchorBlock == 0) MainAnchorBlock = WinInitialize(0);
        static HMQ q = WinCreateMsgQueue(MainAnchorBlock, 0);
        MainMessageQueue = q;
        WinLoadString(MainAnchorBlock, 0, 0, 255, CaptionBuffer);
        WinRegisterClass(MainAnchorBlock, kClientClass, ClientWindowProc, 0, 0);
        ULONG flags = 0x0D37;
        HWND client = 0;
        frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, kClientClass, CaptionBuffer, 0, 0, 1,
                                    &client);
        ASSERT_NE(frame_, 0u);
        ClientWindowHandle = client;
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("glimpy-supply-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
        std::ofstream("glimpy.cmd")
            << "/* */\ncall lineout 'runs', 'ran'\ncall lineout 'runs'\nreturn ''\n";
        ResetCaptureState();
        DosCreateEventSem(nullptr, &Ring.FrameFreeSem, 0, 0);
        DosCreateEventSem(nullptr, &Ring.FrameReadySem, 0, 0);
        platform::SetMessageBoxHook([this](const std::string& t, const std::string&, ULONG) {
            std::lock_guard<std::mutex> lock(boxMutex_);
            boxes_.push_back(t);
            return MBID_OK;
        });
        ASSERT_EQ(DosCreateThread(&supply_, SupplyThread, 0, STACK_COMMITTED, 8192), NO_ERROR);
    }
    void TearDown() override {
        DosSuspendThread(supply_);
        DosCloseEventSem(Ring.FrameReadySem);
        DosCloseEventSem(Ring.FrameFreeSem);
        platform::SetMessageBoxHook(nullptr);
        ClientWindowHandle = 0;
        WinDestroyWindow(frame_);
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    // Hands a frame over as the Obtain Thread does.
    void Feed(const glimpy_test::Bytes& frame) {
        uint8_t* start = Ring.obtainCursor->start;
        std::memcpy(start, frame.data(), frame.size());
        uint8_t* wp = nullptr;
        uint8_t* limit = nullptr;
        ASSERT_EQ(CompleteFrame(start + frame.size(), &wp, &limit), NO_ERROR);
    }
    static int Runs() {
        std::ifstream in("runs");
        int n = 0;
        for (std::string l; std::getline(in, l);) ++n;
        return n;
    }
    static bool WaitForRuns(int n) {
        for (int i = 0; i < 6000 && Runs() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Runs() >= n;
    }
    // Hands a frame over and waits until the Supply Thread gives its slot
    // back (it is done with the frame); false if it does not within the time.
    bool FeedAndWaitRelease(const glimpy_test::Bytes& frame, ULONG ms = 60000) {
        Feed(frame);
        return DosWaitEventSem(Ring.FrameFreeSem, ms) == NO_ERROR;
    }
    std::vector<std::string> Boxes() {
        std::lock_guard<std::mutex> lock(boxMutex_);
        return boxes_;
    }

    HWND frame_ = 0;
    TID supply_ = 0;
    fs::path old_, dir_;
    std::mutex boxMutex_;
    std::vector<std::string> boxes_;
};

TEST_F(SupplyThreadTest, SnapshotsOnTheNextCleanFrameOnly) {
    glimpy_test::Bytes rgb = glimpy_test::LoadRgb(glimpy_test::PicturePaths().at(0), W, H);
    glimpy_test::Bytes good = glimpy_test::EncodeCameraFrame(rgb, W, H);
    glimpy_test::Bytes noApp0 = good;
    noApp0[3] = 0xDB;  // SOI followed directly by something else
    glimpy_test::Bytes damaged = good;
    for (size_t i = good.size() / 2; i < good.size() / 2 + 64; ++i) damaged[i] = 0xFF;

    SnapshotRequestFlag = 1;
    std::memset(PictureBuffer, 0x11, kPictureSize);
    ASSERT_TRUE(FeedAndWaitRelease(noApp0));
    EXPECT_EQ(PictureBuffer[0], 0x11);  // rejected before decoding
    ASSERT_TRUE(FeedAndWaitRelease(damaged));
    EXPECT_FALSE(fs::exists("glimpy.bmp"));    // no snapshot from a damaged frame
    EXPECT_EQ(SnapshotRequestFlag.load(), 1);  // the request stays pending
    Feed(good);
    ASSERT_TRUE(WaitForRuns(1));
    EXPECT_EQ(SnapshotRequestFlag.load(), 0);
    EXPECT_EQ(fs::file_size("glimpy.bmp"), kBitmapFileSize);
    EXPECT_TRUE(fs::exists("glimpy.jpg"));

    // Several requests before the next good frame: one snapshot.
    SnapshotRequestFlag = 1;
    SnapshotRequestFlag = 1;
    Feed(good);
    ASSERT_TRUE(WaitForRuns(2));
    ASSERT_TRUE(FeedAndWaitRelease(good));  // no request: no snapshot
    ASSERT_TRUE(FeedAndWaitRelease(good));
    EXPECT_EQ(Runs(), 2);
    EXPECT_TRUE(boxes_.empty());  // an empty answer shows nothing, and nothing failed
}

// The frame check: a frame is decoded only when it begins FF D8 FF E0 and
// ends FF D9. The others are given back untouched and leave the picture
// and a pending snapshot request alone.
TEST_F(SupplyThreadTest, FramesWithoutTheirMarkersAreDropped) {
    glimpy_test::Bytes rgb = glimpy_test::LoadRgb(glimpy_test::PicturePaths().at(0), W, H);
    glimpy_test::Bytes good = glimpy_test::EncodeCameraFrame(rgb, W, H);
    auto with = [&](auto change) {
        glimpy_test::Bytes b = good;
        change(b);
        return b;
    };
    const std::pair<const char*, glimpy_test::Bytes> cases[] = {
        {"no APP0 after SOI", with([](auto& b) { b[3] = 0xDB; })},
        {"APP1 after SOI", with([](auto& b) { b[3] = 0xE1; })},
        {"no SOI", with([](auto& b) { b[1] = 0xD9; })},
        {"ends FF D8", with([](auto& b) { b.back() = 0xD8; })},
        {"bytes after EOI", with([](auto& b) {
             b.insert(b.end(), {0x00, 0x00});
         })},
        {"EOI cut off", with([](auto& b) { b.resize(b.size() - 2); })},
        {"last byte cut off", with([](auto& b) { b.pop_back(); })},
    };
    SnapshotRequestFlag = 1;
    for (const auto& [what, frame] : cases) {
        SCOPED_TRACE(what);
        std::memset(PictureBuffer, 0x11, kPictureSize);
        ASSERT_TRUE(FeedAndWaitRelease(frame));
        EXPECT_EQ(PictureBuffer[0], 0x11);
        EXPECT_EQ(PictureBuffer[kPictureSize - 1], 0x11);
        EXPECT_EQ(SnapshotRequestFlag.load(), 1);
    }
    EXPECT_FALSE(fs::exists("glimpy.bmp"));
    ASSERT_TRUE(FeedAndWaitRelease(good));  // the same frame whole is taken
    EXPECT_NE(PictureBuffer[0], 0x11);
    EXPECT_EQ(Runs(), 1);
    EXPECT_TRUE(Boxes().empty());
}

// A failed invalidation: during the shutdown (the window already gone) it is
// passed over and the frame given back; otherwise it is reported with
// return code 0 and the slot is not given back.
TEST_F(SupplyThreadTest, FailedInvalidationQuitsWithCodeZeroUnlessShuttingDown) {
    glimpy_test::Bytes rgb = glimpy_test::LoadRgb(glimpy_test::PicturePaths().at(0), W, H);
    glimpy_test::Bytes good = glimpy_test::EncodeCameraFrame(rgb, W, H);
    WinDestroyWindow(frame_);  // the client window handle now names no window
    frame_ = 0;
    SnapshotRequestFlag = 1;
    ShuttingDown = 1;
    ASSERT_TRUE(FeedAndWaitRelease(good));
    ASSERT_TRUE(FeedAndWaitRelease(good));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(SnapshotRequestFlag.load(), 1);  // no snapshot while shutting down
    EXPECT_FALSE(fs::exists("glimpy.bmp"));
    ShuttingDown = 0;
    SnapshotRequestFlag = 0;
    EXPECT_FALSE(FeedAndWaitRelease(good, 1500));  // the slot stays held
    for (int i = 0; i < 6000 && Boxes().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Boxes(), std::vector<std::string>{"[00000000] Supply Thread error!"});
}

}  // namespace
