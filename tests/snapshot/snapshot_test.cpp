// The snapshot as a whole: both files, their failures, and the script hook
// with the real REXX interpreter.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "decoder/picture_buffer.h"
#include "report/error_reporting.h"
#include "resources/resources.h"
#include "snapshot/bitmap_writer.h"
#include "snapshot/jpeg_encoder.h"
#include "snapshot/jpeg_writer.h"
#include "snapshot/script_hook.h"
#include "snapshot/take_snapshot.h"
#include "tests/snapshot/snapshot_fixture.h"
#include "tests/support/jpeg_peer.h"

using namespace glimpy;
using glimpy_test::Bytes;
using glimpy_test::SnapshotDir;

namespace {

void Gradient() {
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            uint8_t* p = PictureBuffer + y * kPictureRow + 3 * x;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = uint8_t(x ^ y);
        }
}

TEST_F(SnapshotDir, BitmapFile) {
    Gradient();
    WriteSnapshotBitmap();
    Bytes f = Slurp("glimpy.bmp");
    ASSERT_EQ(f.size(), kBitmapFileSize);
    if (W == 640 && H == 360) {
        EXPECT_EQ(
            Bytes(f.begin(), f.begin() + 26),
            (Bytes{0x42, 0x4D, 0x1A, 0x8C, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1A, 0x00, 0x00,
                   0x00, 0x0C, 0x00, 0x00, 0x00, 0x80, 0x02, 0x68, 0x01, 0x01, 0x00, 0x18, 0x00}));
    }
    EXPECT_EQ(0, std::memcmp(f.data() + 26, PictureBuffer, kPictureSize));
    // A standard reader sees the same size and pixels (its rows top-down).
    FILE* p = popen("convert glimpy.bmp -depth 8 rgb:- 2>/dev/null", "r");
    ASSERT_NE(p, nullptr);
    Bytes rgb(kPictureSize);
    size_t n = fread(rgb.data(), 1, rgb.size(), p);
    pclose(p);
    ASSERT_EQ(n, rgb.size());
    Bytes top = glimpy_test::FlipRows(PictureBuffer, W, H);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        ASSERT_EQ(rgb[i], top[i + 2]);
        ASSERT_EQ(rgb[i + 2], top[i]);
    }
    FILE* id = popen("identify -format '%w %h' glimpy.bmp", "r");
    char dims[64] = {};
    fgets(dims, sizeof dims, id);
    pclose(id);
    EXPECT_EQ(std::string(dims), std::to_string(W) + " " + std::to_string(H));
    // A second snapshot replaces the file; an all-black picture is zeros.
    std::memset(PictureBuffer, 0, kPictureSize);
    WriteSnapshotBitmap();
    f = Slurp("glimpy.bmp");
    ASSERT_EQ(f.size(), kBitmapFileSize);
    for (size_t i = 26; i < f.size(); ++i) ASSERT_EQ(f[i], 0);
}

