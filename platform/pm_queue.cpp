// Anchor blocks, message queues and the message loop.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "platform/control_program.h"
#include "platform/pm_state.h"
#include "platform/pm_toolkit.h"
#include "platform/pm_window.h"
#include "platform/program_lines.h"
#include "platform/stats.h"

using namespace platform::pm;

// ------------------------------------------------------- anchor and queue

namespace {
// What a worker thread holds of the window layer (its anchor blocks and its
// queue), given back when the thread ends: a worker ended for real after a
// suspension never makes the calls that would give them back.
struct ThreadHold {
    ~ThreadHold() {
        std::lock_guard<std::mutex> lock(S().m);
        if (threadQueue) S().queues.erase(threadQueue);
        threadQueue = 0;
        const pid_t self = Tid();
        for (auto it = S().anchors.begin(); it != S().anchors.end();)
            it = it->second == self ? S().anchors.erase(it) : std::next(it);
    }
};
thread_local ThreadHold threadHold;
}  // namespace

HAB WinInitialize(ULONG options) {
    platform::ParkIfSuspended();
    if (options != 0) return NULLHANDLE;
    // The main thread's first anchor block starts the toolkit, which needs
    // a display.
    if (OnMainThread() && !S().toolkit && !StartToolkit()) return NULLHANDLE;
    if (!OnMainThread()) (void)&threadHold;  // made, so that the thread's end gives all back
    std::lock_guard<std::mutex> lock(S().m);
    HAB hab = S().next++;
    S().anchors[hab] = Tid();
    return hab;
}

BOOL WinTerminate(HAB hab) {
    platform::ParkIfSuspended();
    std::lock_guard<std::mutex> lock(S().m);
    return S().anchors.erase(hab) ? TRUE : FALSE;
}

HMQ WinCreateMsgQueue(HAB hab, LONG) {
    platform::ParkIfSuspended();
    std::lock_guard<std::mutex> lock(S().m);
    // A thread owns at most one queue at a time; a second request, or an unknown anchor, gets
    // NULLHANDLE.
    if (!S().anchors.count(hab) || threadQueue) return NULLHANDLE;
    HMQ hmq = S().next++;
    auto q = std::make_shared<Queue>();
    q->main = OnMainThread();
    S().queues[hmq] = q;
    threadQueue = hmq;
    // A quit that arrived before this queue existed becomes its first message, so the first
    // WinGetMsg returns FALSE.
    if (q->main && S().quitPending) {
        S().quitPending = false;
        q->messages.push_back(QMSG{0, WM_QUIT, 0, 0, 0, 0, 0, 0});
    }
    return hmq;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
    platform::ParkIfSuspended();
    if (OnMainThread()) {
        // GLIMPY_STATS: paints and invalidations of the run, for measurements.
        platform::AppendStatsLine("window paints=" + std::to_string(paintCount.load()) +
                                  " invalidations=" + std::to_string(invalidationCount.load()));
    }
    std::lock_guard<std::mutex> lock(S().m);
    if (!S().queues.erase(hmq)) return FALSE;
    if (threadQueue == hmq) threadQueue = 0;
    return TRUE;
}

BOOL WinGetMsg(HAB, QMSG* qmsg, HWND, ULONG, ULONG) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> lock(S().m);
        auto it = S().queues.find(threadQueue);
        if (it == S().queues.end()) return FALSE;
        q = it->second;
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(S().m);
            if (!q->messages.empty()) {
                *qmsg = q->messages.front();
                q->messages.pop_front();
                return qmsg->msg == WM_QUIT ? FALSE : TRUE;
            }
            if (!q->main || !GuiRunning()) {
                platform::BlockingScope blocking;
                q->cv.wait(lock, [&] { return !q->messages.empty(); });
                continue;
            }
        }
        if (sigsetjmp(eventLoopExit, 0) != 0) {
            *qmsg = QMSG{0, WM_QUIT, 0, 0, 0, 0, 0, 0};  // the display is gone
            return FALSE;
        }
        inEventLoop = true;
        ProcessToolkitEvents();
        inEventLoop = false;
    }
}

MRESULT WinDispatchMsg(HAB, QMSG* qmsg) {
    // Messages from WinPostQueueMsg carry no window, so no procedure sees them.
    if (!qmsg || !qmsg->hwnd) return 0;
    PFNWP proc = ProcOf(qmsg->hwnd);
    return proc ? proc(qmsg->hwnd, qmsg->msg, qmsg->mp1, qmsg->mp2) : 0;
}

BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2) {
    platform::ParkIfSuspended();
    return Push(hmq, QMSG{0, msg, mp1, mp2, 0, 0, 0, 0}) ? TRUE : FALSE;
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    platform::ParkIfSuspended();
    HMQ q;
    {
        std::lock_guard<std::mutex> lock(S().m);
        auto it = S().windows.find(hwnd);
        if (it == S().windows.end()) return FALSE;
        q = it->second.queue;
    }
    // Push locks S().m itself and the mutex is not recursive, so the lookup's lock has to end
    // first.
    return Push(q, QMSG{hwnd, msg, mp1, mp2, 0, 0, 0, 0}) ? TRUE : FALSE;
}

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    // Runs the procedure at once on the calling thread, past the queue, and hands back its result.
    PFNWP proc = ProcOf(hwnd);
    return proc ? proc(hwnd, msg, mp1, mp2) : 0;
}
