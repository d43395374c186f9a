// glimpy-tool snap: snapshots through the program's own capture path,
// without the window. The camera is opened, the Obtain Thread negotiates and
// streams, a consumer takes frames from the ring through the Supply Thread's
// frame check and decoder, and the first frame that decodes cleanly after
// the skipped ones goes through the snapshot steps exactly as in the
// program; with --every, one more every S seconds while the stream runs on.
// Then the capture is stopped in the program's order, also on SIGINT,
// SIGTERM and SIGHUP (shell/headless.h). Message boxes are not shown: a
// worker's failure and the script's answer are printed. With --set, the
// camera's controls are checked before the stream starts and set once it
// runs, and the frames skipped are counted from then.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture/driver_interface.h"
#include "capture/frame_ring.h"
#include "platform/camera/frame_report.h"
#include "platform/camera_controls.h"
#include "platform/control_program.h"
#include "platform/control_settings.h"
#include "platform/ending_signals.h"
#include "platform/pm_window.h"
#include "platform/program_lines.h"
#include "report/error_reporting.h"
#include "resources/resources.h"
#include "shell/headless.h"
#include "shell/supply_thread.h"
#include "snapshot/script_hook.h"
#include "snapshot/take_snapshot.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"

GLIMPY_BEGIN

namespace {

constexpr char kUsage[] =
    "usage: glimpy-tool snap --profile WxH [--skip N] [--timeout S] [--dir DIR] [--no-script] "
    "[--every S [--count N]] [--set NAME=VALUE]...";
constexpr uint32_t kDefaultSkip = 5;
constexpr double kDefaultTimeout = 10;

struct SnapOptions {
    uint32_t skip = kDefaultSkip;
    double timeoutSeconds = kDefaultTimeout;
    std::string dir = ".";
    bool script = true;
    double everySeconds = 0;             // 0: one snapshot
    uint32_t count = 0;                  // with --every: 0 for no end but a signal
    platform::ControlSettings controls;  // --set
};

// Who owns a snapshot: the main thread asks for one (waiting), the consumer
// claims it when its frame is ready (writing, then the script) and says
// when it is done; the main thread gives up on it only while nobody has
// claimed it.
enum SnapState : int { kIdle, kWaiting, kWriting, kScript, kDone, kGivenUp };

std::atomic<int> snapState{kIdle};
uint32_t framesToSkip = 0;
bool runScript = true;
std::atomic<uint32_t> framesTaken{0};
std::atomic<uint32_t> framesUnclean{0};
// What the consumer's snapshot wrote, published by the state's change.
SnapshotFiles filesWritten{};

// Each frame the consumer takes: a snapshot on the first clean frame after
// the skipped ones whenever one is asked for. Frames nobody waits for are
// passed on undecoded.
void SnapFrame(const FrameSlot* slot) {
    uint32_t taken = ++framesTaken;
    if (taken == 1) WakeHeadless();  // the stream runs: the controls can be set
    if (snapState.load() != kWaiting) return;
    bool clean = CheckAndDecodeCleanly(slot);
    if (!clean) ++framesUnclean;
    int expected = kWaiting;
    if (clean && taken > framesToSkip && snapState.compare_exchange_strong(expected, kWriting)) {
        filesWritten = WriteSnapshotFiles();
        if (runScript) {
            snapState = kScript;
            WakeHeadless();
            RunSnapshotScript();
        }
        snapState = kDone;
        WakeHeadless();
    }
}

bool ParseSeconds(const std::string& v, double* seconds) {
    char* end = nullptr;
    double s = std::strtod(v.c_str(), &end);
    if (v.empty() || *end || !std::isfinite(s) || s <= 0 || s > 86400) return false;
    *seconds = s;
    return true;
}

bool ParseWhole(const std::string& v, unsigned long limit, unsigned long* n) {
    char* end = nullptr;
    errno = 0;
    *n = std::strtoul(v.c_str(), &end, 10);
    return !v.empty() && v[0] != '-' && !*end && !errno && *n <= limit;
}

bool ParseOptions(const ToolArgs& args, SnapOptions* o, std::string* error) {
    bool counted = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        unsigned long n = 0;
        if (a == "--no-script") {
            o->script = false;
        } else if (a == "--skip" && hasValue) {
            if (!ParseWhole(args[++i], 100000, &n)) {
                *error = "--skip needs a frame count from 0 to 100000";
                return false;
            }
            o->skip = static_cast<uint32_t>(n);
        } else if (a == "--timeout" && hasValue) {
            if (!ParseSeconds(args[++i], &o->timeoutSeconds)) {
                *error = "--timeout needs a number of seconds above 0 and at most 86400";
                return false;
            }
        } else if (a == "--every" && hasValue) {
            if (!ParseSeconds(args[++i], &o->everySeconds)) {
                *error = "--every needs a number of seconds above 0 and at most 86400";
                return false;
            }
        } else if (a == "--count" && hasValue) {
            if (!ParseWhole(args[++i], 1000000, &n) || n == 0) {
                *error = "--count needs a number of snapshots from 1 to 1000000";
                return false;
            }
            o->count = static_cast<uint32_t>(n);
            counted = true;
        } else if (a == "--set" && hasValue) {
            if (!platform::ParseControlSetting(args[++i], &o->controls, error)) {
                *error = "--set " + *error;
                return false;
            }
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
    if (counted && o->everySeconds == 0) {
        *error = "--count goes with --every";
        return false;
    }
    return true;
}

int SnapFail(const std::string& message) {
    platform::SayLine("glimpy-tool", "snap: " + message);
    return 1;
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}

ULONG MillisecondsUntil(std::chrono::steady_clock::time_point t) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<ULONG>(left.count());
}

bool SnapshotDone() {
    return snapState.load() == kDone;
}

// How one snapshot ended.
enum class Outcome { kTaken, kFailed, kEnded };

struct SnapRun {
    const SnapOptions& options;
    std::string prefix;  // DIR/ as the files are named on standard output
    int exitCode = 0;
    uint32_t taken = 0;  // snapshots taken
    bool scriptHalted = false;