TEST_F(SnapshotDir, ScriptAnswersAndArguments) {
    AttachResources();
    std::strcpy(CaptionBuffer, "Chicony Integrated Camera");
    Gradient();
    TakeSnapshot();  // no script: both files, nothing shown
    EXPECT_EQ(Slurp("glimpy.bmp").size(), kBitmapFileSize);
    EXPECT_GT(Slurp("glimpy.jpg").size(), kJpegHeaderSize);
    EXPECT_TRUE(boxes_.empty());

    Write("glimpy.cmd", "/* */\nparse arg a\nreturn 'Saved' length(a) 'x'\n");
    TakeSnapshot();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Saved 0 x");
    EXPECT_EQ(boxes_[0].caption, "Chicony Integrated Camera");
    EXPECT_EQ(boxes_[0].style, 0x4030u);
    TakeSnapshot();  // twice in a row
    ASSERT_EQ(boxes_.size(), 2u);
    ASSERT_EQ(calls_.size(), 3u);
    for (const auto& c : calls_) {
        EXPECT_EQ(c.argc, 1);
        EXPECT_EQ(c.arg0Length, 0u);
        EXPECT_TRUE(c.arg0Null);
        EXPECT_EQ(c.programName, "glimpy.cmd");
        EXPECT_TRUE(c.instoreNull);
        EXPECT_TRUE(c.envNull);
        EXPECT_EQ(c.callType, RXCOMMAND);
        EXPECT_TRUE(c.exitsNull);
        EXPECT_EQ(c.resultLengthIn, 0u);
        EXPECT_TRUE(c.resultNullIn);  // freed after the last answer
    }
    EXPECT_EQ(calls_[1].rc, 0);
    EXPECT_EQ(ScriptResult.strptr, nullptr);

    // Its commands go to the shell, in the snapshot's folder.
    Write("glimpy.cmd", "/* */\n'cp glimpy.jpg copy.jpg'\nreturn address() rc\n");
    TakeSnapshot();
    ASSERT_EQ(boxes_.size(), 3u);
    EXPECT_EQ(boxes_.back().text, "CMD 0");
    EXPECT_EQ(Slurp("copy.jpg"), Slurp("glimpy.jpg"));
    boxes_.pop_back();

    Write("glimpy.cmd", "/* */\nreturn ''\n");
    TakeSnapshot();
    EXPECT_EQ(boxes_.size(), 2u);  // empty answer: no box
    Write("glimpy.cmd", "/* */\nexit\n");
    TakeSnapshot();
    EXPECT_EQ(boxes_.size(), 2u);  // no answer
    Write("glimpy.cmd", "/* */\nsay (\nreturn 'never'\n");
    TakeSnapshot();
    EXPECT_EQ(boxes_.size(), 2u);  // a syntax error shows nothing
    EXPECT_NE(calls_.back().rc, 0);
    // An answer with a NUL inside is shown up to its length, bounded.
    Write("glimpy.cmd", "/* */\nreturn copies('ab', 3000)\n");
    TakeSnapshot();
    ASSERT_EQ(boxes_.size(), 3u);
    EXPECT_EQ(boxes_.back().text.size(), 4095u);
    // A long UTF-8 answer is not cut inside a character.
    Write("glimpy.cmd", "/* */\nreturn copies('\xC3\xA4', 3000)\n");
    TakeSnapshot();
    ASSERT_EQ(boxes_.size(), 4u);
    EXPECT_EQ(boxes_.back().text.size(), 4094u);
    EXPECT_EQ(boxes_.back().text.substr(4092), "\xC3\xA4");
}

