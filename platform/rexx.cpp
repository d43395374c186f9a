#include "platform/rexx.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/control_program.h"
#include "platform/regina_bridge.h"

namespace {
std::mutex& ObserverMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::function<void(const platform::RexxCall&)>& Observer() {
    static auto* o = new std::function<void(const platform::RexxCall&)>;
    return *o;
}
std::atomic<APIRET> failNextFreeMem{0};
}  // namespace

namespace {
// The interpreter installs handlers of its own for SIGHUP, SIGINT and SIGTERM
// in every RexxStart and leaves them there; they reach for per-thread
// interpreter state that no other thread has, so a signal after a script
// would crash the process. The process's own dispositions come back as soon
// as the script has run. (In the window program the signals are blocked in
// every thread and taken by a thread of their own, so no handler runs.)
constexpr int kInterpreterSignals[3] = {SIGHUP, SIGINT, SIGTERM};
// Regina's code for a program it cannot find or read (error 3).
constexpr LONG kNotReadable = -3;

std::atomic<int> scriptsRunning{0};

struct SavedSignals {
    struct sigaction old[3];
    SavedSignals() {
        for (int i = 0; i < 3; ++i) sigaction(kInterpreterSignals[i], nullptr, &old[i]);
        ++scriptsRunning;
    }
    ~SavedSignals() {
        for (int i = 0; i < 3; ++i) sigaction(kInterpreterSignals[i], &old[i], nullptr);
        --scriptsRunning;
    }
};
}  // namespace

namespace platform {
void FailNextFreeMem(APIRET rc) {
    failNextFreeMem = rc;
}
bool ScriptRunning() {
    return scriptsRunning.load() > 0;
}
void HaltScripts() {
    regina::HaltScripts();
}
void ResumeScripts() {
    regina::ResumeScripts();
}
bool ScriptCommandsEnded() {
    return regina::CommandsEnded();
}
void EndScriptCommands(unsigned graceMs) {
    regina::EndCommands(graceMs);
}

void SetRexxStartObserver(std::function<void(const RexxCall&)> observer) {
    std::lock_guard<std::mutex> lock(ObserverMutex());
    Observer() = std::move(observer);
}
}  // namespace platform

LONG RexxStart(LONG argc, PRXSTRING argv, PSZ programName, PRXSTRING instore, PSZ envName,
               LONG callType, RXSYSEXIT* exits, SHORT* returnCode, PRXSTRING result) {
    platform::BlockingScope blocking;
    platform::RexxCall call{argc,
                            argc > 0 && argv ? argv[0].strlength : 0,
                            argc > 0 && argv ? argv[0].strptr == nullptr : true,
                            programName ? programName : "",
                            instore == nullptr,
                            envName == nullptr,
                            callType,
                            exits == nullptr,
                            result ? result->strlength : 0,
                            result ? result->strptr == nullptr : true,
                            0};
    LONG rc;
    if (argc < 0 || argc > 8 || (argc > 0 && !argv) || !programName || !result || !returnCode ||
        instore || exits) {
        rc = -1;  // only the file-script call without exits is supported
    } else {
        unsigned long lengths[8];
        char* pointers[8];
        for (LONG i = 0; i < argc; ++i) {
            lengths[i] = argv[i].strlength;
            pointers[i] = argv[i].strptr;
        }
        unsigned long resultLength = result->strlength;
        char* resultPointer = result->strptr;
        // A bare name is looked for in the current directory first, as the
        // system's interpreter does; Regina itself only searches its macro path.
        std::string program = programName;
        struct stat st;
        const bool there = stat(programName, &st) == 0;
        if (std::strchr(programName, '/') == nullptr && there) program = "./" + program;
        // Only a regular file is a script: Regina would run a directory as an
        // empty program and wait for a FIFO's writer. Such a name fails as a
        // program the interpreter cannot read.
        if (there && !S_ISREG(st.st_mode)) program.clear();
        // Without a name the script starts in the shell's command
        // environment. (Regina would name it after the file's extension,
        // "cmd", which nothing serves, and every command would fail.)
        const char* environment = envName ? envName : platform::regina::kCommandEnvironment;
        short code = 0;
        SavedSignals saved;
        rc = program.empty() ? kNotReadable
                             : static_cast<LONG>(platform::regina::RunScript(
                                   argc, lengths, pointers, program.c_str(), environment, callType,
                                   &code, &resultLength, &resultPointer));
        *returnCode = code;
        result->strlength = static_cast<ULONG>(resultLength);
        result->strptr = resultPointer;
    }
    call.rc = rc;
    {
        std::lock_guard<std::mutex> lock(ObserverMutex());
        if (Observer()) Observer()(call);
    }
    return rc;
}

APIRET DosFreeMem(PVOID p) {
    platform::ParkIfSuspended();
    if (!p) return ERROR_INVALID_PARAMETER;
    if (APIRET rc = failNextFreeMem.exchange(0)) return rc;
    return platform::regina::FreeResult(p) == 0 ? NO_ERROR : ERROR_INVALID_PARAMETER;
}