    // The files this process wrote, one line each; the writers have said
    // why one was not.
    void ReportFiles() {
        for (int i = 0; i < kSnapshotFileCount; ++i) {
            const SnapshotFile file = SnapshotFileOf(filesWritten, i);
            if (file.written)
                std::printf("wrote %s%s (%u bytes)\n", prefix.c_str(), file.name, file.bytes);
            else
                exitCode = 1;
        }
    }

    // One snapshot asked for (the state is kWaiting) and waited for: the
    // clean frame within the
    // timeout, the files, the script within the timeout. A signal or a
    // worker's failure ends the wait.
    Outcome TakeOne() {
        using Clock = std::chrono::steady_clock;
        const auto limit = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(options.timeoutSeconds));
        const auto frameDeadline = Clock::now() + limit;
        auto scriptDeadline = Clock::time_point::max();
        for (;;) {
            int state = snapState.load();
            if (state == kDone) {
                ReportFiles();
                if (std::string answer = TakeHeadlessAnswer(); !answer.empty())
                    std::printf("%s\n", answer.c_str());
                std::fflush(stdout);
                return Outcome::kTaken;
            }
            if (HeadlessEndingSignal() != 0) {
                int waiting = kWaiting;
                if (snapState.compare_exchange_strong(waiting, kGivenUp)) return Outcome::kEnded;
                // Under way: the files complete, the script halted.
                scriptHalted = snapState.load() == kScript;
                HaltHeadlessScript(SnapshotDone);
                if (SnapshotDone()) ReportFiles();
                TakeHeadlessAnswer();  // dropped
                return Outcome::kEnded;
            }
            if (state == kWaiting &&
                (!HeadlessFailure().empty() || Clock::now() >= frameDeadline)) {
                int waiting = kWaiting;
                if (snapState.compare_exchange_strong(waiting, kGivenUp)) {
                    if (HeadlessFailure().empty()) {
                        // Frames the camera's driver handed on as damaged
                        // never reach the ring: the driver counts them, and
                        // says why frames keep being refused.
                        const platform::FrameReport report = platform::CurrentFrameReport();
                        char text[160];
                        std::snprintf(
                            text, sizeof text,
                            "no cleanly decoded frame within %g s (%u frames taken, %llu rejected "
                            "or damaged, %u to skip)",
                            options.timeoutSeconds, framesTaken.load(),
                            static_cast<unsigned long long>(framesUnclean.load() + report.damaged),
                            framesToSkip);
                        SnapFail(text + (report.refusal.empty() ? "" : ": " + report.refusal));
                    }
                    return Outcome::kFailed;
                }
                continue;
            }
            if (state == kScript && scriptDeadline == Clock::time_point::max())
                scriptDeadline = Clock::now() + limit;
            if (state == kScript && Clock::now() >= scriptDeadline) {
                bool stopped = HaltHeadlessScript(SnapshotDone);
                ReportFiles();
                TakeHeadlessAnswer();  // dropped
                SnapFail("glimpy.cmd did not end within " + Seconds(options.timeoutSeconds) +
                         (stopped ? ": halted, its answer dropped" : ", nor when it was halted"));
                return Outcome::kFailed;
            }
            const auto until = state == kWaiting  ? frameDeadline
                               : state == kScript ? scriptDeadline
                                                  : Clock::time_point::max();
            WaitHeadless(until == Clock::time_point::max() ? SEM_INDEFINITE_WAIT
                                                           : MillisecondsUntil(until) + 1);
        }
    }