// The script's answer in the real information box, read from the box on
// the (offscreen) screen: plain text, exactly its bytes, above the other
// windows and in the task list.
TEST_F(SnapshotDir, AnswerInTheRealBox) {
    platform::SetMessageBoxHook(nullptr);
    static HAB hab = WinInitialize(0);  // the toolkit, on the main thread
    ASSERT_NE(hab, 0u);
    std::strcpy(CaptionBuffer, "Chicony Integrated Camera");
    struct Case {
        const char* what;
        const char* script;
        const char* shown;  // UTF-8
    };
    const Case cases[] = {
        {"markup stays text", "return '<b>x</b> 5<6 & a'", "<b>x</b> 5<6 & a"},
        {"valid UTF-8",
         "return 'Gr\xC3\xBC\xC3\x9F"
         "e 25\xC2\xB0"
         "C'",
         "Gr\xC3\xBC\xC3\x9F"
         "e 25\xC2\xB0"
         "C"},
        {"other bytes as Latin-1", "return 'Gr' || 'FC'x || 'e 25' || 'B0'x || 'C'",
         "Gr\xC3\xBC"
         "e 25\xC2\xB0"
         "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write("glimpy.cmd", std::string("/* */\n") + c.script + "\n");
        std::thread worker([] { RunSnapshotScript(); });
        std::vector<platform::BoxFacts> boxes;
        for (int i = 0; i < 500 && boxes.empty(); ++i) {
            boxes = platform::OpenBoxes();
            if (boxes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.shown);
        EXPECT_EQ(boxes[0].caption, "Chicony Integrated Camera");
        EXPECT_TRUE(boxes[0].plainText);
        EXPECT_TRUE(boxes[0].staysOnTop);
        EXPECT_TRUE(boxes[0].inTaskList);
        platform::AnswerOpenBoxes();
        worker.join();
        EXPECT_TRUE(platform::OpenBoxes().empty());
    }
}

// A script that is missing is said once, until a script runs again; one
// that cannot be read each time. The interpreter itself reports the errors
// of a script it ran.
TEST_F(SnapshotDir, ScriptFailuresSayWhy) {
    const std::string missing =
        "glimpy: glimpy.cmd: not found in " + dir_.string() + "; a snapshot runs no script\n";
    struct Step {
        const char* what;
        const char* script;  // "": no script
        std::string says;    // the whole of standard error, or with "..." its start
    };
    const Step steps[] = {
        {"a script that runs", "/* */\nreturn ''\n", ""},
        {"missing", "", missing},
        {"still missing", "", ""},
        {"a syntax error: the interpreter's line", "/* */\nsay (\n", "Error 36 running ..."},
        {"missing once more", "", missing},
        {"runs again", "/* */\nreturn ''\n", ""},
        {"missing again", "", missing},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        std::filesystem::remove("glimpy.cmd");
        if (*step.script) Write("glimpy.cmd", step.script);
        ::testing::internal::CaptureStderr();
        RunSnapshotScript();
        std::string err = ::testing::internal::GetCapturedStderr();
        if (step.says.size() > 3 && step.says.compare(step.says.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(err.rfind(step.says.substr(0, step.says.size() - 3), 0), 0u) << err;
            EXPECT_NE(err.find("glimpy.cmd"), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        } else {
            EXPECT_EQ(err, step.says);
        }
    }
    EXPECT_TRUE(boxes_.empty());
}

// A failing DosFreeMem leaves the pointer in the result record, with
// length 0, and the next RexxStart receives it so; the next successful
// free clears it.
TEST_F(SnapshotDir, FailedFreeKeepsThePointerForTheNextCall) {
    std::strcpy(CaptionBuffer, "Chicony Integrated Camera");
    Write("glimpy.cmd", "/* */\nreturn 'kept'\n");
    ASSERT_EQ(ScriptResult.strptr, nullptr);
    platform::FailNextFreeMem(ERROR_INVALID_PARAMETER);
    RunSnapshotScript();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(ScriptResult.strptr, nullptr);
    EXPECT_EQ(ScriptResult.strlength, 0u);
    RunSnapshotScript();
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_FALSE(calls_[1].resultNullIn);  // handed on unchanged
    EXPECT_EQ(calls_[1].resultLengthIn, 0u);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, "kept");
    EXPECT_EQ(ScriptResult.strptr, nullptr);
}

// The snapshot's failures show no box, and each says in one line on
// standard error which file failed and why.
TEST_F(SnapshotDir, FileFailuresAreSilentAndLaterStepsRun) {
    Write("glimpy.cmd", "/* */\nreturn 'ran'\n");
    Write("glimpy.bmp", "old bitmap");
    chmod("glimpy.bmp", 0444);
    Gradient();
    ::testing::internal::CaptureStderr();
    TakeSnapshot();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "glimpy: glimpy.bmp: cannot be opened: Permission denied\n");
    EXPECT_EQ(Slurp("glimpy.bmp"), Bytes({'o', 'l', 'd', ' ', 'b', 'i', 't', 'm', 'a', 'p'}));
    EXPECT_GT(Slurp("glimpy.jpg").size(), kJpegHeaderSize);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "ran");  // the only box: failures show nothing
    chmod("glimpy.bmp", 0644);

    // glimpy.jpg held by another process: left as it was.
    Write("glimpy.jpg", "old jpeg");
    ASSERT_EQ(std::system("flock -x glimpy.jpg sleep 1.5 & sleep 0.3"), 0);
    ::testing::internal::CaptureStderr();
    TakeSnapshot();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "glimpy: glimpy.jpg: cannot be opened: in use by another program\n");
    EXPECT_EQ(Slurp("glimpy.jpg"), Bytes({'o', 'l', 'd', ' ', 'j', 'p', 'e', 'g'}));
    EXPECT_EQ(Slurp("glimpy.bmp").size(), kBitmapFileSize);
    EXPECT_EQ(boxes_.size(), 2u);

    // A scan that does not fit leaves glimpy.jpg alone.
    Writer.overflow = true;
    ::testing::internal::CaptureStderr();
    WriteSnapshotJpeg();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "glimpy: glimpy.jpg: not written: the picture's scan does not fit the scan buffer\n");
    EXPECT_EQ(Slurp("glimpy.jpg"), Bytes({'o', 'l', 'd', ' ', 'j', 'p', 'e', 'g'}));

    // A directory that cannot be written gets nothing.
    std::filesystem::remove("glimpy.bmp");
    std::filesystem::remove("glimpy.jpg");
    chmod(dir_.c_str(), 0555);
    ::testing::internal::CaptureStderr();
    TakeSnapshot();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "glimpy: glimpy.bmp: cannot be opened: Permission denied\n"
              "glimpy: glimpy.jpg: cannot be opened: Permission denied\n");
    EXPECT_FALSE(std::filesystem::exists("glimpy.bmp"));
    EXPECT_FALSE(std::filesystem::exists("glimpy.jpg"));
    EXPECT_EQ(boxes_.size(), 3u);
}

