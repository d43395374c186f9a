#include "platform/regina_bridge.h"

#define INCL_REXXSAA
#include <pthread.h>
#include <rexxsaa.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

extern char** environ;

namespace platform::regina {

namespace {

// The scripts that run now, one per thread, so that a halt can reach each
// on its own thread: the interpreter keeps its halt mark in the state of the
// thread that runs the script, and only that thread can set it.
struct ScriptSlot {
    bool used = false;
    pthread_t thread{};
    pid_t child = 0;  // the command it waits for (the leader of its group), 0 when none
    int halts = 0;    // how often a halt was asked since the script began
};
constexpr int kMaxScripts = 8;
ScriptSlot slots[kMaxScripts];
std::mutex& slotMutex = *new std::mutex;
bool halting = false;  // under slotMutex
// The process groups of commands whose shell has ended while others of the
// group ran on (a command started in the background, or one that outlived
// a halted shell), so that an ending reaches them too. Under slotMutex.
constexpr int kMaxLeftovers = 32;
pid_t leftovers[kMaxLeftovers];

bool GroupAlive(pid_t group) {
    return kill(-group, 0) == 0 || errno == EPERM;
}

// Keeps a group that outlives its shell; the oldest gives way when full.
void KeepLeftover(pid_t group) {
    for (pid_t& g : leftovers)
        if (g != 0 && !GroupAlive(g)) g = 0;
    for (pid_t& g : leftovers) {
        if (g == 0) {
            g = group;
            return;
        }
    }
    std::memmove(leftovers, leftovers + 1, sizeof leftovers - sizeof leftovers[0]);
    leftovers[kMaxLeftovers - 1] = group;
}

// Every group a script's commands run in now or left running: the live
// commands' (their shells not yet reaped, so the numbers are theirs) and
// the leftovers still alive. Under slotMutex.
void SignalGroups(int sig) {
    for (ScriptSlot& slot : slots)
        if (slot.used && slot.child > 0) kill(-slot.child, sig);
    for (pid_t& g : leftovers) {
        if (g == 0) continue;
        if (!GroupAlive(g))
            g = 0;
        else
            kill(-g, sig);
    }
}
thread_local ScriptSlot* mySlot = nullptr;
// While set, the interpreter's own lines on standard error (its trace and
// error messages) are dropped: they would only say that a script was
// halted, which the caller says in its own words.
thread_local bool quiet = false;

// A real-time signal nothing else here uses, sent to one thread at a time.
int HaltSignal() {
    return SIGRTMIN + 4;
}

// On the script's own thread: the interpreter's halt request, which it
// takes at the next clause. Setting a mark is all it does, as the
// interpreter's own handler of SIGINT does.
void OnHaltSignal(int) {
    int saved = errno;
    RexxSetHalt(getpid(), 0);
    errno = saved;
}

void InstallHaltSignal() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = OnHaltSignal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(HaltSignal(), &sa, nullptr);
    });
}

void MaskHaltSignal(int how) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, HaltSignal());
    pthread_sigmask(how, &set, nullptr);
}

// The interpreter's lines on standard error pass through here; those of a
// halted script are dropped.
LONG APIENTRY ScriptOutput(LONG function, LONG subfunction, PEXIT) {
    if (function != RXSIO || subfunction != RXSIOTRC) return RXEXIT_NOT_HANDLED;
    std::lock_guard<std::mutex> lock(slotMutex);
    return quiet || (mySlot && mySlot->halts > 0) ? RXEXIT_HANDLED : RXEXIT_NOT_HANDLED;
}
constexpr const char* kOutputExit = "GLIMPY_OUTPUT";

// Runs one command of the script through the shell, in a process group of
// its own, so that a halt or an ending reaches whatever the command starts.
// The command starts with no signal blocked and the ending signals at their
// defaults, whatever this process does with them, so that Ctrl+C and kill
// reach it as usual. A halt of the script ends the command too.
APIRET APIENTRY ShellCommand(PRXSTRING command, PUSHORT flags, PRXSTRING returned) {
    std::string text(command && command->strptr ? command->strptr : "",
                     command ? command->strlength : 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    char shell[] = "sh", dashC[] = "-c";
    char* argv[] = {shell, dashC, text.data(), nullptr};
    pid_t pid = 0;
    int rc = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ) == 0) {
        bool halted = false;
        if (mySlot) {
            std::lock_guard<std::mutex> lock(slotMutex);
            mySlot->child = pid;
            halted = mySlot->halts > 0;
        }
        if (halted) kill(-pid, SIGTERM);
        // Known ended before it is reaped, so that a halt never signals a
        // process id the system has given to another process.
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        int status = 0;
        {
            // Reaped under the lock, so that a halt signals the group only
            // while its number is still the shell's.
            std::lock_guard<std::mutex> lock(slotMutex);
            if (mySlot) mySlot->child = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (GroupAlive(pid)) KeepLeftover(pid);
        }
        rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawnattr_destroy(&attr);
    *flags = rc < 0 ? RXSUBCOM_FAILURE : rc > 0 ? RXSUBCOM_ERROR : RXSUBCOM_OK;
    if (returned && returned->strptr) {
        // Regina hands over a buffer of RXAUTOBUFLEN bytes for the code.
        int n = std::snprintf(returned->strptr, RXAUTOBUFLEN, "%d", rc);
        returned->strlength = static_cast<ULONG>(n);
    }
    return 0;
}

