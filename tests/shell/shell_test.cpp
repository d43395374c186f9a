// The frame zoom control as a table, and the client window painting in a
// real (offscreen) window of the window layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "decoder/picture_buffer.h"
#include "platform/control_program.h"
#include "platform/pm_pels.h"
#include "platform/pm_window.h"
#include "report/error_reporting.h"
#include "resources/resources.h"
#include "shell/client_window.h"
#include "shell/frame_zoom.h"

using namespace glimpy;

namespace {

int savedCalls = 0;
MRESULT RecordingFrameProc(HWND, ULONG, MPARAM, MPARAM) {
    ++savedCalls;
    return 0x77;
}

TEST(FrameZoom, Table) {
    const LONG iw = W / 2 + 6, ih = H / 2 + 1 + 30;  // some frame with borders
    const LONG fw = iw + W / 2, fh = ih + H / 2;     // the full-size frame
    struct Case {
        const char* what;
        ULONG fl;
        LONG cx, cy, x, y;
        LONG wantCx, wantCy, wantX, wantY;
        bool full;
    };
    const Case cases[] = {
        {"fits", SWP_MAXIMIZE, fw + 100, fh + 60, 0, 0, fw, fh, 50, 30, true},
        {"fits with equality", SWP_MAXIMIZE, fw, fh, 4, 8, fw, fh, 4, 8, true},
        {"too narrow by one", SWP_MAXIMIZE, fw - 1, fh + 100, 0, 0, iw, ih, (fw - 1 - iw) / 2,
         (fh + 100 - ih) / 2, false},
        {"too low by one", SWP_MAXIMIZE, fw + 100, fh - 1, 0, 0, iw, ih, (fw + 100 - iw) / 2,
         (fh - 1 - ih) / 2, false},
        {"odd difference halved", SWP_MAXIMIZE, fw + 7, fh + 7, 10, 10, fw, fh, 13, 13, true},
        {"1024x768 screen", SWP_MAXIMIZE, 1024, 768, 0, 0,
         W / 2 + 6 + W / 2 <= 1024 && ih + H / 2 <= 768 ? fw : iw,
         W / 2 + 6 + W / 2 <= 1024 && ih + H / 2 <= 768 ? fh : ih, 0, 0,
         W + 6 <= 1024 && ih + H / 2 <= 768},
        {"both flags: a maximise", SWP_MAXIMIZE | SWP_RESTORE, fw, fh, 0, 0, fw, fh, 0, 0, true},
        {"restore", SWP_RESTORE, iw, ih, 5, 6, iw, ih, 5, 6, false},
        {"minimise", SWP_MINIMIZE, 40, 20, 1, 2, 40, 20, 1, 2, false},
    };
    SavedFrameProc = RecordingFrameProc;
    InitialFrameWidth = iw;
    InitialFrameHeight = ih;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BlitPoints[1] = {W / 2, H / 2};
        SWP s{};
        s.fl = c.fl;
        s.cx = c.cx;
        s.cy = c.cy;
        s.x = c.x;
        s.y = c.y;
        savedCalls = 0;
        EXPECT_EQ(FrameZoomProc(7, WM_MINMAXFRAME, reinterpret_cast<MPARAM>(&s), 0), 0x77u);
        EXPECT_EQ(savedCalls, 1);
        if (std::string(c.what) == "1024x768 screen") {
            // Centred in the proposed area, whichever size was chosen.
            EXPECT_EQ(s.cx, c.wantCx);
            EXPECT_EQ(s.x, (1024 - c.wantCx) / 2);
            EXPECT_EQ(s.y, (768 - c.wantCy) / 2);
            if (W == 1280) {
                EXPECT_EQ(s.cx, iw);  // the 1280x720 profile does not fit
            }
        } else {
            EXPECT_EQ(s.cx, c.wantCx);
            EXPECT_EQ(s.cy, c.wantCy);
            EXPECT_EQ(s.x, c.wantX);
            EXPECT_EQ(s.y, c.wantY);
        }
        EXPECT_EQ(BlitPoints[1].x, c.full ? W : W / 2);
        EXPECT_EQ(BlitPoints[1].y, c.full ? H : H / 2);
    }
    // Restore after a full-size maximise returns to half size.
    BlitPoints[1] = {W, H};
    SWP r{SWP_RESTORE, ih, iw, 0, 0, 0, 0, 0, 0};
    FrameZoomProc(7, WM_MINMAXFRAME, reinterpret_cast<MPARAM>(&r), 0);
    EXPECT_EQ(BlitPoints[1].x, W / 2);
    // Every other message goes straight through.
    savedCalls = 0;
    EXPECT_EQ(FrameZoomProc(7, WM_PAINT, 0, 0), 0x77u);
    EXPECT_EQ(savedCalls, 1);
}

class ClientWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        AttachResources();
        MainAnchorBlock = WinInitialize(0);
        ASSERT_NE(MainAnchorBlock, 0u);
        static HMQ q = WinCreateMsgQueue(MainAnchorBlock, 0);
        MainMessageQueue = q;
        WinLoadString(MainAnchorBlock, 0, 0, 255, CaptionBuffer);
        ASSERT_TRUE(WinRegisterClass(MainAnchorBlock, kClientClass, ClientWindowProc, 0, 0));
    }
    void SetUp() override {
        ULONG flags = 0x0D37;
        frame_ = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, kClientClass, CaptionBuffer, 0, 0, 1,
                                    &client_);
        ASSERT_NE(frame_, 0u);
        SavedFrameProc = WinSubclassWindow(frame_, FrameZoomProc);
        ASSERT_NE(SavedFrameProc, nullptr);
        InitialFrameWidth = 2 * WinQuerySysValue(HWND_DESKTOP, SV_CXDLGFRAME) + W / 2;
        InitialFrameHeight = 2 * WinQuerySysValue(HWND_DESKTOP, SV_CYDLGFRAME) + H / 2 + 1 +
                             WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR) +
                             WinQuerySysValue(HWND_DESKTOP, SV_CYMENU);
        ASSERT_TRUE(
            WinSetWindowPos(frame_, 0, 0, 0, InitialFrameWidth, InitialFrameHeight, 0x1089));
        BlitPoints[1] = {W / 2, H / 2};
    }
    void TearDown() override { WinDestroyWindow(frame_); }
    static void Pattern() {
        for (uint32_t row = 0; row < H; ++row)
            for (uint32_t x = 0; x < W; ++x) {
                uint8_t* p = PictureBuffer + row * kPictureRow + 3 * x;
                p[0] = uint8_t(x * 7 + row);
                p[1] = uint8_t(row * 3);
                p[2] = uint8_t(x ^ (row * 5));
            }
        HandOverPicture();
    }
    HWND frame_ = 0, client_ = 0;
};

TEST_F(ClientWindowTest, FrameTitleAndClientArea) {
    platform::WindowFacts f{};
    ASSERT_TRUE(platform::QueryWindowFacts(frame_, &f));
    EXPECT_EQ(f.title, "Chicony Integrated Camera");
    EXPECT_EQ(f.clientWidth, W / 2);
    EXPECT_EQ(f.clientHeight, H / 2 + 1);
    EXPECT_TRUE(f.visible);
}

TEST_F(ClientWindowTest, PaintsNearestAtHalfAndFullSize) {
    Pattern();
    std::vector<uint8_t> img;
    int w = 0, h = 0;
    ASSERT_TRUE(platform::GrabClient(frame_, &img, &w, &h));
    ASSERT_EQ(w, W / 2);
    ASSERT_EQ(h, H / 2 + 1);
    // Client row r from the top shows picture row 2 (H/2 - r) from the
    // bottom, every second column: rows and columns dropped, not blended.
    for (int r = 1; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            const uint8_t* want = PictureBuffer + size_t(2 * (H / 2 - r)) * kPictureRow + 6 * x;
            const uint8_t* got = &img[(size_t(r) * w + x) * 3];
            ASSERT_EQ(0, std::memcmp(want, got, 3)) << r << "," << x;
        }
    // The extra top row is not painted with the picture.
    int same = 0;
    for (int x = 0; x < w; ++x)
        same += std::memcmp(&img[size_t(x) * 3],
                            PictureBuffer + size_t(H - 1) * kPictureRow + 6 * x, 3) == 0;
    EXPECT_LT(same, w / 4);

    // Full size when it fits the screen.
    ASSERT_TRUE(WinSetWindowPos(frame_, 0, 0, 0, 0, 0, SWP_MAXIMIZE));
    platform::WindowFacts f{};
    platform::QueryWindowFacts(frame_, &f);
    if (BlitPoints[1].x == W) {
        EXPECT_EQ(f.clientWidth, W);
        EXPECT_EQ(f.clientHeight, H + 1);
        ASSERT_TRUE(platform::GrabClient(frame_, &img, &w, &h));
        for (int r = 1; r < h; ++r)
            ASSERT_EQ(0, std::memcmp(&img[size_t(r) * w * 3],
                                     PictureBuffer + size_t(H - r) * kPictureRow, kPictureRow))
                << r;
    } else {
        EXPECT_EQ(f.clientWidth, W / 2);  // too large for the screen: half size stays
    }
    ASSERT_TRUE(WinSetWindowPos(frame_, 0, 0, 0, 0, 0, SWP_RESTORE));
    platform::QueryWindowFacts(frame_, &f);
    EXPECT_EQ(f.clientWidth, W / 2);
    EXPECT_EQ(BlitPoints[1].x, W / 2);
}

