// The window layer's own bookkeeping: anchor blocks, message queues,
// windows, presentation spaces, bitmaps and device contexts, with the
// helpers the pm_*.cpp files share. Included only by those files.
#pragma once
#include <setjmp.h>
#include <sys/types.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/pm_paint.h"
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
    QPointer<QWidget> widget;
    HMQ queue = 0;
};

struct PsRec {
    bool memory = false;
    QPainter* painter = nullptr;  // a window's paint presentation space
    int height = 0;               // of the painted area, for lower-left origin
    HBITMAP bitmap = 0;
};

struct State {
    std::mutex m;
    std::map<HAB, pid_t> anchors;
    std::map<HMQ, std::shared_ptr<Queue>> queues;
    std::map<HWND, WindowRec> windows;
    std::map<std::string, PFNWP> classes;
    std::map<HPS, PsRec> presentationSpaces;
    std::map<HBITMAP, Bitmap> bitmaps;
    std::map<HDC, int> deviceContexts;
    ULONG next = 0x100;
    platform::MessageBoxHook boxHook;
    const uint8_t* strings = nullptr;
    size_t stringsSize = 0;
    const uint8_t* menu = nullptr;
    size_t menuSize = 0;
    QApplication* app = nullptr;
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

// The display named by DISPLAY (else WAYLAND_DISPLAY) when neither can be
// reached, for the line that says so; empty when one can (pm_display.cpp).
std::string UnreachableDisplay();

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
