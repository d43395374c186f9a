// How the process is ended from outside: SIGINT, SIGTERM and SIGHUP (Ctrl+C,
// a kill, a closed terminal) and a lost display connection all become
// WM_QUIT in the main message queue, so that the program leaves through its
// own shutdown and the camera is stopped and closed. A second signal ends
// the process at once.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/pm_state.h"
#include "platform/pm_window.h"
#include "platform/rexx.h"

namespace platform::pm {

namespace {

sigset_t EndingSignals() { return platform::EndingSignalSet(); }

// Programs the process starts get the signals as the process got them.
void UnblockInChild() {
    sigset_t set = EndingSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Takes the signals one by one. Handlers that a library installs later (the
// REXX interpreter installs its own) never run: the signals are blocked in
// every thread and only taken here.
void* SignalWatcher(void*) {
    sigset_t set = EndingSignals();
    bool first = true;
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (first) {
            first = false;
            PostQuitToMainQueue();
            continue;
        }
        platform::EndAtOnce(sig);
    }
    return nullptr;
}

// The toolkit ends the process with exit() when the display connection
// breaks (from inside the event processing of the message loop, after its
// wait, so nothing can look at the connection first). While the main thread
// is in the loop, that exit goes back into the loop as WM_QUIT, and the
// program ends through its own shutdown. Leaving exit() by a jump is outside
// what C promises; what exit() has done by then is run the main thread's
// thread_local destructors and the handlers registered after this one,
// neither of which the rest of the shutdown relies on.
void ExitIntoLoop() {
    if (!OnMainThread() || !inEventLoop) return;
    inEventLoop = false;
    S().displayLost = true;
    std::fprintf(stderr, "glimpy: the display connection is lost\n");
    siglongjmp(eventLoopExit, 1);
}

}  // namespace

sigjmp_buf eventLoopExit;
bool inEventLoop = false;

void InstallEndingSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t set = EndingSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        pthread_atfork(nullptr, nullptr, UnblockInChild);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t watcher;
        if (pthread_create(&watcher, &attr, SignalWatcher, nullptr) == 0)
            pthread_setname_np(watcher, "signals");
        pthread_attr_destroy(&attr);
    });
}

void ArmToolkitExit() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(ExitIntoLoop); });
}

void PostQuitToMainQueue() {
    std::shared_ptr<Queue> main;
    {
        std::lock_guard<std::mutex> lock(S().m);
        for (auto& [hmq, q] : S().queues)
            if (q->main) main = q;
        if (!main) {
            S().quitPending = true;  // WinCreateMsgQueue posts it
            return;
        }
        main->messages.push_back(QMSG{0, WM_QUIT, 0, 0, 0, 0, 0, 0});
    }
    main->cv.notify_all();
    Wake();
}

}  // namespace platform::pm

namespace platform {

sigset_t EndingSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// A second signal during the shutdown: the process ends at once, as the
// signal itself would end it, through the handler a driver put there (the
// USB camera's gives the device back first), but never through the
// interpreter's, which needs a script's thread.
void EndAtOnce(int sig) {
    if (ScriptRunning()) signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace platform