// The paint's fast forms (the column map, the halving, the unscaled bitmap
// drawn as it is, AVX2) against its plain forms, pel for pel, on a noisy
// picture: at half size, at full size, and maximised (full size where the
// screen fits it, else half size in the centred frame).
TEST_F(ClientWindowTest, FastPaintGivesThePlainPaintsPels) {
    std::mt19937 rng(W * 7 + H);
    for (size_t i = 0; i < kPictureSize; ++i) PictureBuffer[i] = uint8_t(rng());
    HandOverPicture();
    auto compare = [&](const char* what, LONG width) {
        SCOPED_TRACE(what);
        ASSERT_EQ(BlitPoints[1].x, width);
        std::vector<uint8_t> plain, fast;
        int w = 0, h = 0, fw = 0, fh = 0;
        platform::pels::SetFastForms(false);
        ASSERT_TRUE(platform::GrabClient(frame_, &plain, &w, &h));
        ASSERT_EQ(w, width);
        for (bool vectors : {true, false}) {
            platform::pels::SetFastForms(true);
            platform::pels::SetVectorForms(vectors);
            ASSERT_TRUE(platform::GrabClient(frame_, &fast, &fw, &fh));
            ASSERT_EQ(fw, w);
            ASSERT_EQ(fh, h);
            // The client's top row lies outside the blit: not painted, not compared.
            ASSERT_TRUE(std::equal(fast.begin() + 3 * w, fast.end(), plain.begin() + 3 * w))
                << "vectors " << vectors;
        }
        platform::pels::SetVectorForms(true);
        // Below the client's top row, row r shows picture row H/2 - r (half
        // size, every second pel) or H - r (full size) from the bottom.
        for (int r = 1; r < h; ++r)
            for (int x = 0; x < w; ++x) {
                const uint8_t* want =
                    width == W ? PictureBuffer + size_t(H - r) * kPictureRow + 3 * x
                               : PictureBuffer + size_t(2 * (H / 2 - r)) * kPictureRow + 6 * x;
                ASSERT_EQ(0, std::memcmp(want, &fast[(size_t(r) * w + x) * 3], 3)) << r << "," << x;
            }
    };
    compare("half size", W / 2);
    // Full size in a frame of the full size, whatever the screen.
    BlitPoints[1] = {W, H};
    ASSERT_TRUE(WinSetWindowPos(frame_, 0, 0, 0, InitialFrameWidth + W / 2,
                                InitialFrameHeight + H / 2, SWP_SIZE));
    compare("full size", W);
    BlitPoints[1] = {W / 2, H / 2};
    ASSERT_TRUE(WinSetWindowPos(frame_, 0, 0, 0, InitialFrameWidth, InitialFrameHeight, SWP_SIZE));
    ASSERT_TRUE(WinSetWindowPos(frame_, 0, 0, 0, 0, 0, SWP_MAXIMIZE));
    compare(BlitPoints[1].x == W ? "maximised: full size" : "maximised: half size",
            BlitPoints[1].x);
    ASSERT_TRUE(WinSetWindowPos(frame_, 0, 0, 0, 0, 0, SWP_RESTORE));
}

