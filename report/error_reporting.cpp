#include "report/error_reporting.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/control_program.h"
#include "platform/pm_window.h"
#include "platform/program_lines.h"

GLIMPY_BEGIN

char MessageTextBuffer[255];
char CaptionBuffer[255];
HMQ MainMessageQueue = 0;

namespace {
// Both workers may fail at once; their reports are shown one after the
// other, each whole.
std::mutex reportMutex;
}  // namespace

void WriteReturnCodePrefix(ULONG rc) {
    static const char kDigits[] = "0123456789ABCDEF";
    MessageTextBuffer[10] = ' ';
    MessageTextBuffer[9] = ']';
    MessageTextBuffer[0] = '[';
    for (int p = 8; p >= 1; --p) {
        MessageTextBuffer[p] = kDigits[rc & 15];
        rc >>= 4;
    }
}

std::string ReturnCodeText(ULONG rc, const char* what) {
    char code[16];
    std::snprintf(code, sizeof code, "[%08X] ", unsigned(rc));
    return code + std::string(what);
}

void NoteFailure(const char* subject, const std::string& detail) {
    platform::Say(std::string(subject) + ": " + detail);
}

void NoteFileFailure(const char* file, const char* what, APIRET rc) {
    NoteFailure(file, std::string(what) + ": " + platform::FailureReason(rc));
}

void ReportWorkerFailure(HAB hab, ULONG rc, ULONG stringId) {
    {
        // Waiting for the other report is a blocking call like any other: a
        // shutdown meanwhile suspends this thread at once, not after a grace,
        // and a thread suspended while it waits never takes the lock.
        while (!reportMutex.try_lock()) {
            platform::BlockingScope waiting;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> lock(reportMutex, std::adopt_lock);
        WriteReturnCodePrefix(rc);
        WinLoadString(hab, NULLHANDLE, stringId, 244, MessageTextBuffer + 11);
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, MessageTextBuffer, CaptionBuffer, 0, kErrorBox);
    }
    WinPostQueueMsg(MainMessageQueue, WM_QUIT, 0, 0);
    WinTerminate(hab);
    DosExit(EXIT_THREAD, 0);
}

HAB StartWorker() {
    HAB hab = WinInitialize(0);
    if (hab == NULLHANDLE) DosExit(EXIT_THREAD, 0);
    if (WinCreateMsgQueue(hab, 0) == NULLHANDLE) {
        WinTerminate(hab);
        DosExit(EXIT_THREAD, 0);
    }
    return hab;
}

GLIMPY_END
