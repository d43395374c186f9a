#include "platform/ending_signals.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/rexx.h"

namespace platform {

namespace {

std::atomic<EndingAction> endingAction{nullptr};
std::atomic<int> firstSignal{0};
std::atomic<pid_t> watcherTid{0};
std::atomic<bool> endingAtOnce{false};

// Programs the process starts get the signals as the process got them.
void UnblockInChild() {
    sigset_t set = EndingSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void* SignalWatcher(void*) {
    watcherTid = static_cast<pid_t>(syscall(SYS_gettid));
    sigset_t set = EndingSignalSet();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        int none = 0;
        if (firstSignal.compare_exchange_strong(none, sig)) {
            if (EndingAction action = endingAction.load()) action(sig);
            continue;
        }
        EndAtOnce(sig);
    }
    return nullptr;
}

}  // namespace

sigset_t EndingSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void ForwardEndingSignal(int sig) {
    if (endingAtOnce.load()) {
        // The ending at once, past any driver's handler: the default.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    const int saved = errno;
    const pid_t watcher = watcherTid.load();
    if (watcher != 0) syscall(SYS_tgkill, getpid(), watcher, sig);
    errno = saved;
}

// The interpreter's handler, installed while a script runs, needs a
// script's thread: the signal's default stands in for it.
void EndAtOnce(int sig) {
    endingAtOnce = true;
    if (ScriptRunning()) signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void TakeEndingSignals(EndingAction action) {
    endingAction = action;
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t set = EndingSignalSet();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        pthread_atfork(nullptr, nullptr, UnblockInChild);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t watcher;
        if (pthread_create(&watcher, &attr, SignalWatcher, nullptr) == 0) {
            pthread_setname_np(watcher, "signals");
            while (watcherTid.load() == 0) sched_yield();
        }
        pthread_attr_destroy(&attr);
        // A thread the program did not start (one a library started before
        // main) has the signals unblocked: there they are handed on to the
        // watcher, never left to their default.
        struct sigaction sa {};
        sa.sa_handler = ForwardEndingSignal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    });
}

int FirstEndingSignal() {
    return firstSignal.load();
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "a signal";
    }
}

}  // namespace platform