TEST_F(ClientWindowTest, SnapshotCommand) {
    SnapshotRequestFlag = 0;
    EXPECT_EQ(WinSendMsg(client_, WM_COMMAND, 2, 0), 0u);
    EXPECT_EQ(WinSendMsg(client_, WM_COMMAND, 0x10001, 0), 0u);
    EXPECT_EQ(SnapshotRequestFlag.load(), 0);
    EXPECT_EQ(WinSendMsg(client_, WM_COMMAND, 1, 0), 0u);
    EXPECT_EQ(WinSendMsg(client_, WM_COMMAND, 1, 0), 0u);
    EXPECT_EQ(SnapshotRequestFlag.load(), 1);
    EXPECT_EQ(WinSendMsg(client_, WM_QUIT, 0, 0), 1u);
}

TEST(ErrorReporting, ReturnCodePrefix) {
    const std::pair<ULONG, const char*> cases[] = {{0, "[00000000] "},
                                                   {298, "[0000012A] "},
                                                   {0xFFFFFFFF, "[FFFFFFFF] "},
                                                   {0xABCDEF01, "[ABCDEF01] "}};
    for (auto [rc, text] : cases) {
        std::memset(MessageTextBuffer, 'x', sizeof MessageTextBuffer);
        WriteReturnCodePrefix(rc);
        EXPECT_EQ(std::string(MessageTextBuffer, 11), text);
        EXPECT_EQ(MessageTextBuffer[11], 'x');  // the rest is untouched
    }
}

// Two workers fail at once: the second waits while the first one's box is
// open. Closing the window then suspends both at once, without waiting out
// the suspension's grace for the one that waits.
TEST(ErrorReporting, WorkerWaitingToReportSuspendsAtOnce) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    AttachResources();
    static HAB hab = WinInitialize(0);
    ASSERT_NE(hab, 0u);
    HMQ mainQueue = MainMessageQueue;
    MainMessageQueue = 0;  // the first report's WM_QUIT goes nowhere
    static std::atomic<int> shown{0};
    static std::atomic<bool> dismissed{false};
    platform::SetMessageBoxHook([](const std::string&, const std::string&, ULONG) {
        ++shown;
        while (!dismissed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return MBID_CANCEL;
    });
    // A suspension that waited out the grace would take a minute.
    platform::SetSuspendGraceMs(60000);
    auto fails = [](ULONG rc) { ReportWorkerFailure(StartWorker(), rc, kStrObtainError); };
    TID first = 0, second = 0;
    ASSERT_EQ(DosCreateThread(&first, fails, 1, STACK_COMMITTED, 8192), NO_ERROR);
    for (int i = 0; i < 500 && shown == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(shown, 1);
    ASSERT_EQ(DosCreateThread(&second, fails, 2, STACK_COMMITTED, 8192), NO_ERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // waiting for the first box
    auto t0 = std::chrono::steady_clock::now();
    DosSuspendThread(second);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_LT(ms, 30000) << "the suspension waited out the grace";
    // The first box dismissed, its thread ends; the suspended one never shows
    // its box, and later reports are not held up by it.
    dismissed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(shown, 1);
    TID third = 0;
    ASSERT_EQ(DosCreateThread(&third, fails, 3, STACK_COMMITTED, 8192), NO_ERROR);
    for (int i = 0; i < 500 && shown == 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(shown, 2);
    platform::SetMessageBoxHook(nullptr);
    platform::SetSuspendGraceMs(5000);
    MainMessageQueue = mainQueue;
}

TEST(Resources, StoredForms) {
    EXPECT_EQ(kStringTable[0] | (kStringTable[1] << 8), 850);
    EXPECT_EQ(kStringTable[2], 26);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kStringTable + 3)),
              "Chicony Integrated Camera");
    EXPECT_EQ(kStringTable[kStringTableSize - 2], 1);  // string 15: empty
    EXPECT_EQ(kMenuTemplate[0], 26);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kMenuTemplate + 16)), "~Snapshot");
    AttachResources();
    char buf[255];
    const char* texts[5] = {"Chicony Integrated Camera", "$CHICON$ device driver open error!",
                            "$CHICON$ device driver write error!", "Obtain Thread error!",
                            "Supply Thread error!"};
    for (ULONG id = 0; id < 5; ++id) {
        EXPECT_EQ(WinLoadString(0, 0, id, 255, buf), LONG(std::strlen(texts[id])));
        EXPECT_STREQ(buf, texts[id]);
    }
    EXPECT_EQ(WinLoadString(0, 0, 9, 255, buf), 0);
    EXPECT_EQ(WinLoadString(0, 0, 3, 8, buf), 7);  // bounded by the buffer
    EXPECT_STREQ(buf, "Obtain ");
}

}  // namespace
