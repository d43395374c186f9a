// glimpy-tool snap: one snapshot through the program's own capture path,
// without the window. The camera is opened, the Obtain Thread negotiates and
// streams, a consumer takes frames from the ring through the Supply Thread's
// frame check and decoder, and the first frame that decodes cleanly after
// the skipped ones goes through the snapshot steps exactly as in the
// program; then the capture is stopped in the program's order. Message boxes
// are not shown: a worker's failure and the script's answer are printed.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "capture/frame_ring.h"
#include "decoder/decoder_buffers.h"
#include "platform/camera/camera_profile.h"
#include "platform/pm_window.h"
#include "resources/resources.h"
#include "report/error_reporting.h"
#include "shell/startup.h"
#include "shell/supply_thread.h"
#include "snapshot/jpeg_encoder.h"
#include "snapshot/jpeg_writer.h"
#include "snapshot/script_hook.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"

GLIMPY_BEGIN

namespace {

constexpr char kUsage[] =
    "usage: glimpy-tool snap --profile WxH [--skip N] [--timeout S] [--dir DIR] [--no-script]";
constexpr uint32_t kDefaultSkip = 5;
constexpr double kDefaultTimeout = 10;

struct SnapOptions {
    uint32_t skip = kDefaultSkip;
    double timeoutSeconds = kDefaultTimeout;
    std::string dir = ".";
    bool script = true;
};

// Who owns the snapshot: the consumer claims it when its frame is ready,
// the main thread when it gives up; whoever comes first decides.
enum SnapState : int { kWaiting, kSnapshotting, kSnapshotDone, kGivenUp };

std::atomic<int> snapState{kWaiting};
HEV snapDoneSem = 0;
uint32_t framesToSkip = 0;
bool runScript = true;
std::atomic<uint32_t> framesTaken{0};
std::atomic<uint32_t> framesUnclean{0};
std::atomic<uint32_t> jpegFileSize{0};

// What the boxes would have shown.
std::mutex boxMutex;
std::string failureText;
std::string answerText;

ULONG AnswerBox(const std::string& text, const std::string&, ULONG style) {
    std::lock_guard<std::mutex> lock(boxMutex);
    if (style & MB_ERROR) {
        if (failureText.empty()) failureText = text;
        DosPostEventSem(snapDoneSem);
        return MBID_CANCEL;
    }
    answerText = text;
    return MBID_OK;
}

// The consumer of the ring: the Supply Thread's course, with the snapshot
// taken once, on the first clean frame after the skipped ones.
void SnapConsumer(ULONG) {
    HAB hab = StartWorker();
    for (;;) {
        FrameSlot* slot = nullptr;
        APIRET rc = TakeFrame(&slot);
        if (rc != NO_ERROR) ReportWorkerFailure(hab, rc, kStrSupplyError);
        uint32_t taken = ++framesTaken;
        bool clean = CheckAndDecodeFrame(slot) && DecodeStatusFlag == 1;
        if (!clean) ++framesUnclean;
        int expected = kWaiting;
        if (clean && taken > framesToSkip && snapState.compare_exchange_strong(expected, kSnapshotting)) {
            WriteSnapshotFiles();
            jpegFileSize = Writer.overflow ? 0 : kJpegHeaderSize + Writer.outputLength;
            if (runScript) RunSnapshotScript();
            snapState = kSnapshotDone;
            DosPostEventSem(snapDoneSem);
        }
        rc = ReleaseFrame();
        if (rc != NO_ERROR) ReportWorkerFailure(hab, rc, kStrSupplyError);
    }
}

bool ParseOptions(const ToolArgs& args, SnapOptions* o, std::string* error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        if (a == "--no-script") {
            o->script = false;
        } else if (a == "--skip" && hasValue) {
            const std::string& v = args[++i];
            char* end = nullptr;
            errno = 0;
            unsigned long n = std::strtoul(v.c_str(), &end, 10);
            if (v.empty() || v[0] == '-' || *end || errno || n > 100000) {
                *error = "--skip needs a frame count from 0 to 100000";
                return false;
            }
            o->skip = static_cast<uint32_t>(n);
        } else if (a == "--timeout" && hasValue) {
            const std::string& v = args[++i];
            char* end = nullptr;
            double s = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !std::isfinite(s) || s <= 0 || s > 86400) {
                *error = "--timeout needs a number of seconds above 0 and at most 86400";
                return false;
            }
            o->timeoutSeconds = s;
        } else if (a == "--dir" && hasValue) {
            o->dir = args[++i];
            if (o->dir.empty()) {
                *error = "--dir needs a directory";
                return false;
            }
        } else {
            *error = "unexpected argument '" + a + "'";
            return false;
        }
    }
    return true;
}

struct FileMark {
    bool exists = false;
    struct stat st{};
};

FileMark Mark(const char* name) {
    FileMark m;
    m.exists = stat(name, &m.st) == 0;
    return m;
}

