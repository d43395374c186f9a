// The window layer's own bookkeeping that needs no toolkit: anchor blocks,
// message queues, window classes and the windows' procedures and queues,
// with the helpers the pm_*.cpp files share. The toolkit's side (its
// widgets, presentation spaces, bitmaps) is in pm_window_state.h. Included
// only by the layer's files.
#pragma once
#include <setjmp.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/pm_window.h"

namespace platform::pm {

struct Queue {
    std::deque<QMSG> messages;
    bool main = false;
    std::condition_variable cv;
};

struct WindowRec {
    bool frame = false;
    PFNWP proc = nullptr;
    HWND frameHwnd = 0;
    HWND clientHwnd = 0;
    HMQ queue = 0;
};

struct State {
    std::mutex m;
    std::map<HAB, pid_t> anchors;
    std::map<HMQ, std::shared_ptr<Queue>> queues;
    std::map<HWND, WindowRec> windows;
    std::map<std::string, PFNWP> classes;
    ULONG next = 0x100;
    platform::MessageBoxHook boxHook;
    const uint8_t* strings = nullptr;
    size_t stringsSize = 0;
    const uint8_t* menu = nullptr;
    size_t menuSize = 0;
    std::atomic<bool> toolkit{false};      // the toolkit runs (pm_toolkit.h)
    std::atomic<bool> displayLost{false};  // the toolkit's connection broke
    bool quitPending = false;              // a signal came before the main queue
};

State& S();

extern thread_local HMQ threadQueue;

pid_t Tid();
bool OnMainThread();
bool GuiRunning();

HWND FrameOf(HWND hwnd);
PFNWP ProcOf(HWND hwnd);
void Wake();
bool Push(HMQ hmq, const QMSG& msg);

// Endings from outside (pm_endings.cpp). Called on the main thread before
// the toolkit starts threads of its own: blocks SIGINT, SIGTERM and SIGHUP
// in every thread to come and takes them on a thread of their own, the
// first as WM_QUIT to the main queue, a second as the end of the process.
void InstallEndingSignals();
// After the toolkit has started: its exit() from inside the message loop
// (a lost display) returns into the loop through eventLoopExit.
void ArmToolkitExit();
extern sigjmp_buf eventLoopExit;
extern bool inEventLoop;  // main thread only
void PostQuitToMainQueue();

// Counted for GLIMPY_STATS.
extern std::atomic<uint64_t> paintCount;
extern std::atomic<uint64_t> invalidationCount;

}  // namespace platform::pm
