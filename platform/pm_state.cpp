// The window layer's bookkeeping and the helpers shared by its files.
#include "platform/pm_state.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/pm_toolkit.h"

namespace platform::pm {

State& S() {
    static State* s = new State;  // never destroyed: worker threads may outlive main
    return *s;
}

thread_local HMQ threadQueue = 0;

pid_t Tid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}
// On Linux the main thread's id equals the process id, so nothing needs to be recorded at the
// start.
bool OnMainThread() {
    return Tid() == getpid();
}
bool GuiRunning() {
    return S().toolkit && !S().displayLost;
}

// Takes no lock, so the caller holds S().m. Frame and client handles both give the frame.
HWND FrameOf(HWND hwnd) {
    auto it = S().windows.find(hwnd);
    return it == S().windows.end() ? 0 : it->second.frameHwnd;
}

// Locks S().m itself, so it must not be called with the lock held.
PFNWP ProcOf(HWND hwnd) {
    std::lock_guard<std::mutex> lock(S().m);
    auto it = S().windows.find(hwnd);
    return it == S().windows.end() ? nullptr : it->second.proc;
}

void Wake() {
    if (GuiRunning()) WakeToolkit();
}

bool Push(HMQ hmq, const QMSG& msg) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> lock(S().m);
        auto it = S().queues.find(hmq);
        if (it == S().queues.end()) return false;
        // The shared copy keeps the queue alive for the notify below if it leaves the map
        // meanwhile.
        q = it->second;
        q->messages.push_back(msg);
    }
    q->cv.notify_all();
    // The main queue may be waiting in the toolkit's event loop, which the condition variable does
    // not wake.
    if (q->main) Wake();
    return true;
}

// Counted for GLIMPY_STATS.
std::atomic<uint64_t> paintCount{0};
std::atomic<uint64_t> invalidationCount{0};

}  // namespace platform::pm