// A snapshot file counts as written when it is there with the length the
// writer produced and it is not the file that was there before.
bool Written(const FileMark& before, const FileMark& after, uint32_t expectedSize) {
    if (!after.exists || expectedSize == 0 || after.st.st_size != static_cast<off_t>(expectedSize))
        return false;
    if (!before.exists) return true;
    return before.st.st_ino != after.st.st_ino ||
           before.st.st_mtim.tv_sec != after.st.st_mtim.tv_sec ||
           before.st.st_mtim.tv_nsec != after.st.st_mtim.tv_nsec ||
           before.st.st_ctim.tv_sec != after.st.st_ctim.tv_sec ||
           before.st.st_ctim.tv_nsec != after.st.st_ctim.tv_nsec;
}

int SnapFail(const std::string& message) {
    std::fprintf(stderr, "glimpy-tool: snap: %s\n", message.c_str());
    return 1;
}

std::string ReturnCodeText(APIRET rc, const char* what) {
    char text[96];
    std::snprintf(text, sizeof text, "[%08X] %s", unsigned(rc), what);
    return text;
}

}  // namespace

uint32_t SnapFramesTaken() { return framesTaken.load(); }

int ToolSnap(const ToolArgs& args) {
    SnapOptions options;
    std::string error;
    if (!ParseOptions(args, &options, &error)) return ToolFail(2, error + "; " + kUsage);
    struct stat dirStat;
    if (stat(options.dir.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode))
        return ToolFail(2, "snap: " + options.dir + " is not a directory");
    // The snapshot files and the script are found in the current directory,
    // as in the program.
    if (chdir(options.dir.c_str()) != 0)
        return ToolFail(2, "snap: cannot enter " + options.dir + ": " + std::strerror(errno));
    const std::string prefix = options.dir == "." ? "" : options.dir + (options.dir.back() == '/' ? "" : "/");

    AttachResources();
    WinLoadString(NULLHANDLE, NULLHANDLE, kStrCameraName, 255, CaptionBuffer);
    framesToSkip = options.skip;
    runScript = options.script;
    snapState = kWaiting;
    framesTaken = 0;
    framesUnclean = 0;
    jpegFileSize = 0;
    failureText.clear();
    answerText.clear();
    const FileMark bitmapBefore = Mark("glimpy.bmp");
    const FileMark jpegBefore = Mark("glimpy.jpg");

    // The driver picks a camera that serves this size.
    platform::SetCameraProfile(W, H, wMaxPacketSize);
    APIRET rc = OpenCameraDevice();
    if (rc != NO_ERROR) {
        WinLoadString(NULLHANDLE, NULLHANDLE, kStrOpenError, 255, MessageTextBuffer);
        return SnapFail(ReturnCodeText(rc, MessageTextBuffer));
    }
    platform::SetMessageBoxHook(AnswerBox);
    DosCreateEventSem(nullptr, &snapDoneSem, 0, 0);
    TID obtainId = 0;
    TID consumerId = 0;
    StartCapture(SnapConsumer, &obtainId, &consumerId);

    DosWaitEventSem(snapDoneSem, static_cast<ULONG>(std::ceil(options.timeoutSeconds * 1000)));
    int expected = kWaiting;
    if (!snapState.compare_exchange_strong(expected, kGivenUp)) {
        // The snapshot is under way: its files and script run to the end.
        for (;;) {
            ULONG posts = 0;
            DosResetEventSem(snapDoneSem, &posts);
            if (snapState == kSnapshotDone) break;
            DosWaitEventSem(snapDoneSem, SEM_INDEFINITE_WAIT);
        }
    }
    APIRET closeRc = StopCapture(consumerId, obtainId);
    platform::SetMessageBoxHook(nullptr);
    DosCloseEventSem(snapDoneSem);

    std::string failure, answer;
    {
        std::lock_guard<std::mutex> lock(boxMutex);
        failure = failureText;
        answer = answerText;
    }
    int exitCode = 0;
    if (snapState == kSnapshotDone) {
        const uint32_t sizes[2] = {kBitmapFileSize, jpegFileSize.load()};
        const FileMark before[2] = {bitmapBefore, jpegBefore};
        const char* names[2] = {"glimpy.bmp", "glimpy.jpg"};
        for (int i = 0; i < 2; ++i) {
            if (Written(before[i], Mark(names[i]), sizes[i])) {
                std::printf("wrote %s%s (%u bytes)\n", prefix.c_str(), names[i], sizes[i]);
            } else {
                SnapFail("could not write " + prefix + names[i]);
                exitCode = 1;
            }
        }
        if (!answer.empty()) std::printf("%s\n", answer.c_str());
        if (!failure.empty()) SnapFail(failure);
    } else if (!failure.empty()) {
        exitCode = SnapFail(failure);
    } else {
        char text[160];
        std::snprintf(text, sizeof text,
                      "no cleanly decoded frame within %g s (%u frames taken, %u rejected or damaged, "
                      "%u to skip)",
                      options.timeoutSeconds, framesTaken.load(), framesUnclean.load(), framesToSkip);
        exitCode = SnapFail(text);
    }
    if (closeRc != NO_ERROR) SnapFail(ReturnCodeText(closeRc, "camera device close error!"));
    std::fflush(stdout);
    return exitCode;
}

GLIMPY_END
