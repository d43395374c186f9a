// Window classes, subclassing and the default window procedure: the part
// of the windows that needs no toolkit.
#include <mutex>

#include "platform/pm_state.h"
#include "platform/pm_window.h"

using namespace platform::pm;

BOOL WinRegisterClass(HAB hab, PCSZ className, PFNWP proc, ULONG, ULONG) {
    std::lock_guard<std::mutex> lock(S().m);
    if (!S().anchors.count(hab) || !className || !proc) return FALSE;
    // Registering a name again replaces its procedure.
    S().classes[className] = proc;
    return TRUE;
}

// Swaps the procedure of this one window, not of its class, and returns the old one; null means
// nothing changed.
PFNWP WinSubclassWindow(HWND hwnd, PFNWP proc) {
    std::lock_guard<std::mutex> lock(S().m);
    auto it = S().windows.find(hwnd);
    if (it == S().windows.end() || !proc) return nullptr;
    PFNWP old = it->second.proc;
    it->second.proc = proc;
    return old;
}

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM, MPARAM) {
    if (msg == WM_CLOSE) {
        HMQ q;
        {
            // The mutex is not recursive, so this scope releases it before WinPostQueueMsg runs.
            std::lock_guard<std::mutex> lock(S().m);
            auto it = S().windows.find(hwnd);
            // An unknown window's WM_QUIT goes to threadQueue instead.
            q = it == S().windows.end() ? threadQueue : it->second.queue;
        }
        WinPostQueueMsg(q, WM_QUIT, 0, 0);
    }
    return 0;
}
