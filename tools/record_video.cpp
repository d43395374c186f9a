// glimpy-tool record --video: the camera's clean frames into a Matroska
// file, through the program's own capture path without a window, as snap
// takes it: the camera opened, the stream negotiated, a consumer of the
// ring checking and decoding each frame as the Supply Thread does, and each
// frame that decodes cleanly written as the camera sent it, with the time it
// came. It ends after S seconds of frames (by their times), at a signal
// (SIGINT, SIGTERM, SIGHUP: the frame being written completes, the file is
// closed whole) or when the camera fails.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "capture/frame_ring.h"
#include "platform/ending_signals.h"
#include "platform/pm_window.h"
#include "platform/program_lines.h"
#include "report/error_reporting.h"
#include "resources/resources.h"
#include "shell/headless.h"
#include "shell/supply_thread.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"
#include "tools/video_file.h"

GLIMPY_BEGIN

namespace {

using Clock = std::chrono::steady_clock;

// How long the recording waits for its first clean frame.
constexpr auto kFirstFrameLimit = std::chrono::seconds(10);
// For the frame being written when the recording stops.
constexpr ULONG kConsumerEndMs = 5000;

enum RecordState : int { kRecording, kDone, kWriteFailed };

// Shared with the consumer: set before it starts, read by the main thread
// once it has ended or the state says so.
VideoFile* video = nullptr;
int64_t limitUs = 0;  // 0: until a signal
std::atomic<int> state{kRecording};
std::atomic<uint64_t> framesTaken{0}, framesUnclean{0};
Clock::time_point firstTime;  // consumer only until it has ended
std::string writeError;       // set before the state says kWriteFailed

// Each frame the consumer takes: the time it came, then the frame check and
// the decode; a clean frame goes to the file.
void RecordFrame(const FrameSlot* slot) {
    const Clock::time_point came = Clock::now();
    ++framesTaken;
    if (state.load() != kRecording) return;
    if (!CheckAndDecodeCleanly(slot)) {
        ++framesUnclean;
        return;
    }
    if (video->Frames() == 0) firstTime = came;
    const int64_t us =
        std::chrono::duration_cast<std::chrono::microseconds>(came - firstTime).count();
    if (limitUs > 0 && us >= limitUs) {
        state = kDone;
        WakeHeadless();
        return;
    }
    std::string error;
    if (!video->Write(slot->start, static_cast<size_t>(slot->end - slot->start), us, &error)) {
        writeError = error;
        state = kWriteFailed;
        WakeHeadless();
        return;
    }
    if (video->Frames() == 1) WakeHeadless();
}

int RecordFail(const std::string& message) {
    platform::SayLine("glimpy-tool", "record: " + message);
    return 1;
}

}  // namespace

int RecordVideo(const std::string& path, double seconds) {
    VideoFile file;
    std::string error;
    if (!VideoFile::Load(&error)) return RecordFail(error);
    if (!file.Create(path, W, H, &error)) return ToolFail(2, "record: " + error);
    AttachResources();
    WinLoadString(NULLHANDLE, NULLHANDLE, kStrCameraName, 255, CaptionBuffer);
    video = &file;
    limitUs = static_cast<int64_t>(seconds * 1e6);
    state = kRecording;
    framesTaken = 0;
    framesUnclean = 0;
    writeError.clear();

    BeginHeadless();
    if (OpenHeadlessCamera(&error) != NO_ERROR) {
        EndHeadless();
        file.Remove();
        return RecordFail(error);
    }
    StartHeadlessCapture(RecordFrame);
    const auto start = Clock::now();
    int exitCode = 0;
    for (;;) {
        WaitHeadless(250);
        if (HeadlessEndingSignal() != 0 || state.load() != kRecording || !HeadlessFailure().empty())
            break;
        if (file.Frames() == 0 && Clock::now() - start > kFirstFrameLimit) {
            char text[120];
            std::snprintf(text, sizeof text,
                          "no cleanly decoded frame within %lld s (%llu taken, %llu rejected or "
                          "damaged)",
                          static_cast<long long>(kFirstFrameLimit.count()),
                          static_cast<unsigned long long>(framesTaken.load()),
                          static_cast<unsigned long long>(framesUnclean.load()));
            RecordFail(text);
            exitCode = 1;
            break;
        }
    }
    // The frame being written completes; then the program's order.
    const APIRET closeRc = StopHeadlessCapture(kConsumerEndMs);
    EndHeadless();
    if (std::string failure = HeadlessFailure(); !failure.empty()) {
        RecordFail(failure);
        exitCode = 1;
    }
    if (closeRc != NO_ERROR) exitCode = RecordFail(CloseFailureText(closeRc));
    if (state.load() == kWriteFailed)
        exitCode = RecordFail(writeError + "; the file ends with its last whole frame");
    if (file.Frames() == 0) {
        file.Remove();
        if (exitCode == 0 && HeadlessEndingSignal() == 0)
            exitCode = RecordFail("no frame recorded");
    } else if (!file.Finish(&error)) {
        exitCode = RecordFail(error + "; the file ends with its last whole frame");
    } else {
        std::printf("%llu frames (%.2f s) recorded to %s\n",
                    static_cast<unsigned long long>(file.Frames()),
                    file.DurationMicroseconds() / 1e6, path.c_str());
    }
    if (int sig = HeadlessEndingSignal()) {
        RecordFail(std::string("ended by ") + platform::SignalName(sig));
        exitCode = 128 + sig;
    }
    video = nullptr;
    std::fflush(stdout);
    return exitCode;
}

GLIMPY_END
