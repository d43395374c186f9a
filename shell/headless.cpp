#include "shell/headless.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/camera/camera_profile.h"
#include "platform/control_program.h"
#include "platform/ending_signals.h"
#include "platform/pm_window.h"
#include "platform/rexx.h"
#include "report/error_reporting.h"
#include "shell/startup.h"

GLIMPY_BEGIN

namespace {

HEV wakeSem = 0;
TID obtainId = 0;
TID consumerId = 0;
bool started = false;
// Set before the consumer starts.
FrameVisitorWith visitor = nullptr;
void* visitorContext = nullptr;
std::atomic<bool> consumerStop{false};
std::atomic<bool> consumerEnded{false};

// What the boxes would have shown.
std::mutex boxMutex;
std::string failureText;
std::string answerText;

void WakeOnSignal(int) {
    DosPostEventSem(wakeSem);
}

// The first failure is the one that counts; the tool is woken to act on it.
void NoteWorkerFailure(const std::string& text) {
    std::lock_guard<std::mutex> lock(boxMutex);
    if (failureText.empty()) failureText = text;
    DosPostEventSem(wakeSem);
}

ULONG AnswerBox(const std::string& text, const std::string&, ULONG style) {
    if (style & MB_ERROR) {
        NoteWorkerFailure(text);
        return MBID_CANCEL;
    }
    std::lock_guard<std::mutex> lock(boxMutex);
    answerText = text;
    return MBID_OK;
}

// The Supply Thread's course with the tool's visitor in place of its
// window work. Its own failure is said as its box would say it, and the
// thread then ends by returning: nothing of the layer is called after the
// end is marked, so that a suspension finds the thread ended, not parked.
void HeadlessConsumer(ULONG) {
    HAB hab = StartWorker();
    APIRET failed = NO_ERROR;
    for (;;) {
        FrameSlot* slot = nullptr;
        APIRET rc = TakeFrame(&slot);
        // The post that ends the consumer: no frame behind it.
        if (consumerStop.load()) break;
        if (rc != NO_ERROR) {
            failed = rc;
            break;
        }
        visitor(visitorContext, slot);
        rc = ReleaseFrame();
        if (rc != NO_ERROR) {
            failed = rc;
            break;
        }
    }
    if (failed != NO_ERROR) {
        char what[244] = "";
        WinLoadString(hab, NULLHANDLE, kStrSupplyError, sizeof what, what);
        NoteWorkerFailure(ReturnCodeText(failed, what));
    }
    WinTerminate(hab);
    consumerEnded = true;
}

}  // namespace

void BeginHeadless() {
    {
        std::lock_guard<std::mutex> lock(boxMutex);
        failureText.clear();
        answerText.clear();
    }
    started = false;
    DosCreateEventSem(nullptr, &wakeSem, 0, 0);
    platform::TakeEndingSignals(WakeOnSignal);
    platform::SetMessageBoxHook(AnswerBox);
    platform::ResumeScripts();
}

bool EnterSnapshotDirectory(const std::string& dir, std::string* error) {
    std::string why = platform::WhyNoNewFiles(dir);
    if (why.empty() && chdir(dir.c_str()) != 0) why = std::strerror(errno);
    if (why.empty()) return true;
    *error = "cannot write into " + dir + ": " + why;
    return false;
}

std::string DirectoryByPath(const std::string& dir) {
    if (!dir.empty() && dir[0] == '/') return dir;
    char here[4096];
    if (!getcwd(here, sizeof here)) return dir;
    return std::string(here) + (dir == "." ? "" : "/" + dir);
}

bool ReenterSnapshotDirectory(const std::string& path, std::string* error) {
    if (chdir(path.c_str()) == 0) return true;
    *error = "cannot enter " + path + ": " + std::strerror(errno);
    return false;
}

APIRET OpenHeadlessCamera(std::string* failure) {
    // The driver picks a camera that serves this size.
    platform::SetCameraProfile(W, H, wMaxPacketSize);
    const APIRET rc = OpenCameraDevice();
    if (rc != NO_ERROR) {
        WinLoadString(NULLHANDLE, NULLHANDLE, kStrOpenError, 255, MessageTextBuffer);
        *failure = ReturnCodeText(rc, MessageTextBuffer);
    }
    return rc;
}

void StartHeadlessCapture(FrameVisitor visit) {
    // The plain visitor travels as the context of one that calls it.
    StartHeadlessCapture(
        [](void* plain, const FrameSlot* slot) { reinterpret_cast<FrameVisitor>(plain)(slot); },
        reinterpret_cast<void*>(visit));
}

void StartHeadlessCapture(FrameVisitorWith visit, void* context) {
    {
        std::lock_guard<std::mutex> lock(boxMutex);
        failureText.clear();
    }
    visitor = visit;
    visitorContext = context;
    consumerStop = false;
    consumerEnded = false;
    StartCapture(HeadlessConsumer, &obtainId, &consumerId);
    started = true;
}

void WakeHeadless() {
    DosPostEventSem(wakeSem);
}

bool WaitHeadless(ULONG ms) {
    APIRET rc = DosWaitEventSem(wakeSem, ms);
    ULONG posts = 0;
    DosResetEventSem(wakeSem, &posts);
    return rc == NO_ERROR;
}

int HeadlessEndingSignal() {
    return platform::FirstEndingSignal();
}

std::string HeadlessFailure() {
    std::lock_guard<std::mutex> lock(boxMutex);
    return failureText;
}

std::string TakeHeadlessAnswer() {
    std::lock_guard<std::mutex> lock(boxMutex);
    std::string answer;
    answer.swap(answerText);
    return answer;
}

bool HaltHeadlessScript(bool (*finished)()) {
    platform::HaltScripts();
    // A halted script ends at its next clause, the process group of a
    // command it waits for (or left running) at SIGTERM; one that traps the
    // halt or a command that ignores SIGTERM gets the rest of the grace,
    // then the group SIGKILL.
    auto over = [finished] { return finished() && platform::ScriptCommandsEnded(); };
    for (int round = 0; round < 2; ++round) {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kScriptGraceMs / 2);
        while (!over() && std::chrono::steady_clock::now() < end) WaitHeadless(20);
        if (over()) return true;
        platform::HaltScripts();
    }
    return finished();
}

APIRET StopHeadlessCapture(ULONG consumerWaitMs) {
    if (!started) return NO_ERROR;
    if (consumerWaitMs != 0) {
        consumerStop = true;
        (void)DosPostEventSem(Ring.FrameReadySem);
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(consumerWaitMs);
        while (!consumerEnded.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    started = false;
    const APIRET closeRc = StopCapture(consumerId, obtainId);
    // The program's order kept, the suspended workers are ended for real:
    // a capture started again later finds nothing of this one left.
    if (consumerWaitMs != 0) {
        (void)platform::EndSuspendedThread(consumerId, kWorkerEndMs);
        (void)platform::EndSuspendedThread(obtainId, kWorkerEndMs);
    }
    return closeRc;
}

APIRET EndHeadless() {
    const APIRET closeRc = StopHeadlessCapture(0);
    // Nothing a script started outlives the tool.
    platform::EndScriptCommands(kScriptGraceMs);
    platform::SetMessageBoxHook(nullptr);
    platform::TakeEndingSignals(nullptr);
    DosCloseEventSem(wakeSem);
    wakeSem = 0;
    return closeRc;
}

std::string CloseFailureText(APIRET rc) {
    return ReturnCodeText(rc, "camera device close error!");
}

GLIMPY_END
