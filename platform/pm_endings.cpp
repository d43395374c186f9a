// How the process is ended from outside: SIGINT, SIGTERM and SIGHUP (Ctrl+C,
// a kill, a closed terminal) and a lost display connection all become
// WM_QUIT in the main message queue, so that the program leaves through its
// own shutdown and the camera is stopped and closed. A second signal ends
// the process at once.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/ending_signals.h"
#include "platform/pm_state.h"
#include "platform/program_lines.h"

namespace platform::pm {

namespace {

// The first ending signal, on the signals' own thread.
void QuitOnSignal(int) {
    PostQuitToMainQueue();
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
    platform::Say("the display connection is lost");
    siglongjmp(eventLoopExit, 1);
}

}  // namespace

sigjmp_buf eventLoopExit;
bool inEventLoop = false;

// Handlers that a library installs later (the REXX interpreter installs
// its own) never run: the signals are blocked in every thread and taken by
// a thread of their own.
void InstallEndingSignals() {
    TakeEndingSignals(QuitOnSignal);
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