    // The snapshots, one or one every S seconds; the time of the next
    // counts from the start of the one before.
    void Run() {
        using Clock = std::chrono::steady_clock;
        const auto every = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(options.everySeconds));
        for (;;) {
            const auto start = Clock::now();
            Outcome outcome = TakeOne();
            if (outcome != Outcome::kTaken) {
                if (outcome == Outcome::kFailed) exitCode = 1;
                return;
            }
            ++taken;
            if (options.everySeconds == 0 || (options.count != 0 && taken >= options.count)) return;
            // A worker that fails once the snapshots are all taken (the
            // stream ending as the capture stops) is said but fails nothing;
            // one that fails before the last is due ends the run with 1.
            if (!HeadlessFailure().empty()) {
                exitCode = 1;
                return;
            }
            snapState = kIdle;
            const auto next = start + every;
            while (Clock::now() < next && HeadlessEndingSignal() == 0 && HeadlessFailure().empty())
                WaitHeadless(MillisecondsUntil(next) + 1);
            if (!HeadlessFailure().empty()) exitCode = 1;
            if (HeadlessEndingSignal() != 0 || !HeadlessFailure().empty()) return;
            snapState = kWaiting;
        }
    }
};

// With --set: waits until the stream runs (its first frame taken), sets the
// camera's controls and then asks for the snapshot, its frames to skip
// counted from there. False when the stream never ran or a setting was
// refused, with the line said and the exit code in the run.
bool SetControlsOnceStreaming(const SnapOptions& options, SnapRun* run) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options.timeoutSeconds));
    while (framesTaken.load() == 0) {
        if (HeadlessEndingSignal() != 0) return false;
        if (!HeadlessFailure().empty() || Clock::now() >= deadline) {
            if (HeadlessFailure().empty())
                SnapFail("no frame within " + Seconds(options.timeoutSeconds) +
                         ": the controls are not set");
            run->exitCode = 1;
            return false;
        }
        WaitHeadless(MillisecondsUntil(deadline) + 1);
    }
    const platform::ControlsResult r =
        platform::SetCameraControls(platform::CameraControlsOf(CameraHandle), options.controls);
    if (r.outcome != platform::ControlsOutcome::kSet) {
        SnapFail(r.line);
        run->exitCode = r.outcome == platform::ControlsOutcome::kRefused ? 1 : 2;
        return false;
    }
    platform::SayLine("glimpy-tool", "snap: set " + r.line);
    framesToSkip = framesTaken.load() + options.skip;
    snapState = kWaiting;
    return true;
}

}  // namespace

uint32_t SnapFramesTaken() {
    return framesTaken.load();
}

int ToolSnap(const ToolArgs& args) {
    SnapOptions options;
    std::string error;
    if (!ParseOptions(args, &options, &error)) return ToolFail(2, error + "; " + kUsage);
    // A folder that takes no file fails before the camera is opened, in one
    // line.
    if (!EnterSnapshotDirectory(options.dir, &error)) return SnapFail(error);
    SnapRun run{options,
                options.dir == "." ? "" : options.dir + (options.dir.back() == '/' ? "" : "/")};

    AttachResources();
    WinLoadString(NULLHANDLE, NULLHANDLE, kStrCameraName, 255, CaptionBuffer);
    framesToSkip = options.skip;
    runScript = options.script;
    snapState = kIdle;
    framesTaken = 0;
    framesUnclean = 0;

    BeginHeadless();
    if (OpenHeadlessCamera(&error) != NO_ERROR) {
        EndHeadless();
        return SnapFail(error);
    }
    // Settings the camera cannot take fail before its stream starts.
    if (!options.controls.empty()) {
        const platform::ControlsResult check = platform::CheckCameraControls(
            platform::CameraControlsOf(CameraHandle), options.controls);
        if (check.outcome != platform::ControlsOutcome::kSet) {
            EndHeadless();
            SnapFail(check.line);
            return check.outcome == platform::ControlsOutcome::kRefused ? 1 : 2;
        }
    }
    // The first snapshot is asked for before the first frame can come, so
    // that the frames it skips are counted from the stream's start.
    snapState = options.controls.empty() ? kWaiting : kIdle;
    StartHeadlessCapture(SnapFrame);
    if (options.controls.empty() || SetControlsOnceStreaming(options, &run)) run.Run();
    APIRET closeRc = EndHeadless();

    if (std::string failure = HeadlessFailure(); !failure.empty()) SnapFail(failure);
    if (closeRc != NO_ERROR) run.exitCode = SnapFail(CloseFailureText(closeRc));
    if (int sig = HeadlessEndingSignal()) {
        std::string line = std::string("ended by ") + platform::SignalName(sig);
        if (run.scriptHalted) line += " while glimpy.cmd ran, which was halted";
        SnapFail(line);
        run.exitCode = 128 + sig;
    }
    std::fflush(stdout);
    return run.exitCode;
}

GLIMPY_END
