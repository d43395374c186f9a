#include "shell/headless.h"

#include <chrono>
#include <mutex>

#include "platform/camera/camera_profile.h"
#include "platform/ending_signals.h"
#include "platform/pm_window.h"
#include "platform/rexx.h"
#include "shell/startup.h"

GLIMPY_BEGIN

namespace {

HEV wakeSem = 0;
TID obtainId = 0;
TID consumerId = 0;
bool started = false;

// What the boxes would have shown.
std::mutex boxMutex;
std::string failureText;
std::string answerText;

void WakeOnSignal(int) { DosPostEventSem(wakeSem); }

ULONG AnswerBox(const std::string& text, const std::string&, ULONG style) {
    std::lock_guard<std::mutex> lock(boxMutex);
    if (style & MB_ERROR) {
        if (failureText.empty()) failureText = text;
        DosPostEventSem(wakeSem);
        return MBID_CANCEL;
    }
    answerText = text;
    return MBID_OK;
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

APIRET OpenHeadlessCamera() {
    // The driver picks a camera that serves this size.
    platform::SetCameraProfile(W, H, wMaxPacketSize);
    return OpenCameraDevice();
}

void StartHeadlessCapture(PFNTHREAD consumer) {
    StartCapture(consumer, &obtainId, &consumerId);
    started = true;
}

void WakeHeadless() { DosPostEventSem(wakeSem); }

bool WaitHeadless(ULONG ms) {
    APIRET rc = DosWaitEventSem(wakeSem, ms);
    ULONG posts = 0;
    DosResetEventSem(wakeSem, &posts);
    return rc == NO_ERROR;
}

int HeadlessEndingSignal() { return platform::FirstEndingSignal(); }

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
    // A halted script ends at its next clause, a command it waits for at
    // SIGTERM; one that traps the halt or a command that ignores SIGTERM
    // gets the rest of the grace, then the command SIGKILL.
    for (int round = 0; round < 2; ++round) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kScriptGraceMs / 2);
        while (!finished() && std::chrono::steady_clock::now() < end) WaitHeadless(20);
        if (finished()) return true;
        platform::HaltScripts();
    }
    return finished();
}

APIRET EndHeadless() {
    APIRET closeRc = started ? StopCapture(consumerId, obtainId) : NO_ERROR;
    started = false;
    platform::SetMessageBoxHook(nullptr);
    platform::TakeEndingSignals(nullptr);
    DosCloseEventSem(wakeSem);
    wakeSem = 0;
    return closeRc;
}

GLIMPY_END