// A step that waits on a file would hang the whole run: it fails at once.
void WithinSeconds(int seconds, const std::function<void()>& step) {
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "the snapshot waited on a file for " << seconds << " s";
        std::_Exit(1);
    }
}

bool IsNewBitmap(const Bytes& f) {
    return f.size() == kBitmapFileSize &&
           std::memcmp(f.data() + 26, PictureBuffer, kPictureSize) == 0;
}
// The peer reads the whole picture without a warning.
bool IsWholeJpeg(const Bytes& f) {
    int w = 0, h = 0, warnings = 0;
    Bytes bgr = glimpy_test::DecodeBgr(f, &w, &h, false, &warnings);
    return w == int(W) && h == int(H) && warnings == 0;
}

// The viewer's snapshot under each condition a name or its folder can be
// in, beside the complete files of an earlier snapshot and a script that
// answers: afterwards each name holds the old file or the new complete one,
// nothing behind a link or in a special file is touched, nothing is left
// beside the names, the script still runs, and what failed is one line.
TEST_F(SnapshotDir, EachNameHoldsTheOldOrTheNewFileWhole) {
    AttachResources();
    std::strcpy(CaptionBuffer, "Chicony Integrated Camera");
    std::memset(PictureBuffer, 40, kPictureSize);
    WriteSnapshotFiles();
    const Bytes oldBmp = Slurp("glimpy.bmp"), oldJpg = Slurp("glimpy.jpg");
    const std::string outside = (dir_ / "outside").string();
    struct Condition {
        const char* what;
        const char* name;             // the name setup puts something at; "" for the folder
        std::function<void()> setup;  // in the snapshot's folder
        std::string says;             // the whole of standard error
        bool newBmp, newJpg;          // else the old file stays (or what setup put there)
        bool answers;                 // the script's box
    };
    const bool root = geteuid() == 0;
    const Condition conditions[] = {
        {"a link", "glimpy.bmp", [&] { symlink(outside.c_str(), "glimpy.bmp"); }, "", true, true,
         true},
        {"a dangling link", "glimpy.jpg",
         [&] { symlink((outside + "-none").c_str(), "glimpy.jpg"); }, "", true, true, true},
        {"a FIFO", "glimpy.bmp", [] { mkfifo("glimpy.bmp", 0644); },
         "glimpy: glimpy.bmp: cannot be opened: a FIFO, not a regular file\n", false, true, true},
        {"a FIFO as the script", "glimpy.cmd", [] { mkfifo("glimpy.cmd", 0644); },
         "glimpy: glimpy.cmd: cannot be read: a FIFO, not a regular file\n", true, true, false},
        {"a directory", "glimpy.jpg", [] { mkdir("glimpy.jpg", 0755); },
         "glimpy: glimpy.jpg: cannot be opened: Is a directory\n", true, false, true},
        {"a directory as the script", "glimpy.cmd", [] { mkdir("glimpy.cmd", 0755); },
         "glimpy: glimpy.cmd: cannot be read: Is a directory\n", true, true, false},
        // Only root may make a device node; for others the name stays free.
        {"a device", "glimpy.jpg", [] { mknod("glimpy.jpg", S_IFCHR | 0666, makedev(1, 3)); },
         root ? "glimpy: glimpy.jpg: cannot be opened: a character device, not a regular file\n"
              : "",
         true, !root, true},
        {"a read-only folder", "", [&] { chmod(dir_.c_str(), 0555); },
         "glimpy: glimpy.bmp: cannot be opened: Permission denied\n"
         "glimpy: glimpy.jpg: cannot be opened: Permission denied\n",
         false, false, true},
    };
    auto put = [](const char* name, const Bytes& b) {
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    };
    for (const Condition& c : conditions) {
        SCOPED_TRACE(c.what);
        chmod(dir_.c_str(), 0755);
        for (const char* name : {"glimpy.bmp", "glimpy.jpg", "glimpy.cmd"})
            std::filesystem::remove_all(name);
        std::ofstream(outside) << "precious";
        put("glimpy.bmp", oldBmp);
        put("glimpy.jpg", oldJpg);
        Write("glimpy.cmd", "/* */\nreturn 'ran'\n");
        const std::string occupied = c.name;
        if (!occupied.empty()) std::filesystem::remove(occupied);
        c.setup();
        Gradient();
        boxes_.clear();
        ::testing::internal::CaptureStderr();
        WithinSeconds(30, [] { TakeSnapshot(); });
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.says);
        // (What setup put at a name is left unread: a FIFO would hold the read.)
        const Bytes bmp = occupied == "glimpy.bmp" && !c.newBmp ? Bytes() : Slurp("glimpy.bmp");
        const Bytes jpg = occupied == "glimpy.jpg" && !c.newJpg ? Bytes() : Slurp("glimpy.jpg");
        // A new file replaced what was at its name, a link too.
        struct stat st;
        if (c.newBmp) {
            EXPECT_TRUE(IsNewBitmap(bmp));
            EXPECT_TRUE(lstat("glimpy.bmp", &st) == 0 && S_ISREG(st.st_mode));
        } else if (occupied != "glimpy.bmp") {
            EXPECT_EQ(bmp, oldBmp);
        }
        if (c.newJpg) {
            EXPECT_TRUE(IsWholeJpeg(jpg) && jpg != oldJpg);
            EXPECT_TRUE(lstat("glimpy.jpg", &st) == 0 && S_ISREG(st.st_mode));
        } else if (occupied != "glimpy.jpg") {
            EXPECT_EQ(jpg, oldJpg);
        }
        EXPECT_EQ(Slurp(outside), Bytes({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
        EXPECT_FALSE(std::filesystem::exists(outside + "-none"));
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            EXPECT_NE(entry.path().filename().string()[0], '.')
                << "left beside the names: " << entry.path();
        EXPECT_EQ(boxes_.size(), c.answers ? 1u : 0u);
    }
    chmod(dir_.c_str(), 0755);
}

// A full file system, on a small tmpfs in a mount namespace of its own
// (where this process may make one): neither new file fits beside the old
// ones, and both old files stay whole where the old way of truncating and
// rewriting tore the JPEG.
TEST_F(SnapshotDir, AFullFileSystemLeavesTheOldFilesWhole) {
    Gradient();
    const Bytes smallJpg = {'o', 'l', 'd', ' ', 'j', 'p', 'e', 'g'};
    std::memset(PictureBuffer, 40, kPictureSize);
    WriteSnapshotBitmap();
    const Bytes oldBmp = Slurp("glimpy.bmp");
    Gradient();
    ::testing::internal::CaptureStderr();
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        mkdir("full", 0755);
        // The old bitmap and JPEG, and one page to spare.
        std::string size = "size=" + std::to_string((kBitmapFileSize + 4095) / 4096 * 4 + 8) + "k";
        if (mount("tmpfs", "full", "tmpfs", 0, size.c_str()) != 0 || chdir("full") != 0) _exit(77);
        std::ofstream("glimpy.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(oldBmp.data()), oldBmp.size());
        std::ofstream("glimpy.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(smallJpg.data()), smallJpg.size());
        SnapshotFiles written = WriteSnapshotFiles();
        bool kept = Slurp("glimpy.bmp") == oldBmp && Slurp("glimpy.jpg") == smallJpg;
        int left = 0;
        for (const auto& entry : std::filesystem::directory_iterator("."))
            left +=
                entry.path().filename() != "glimpy.bmp" && entry.path().filename() != "glimpy.jpg";
        _exit(kept && left == 0 && written.bitmap == ERROR_DISK_FULL &&
                      written.jpeg == ERROR_DISK_FULL
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    EXPECT_EQ(err,
              "glimpy: glimpy.bmp: cannot be written: No space left on device\n"
              "glimpy: glimpy.jpg: cannot be written: No space left on device\n");
}

}  // namespace