// Regina keeps command environments and exits per thread: each thread that
// runs a script registers the shell's and the output exit once, which also
// makes the thread's interpreter state before any halt can reach it.
// (Regina's own SYSTEM environment only serves the first script of a
// process.)
void RegisterHandlers() {
    thread_local bool registered = false;
    if (registered) return;
    APIRET r = RexxRegisterSubcomExe(const_cast<char*>(kCommandEnvironment), ShellCommand, nullptr);
    APIRET x = RexxRegisterExitExe(const_cast<char*>(kOutputExit),
                                   reinterpret_cast<RexxExitHandler*>(ScriptOutput), nullptr);
    registered = (r == RXSUBCOM_OK || r == RXSUBCOM_DUP) && (x == RXEXIT_OK || x == RXEXIT_DUP);
}

// A halt that came after the script's last clause is still marked in this
// thread's interpreter state and would stop the next script at its first:
// a program of one clause takes it.
void TakeLeftoverHalt() {
    char source[] = "nop";
    RXSTRING instore[2] = {{3, source}, {0, nullptr}};
    RXSTRING result{0, nullptr};
    RXSYSEXIT exits[2] = {{const_cast<char*>(kOutputExit), RXSIO}, {nullptr, RXENDLST}};
    SHORT rc = 0;
    quiet = true;
    RexxStart(0, nullptr, "halt", instore, const_cast<char*>(kCommandEnvironment), RXCOMMAND, exits,
              &rc, &result);
    quiet = false;
    if (result.strptr) RexxFreeMemory(result.strptr);
    if (instore[1].strptr) RexxFreeMemory(instore[1].strptr);
}

}  // namespace

long RunScript(long argc, const unsigned long* argLengths, char** argPointers,
               const char* programName, const char* envName, long callType, short* returnCode,
               unsigned long* resultLength, char** resultPointer) {
    RXSTRING args[8];
    if (argc < 0 || argc > 8) return -1;
    for (long i = 0; i < argc; ++i) {
        args[i].strlength = argLengths[i];
        args[i].strptr = argPointers[i];
    }
    RXSTRING result;
    result.strlength = *resultLength;
    result.strptr = *resultPointer;
    SHORT rc = 0;
    RegisterHandlers();
    InstallHaltSignal();
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        if (halting) return kHalted;
        for (ScriptSlot& slot : slots) {
            if (!slot.used) {
                slot = ScriptSlot{true, pthread_self(), 0, 0};
                mySlot = &slot;
                break;
            }
        }
    }
    RXSYSEXIT exits[2] = {{const_cast<char*>(kOutputExit), RXSIO}, {nullptr, RXENDLST}};
    MaskHaltSignal(SIG_UNBLOCK);
    long r = RexxStart(argc, args, programName, nullptr, envName, callType, exits, &rc, &result);
    MaskHaltSignal(SIG_BLOCK);
    // A halt sent but not yet taken is dropped with the script.
    sigset_t pending;
    sigemptyset(&pending);
    sigaddset(&pending, HaltSignal());
    const timespec now{0, 0};
    while (sigtimedwait(&pending, nullptr, &now) > 0) {
    }
    bool halted = false;
    if (mySlot) {
        std::lock_guard<std::mutex> lock(slotMutex);
        halted = mySlot->halts > 0;
        *mySlot = ScriptSlot{};
        mySlot = nullptr;
    }
    if (halted && r != kHalted) TakeLeftoverHalt();
    *returnCode = rc;
    *resultLength = result.strlength;
    *resultPointer = result.strptr;
    return r;
}

unsigned long FreeResult(void* p) {
    return RexxFreeMemory(p);
}

void HaltScripts() {
    std::lock_guard<std::mutex> lock(slotMutex);
    const bool first = !halting;
    halting = true;
    for (ScriptSlot& slot : slots) {
        if (!slot.used) continue;
        if (slot.halts++ == 0) pthread_kill(slot.thread, HaltSignal());
        if (slot.child > 0) kill(-slot.child, slot.halts == 1 ? SIGTERM : SIGKILL);
    }
    for (pid_t& g : leftovers) {
        if (g == 0) continue;
        if (!GroupAlive(g))
            g = 0;
        else
            kill(-g, first ? SIGTERM : SIGKILL);
    }
}

bool CommandsEnded() {
    std::lock_guard<std::mutex> lock(slotMutex);
    for (ScriptSlot& slot : slots)
        if (slot.used && slot.child > 0) return false;
    for (pid_t& g : leftovers) {
        if (g != 0 && GroupAlive(g)) return false;
        g = 0;
    }
    return true;
}

void EndCommands(unsigned graceMs) {
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        SignalGroups(SIGTERM);
    }
    for (unsigned waited = 0; waited < graceMs && !CommandsEnded(); waited += 10) {
        const timespec tick{0, 10'000'000};
        nanosleep(&tick, nullptr);
    }
    std::lock_guard<std::mutex> lock(slotMutex);
    SignalGroups(SIGKILL);
}

void ResumeScripts() {
    std::lock_guard<std::mutex> lock(slotMutex);
    halting = false;
}

}  // namespace platform::regina
