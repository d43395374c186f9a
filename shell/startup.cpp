/*
 * Brings the program up step by step, runs the message loop and leaves through one shutdown path.
 * GlimpyMain opens the camera and starts both workers before the window exists, so frames may be
 * decoded before there is anything to repaint. A step that fails calls Shutdown with the Join that
 * matches what is already set up, and the fall-through undoes it in reverse order. StartCapture
 * and StopCapture take thread ids from the caller, so a different consumer can run on the same
 * sequence.
 */
#include "shell/startup.h"

#include "capture/capture_state.h"
#include "capture/driver_interface.h"
#include "capture/frame_ring.h"
#include "capture/obtain_thread.h"
#include "platform/pm_window.h"
#include "report/error_reporting.h"
#include "shell/client_window.h"
#include "shell/frame_zoom.h"
#include "shell/supply_thread.h"

GLIMPY_BEGIN

namespace {
constexpr ULONG kFrameFlags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_MINBUTTON |
                              FCF_MAXBUTTON | FCF_DLGBORDER | FCF_SHELLPOSITION | FCF_TASKLIST;
// Pins the combined bits: a changed FCF_ constant stops the build.
static_assert(kFrameFlags == 0x0D37);
constexpr ULONG kInitialPosition = SWP_SIZE | SWP_SHOW | SWP_ACTIVATE | SWP_RESTORE;
static_assert(kInitialPosition == 0x1089);

ULONG openAction = 0;
TID obtainThreadId = 0;
TID supplyThreadId = 0;
HWND frameWindow = 0;
QMSG message;
ULONG frameFlags = kFrameFlags;

// Where a failure joins the shutdown: each step undoes what was set up
// before it, and every later step follows.
enum class Join { FrameWindow, Workers, MessageQueue, AnchorBlock, Process };
// The process's exit code: 0 after the message loop ended, 1 when the
// start-up failed before it (no display, no camera, no window).
constexpr ULONG kEnded = 0;
constexpr ULONG kNotStarted = 1;
}  // namespace

APIRET OpenCameraDevice() {
    return DosOpen("$CHICON$", &CameraHandle, &openAction, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x0192,
                   nullptr);
}

void StartCapture(PFNTHREAD supplyEntry, TID* obtainId, TID* supplyId) {
    // Made before the threads, which use them as soon as they run.
    CreateStreamSemaphores();
    // A thread that cannot be created is not detected here.
    (void)DosCreateThread(obtainId, ObtainThread, 0, STACK_COMMITTED, 8192);
    (void)DosCreateThread(supplyId, supplyEntry, 0, STACK_COMMITTED, 8192);
}

APIRET StopCapture(TID supplyId, TID obtainId) {
    // A worker that has already ended makes its suspension fail.
    (void)DosSuspendThread(supplyId);
    (void)DosSuspendThread(obtainId);
    // Follows the suspensions, because a worker still running could find its semaphores closed and
    // report that as a failure.
    CloseStreamSemaphores();
    return CloseCamera();
}

namespace {

[[noreturn]] void Shutdown(Join from, ULONG exitCode) {
    // Set before the first step: the Supply Thread runs on until StopCapture and must not start a
    // repaint or snapshot for a window being destroyed.
    ShuttingDown = 1;
    // Results are not examined: nothing here may stop the shutdown.
    switch (from) {
        case Join::FrameWindow:
            (void)WinDestroyWindow(frameWindow);
            [[fallthrough]];
        case Join::Workers: {
            if (StopCapture(supplyThreadId, obtainThreadId) != NO_ERROR) {
                WinLoadString(MainAnchorBlock, NULLHANDLE, kStrCameraName, 255, MessageTextBuffer);
                // The box needs the message queue, so this step comes before the queue is
                // destroyed.
                WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, MessageTextBuffer, CaptionBuffer, 0,
                              kErrorBox);
            }
        }
            [[fallthrough]];
        case Join::MessageQueue:
            (void)WinDestroyMsgQueue(MainMessageQueue);
            [[fallthrough]];
        case Join::AnchorBlock:
            (void)WinTerminate(MainAnchorBlock);
            [[fallthrough]];
        case Join::Process:
            break;
    }
    // EXIT_PROCESS ends all threads, including the two that were only suspended.
    DosExit(EXIT_PROCESS, exitCode);
}
}  // namespace

void GlimpyMain() {
    MainAnchorBlock = WinInitialize(0);
    if (MainAnchorBlock == NULLHANDLE) Shutdown(Join::Process, kNotStarted);
    // The caption also titles the error boxes, so it is loaded before one can appear.
    if (WinLoadString(MainAnchorBlock, NULLHANDLE, kStrCameraName, 255, CaptionBuffer) == 0)
        Shutdown(Join::AnchorBlock, kNotStarted);
    MainMessageQueue = WinCreateMsgQueue(MainAnchorBlock, 0);
    if (MainMessageQueue == NULLHANDLE) Shutdown(Join::AnchorBlock, kNotStarted);

    if (OpenCameraDevice() != NO_ERROR) {
        WinLoadString(MainAnchorBlock, NULLHANDLE, kStrOpenError, 255, MessageTextBuffer);
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, MessageTextBuffer, CaptionBuffer, 0, kErrorBox);
        Shutdown(Join::MessageQueue, kNotStarted);
    }

    StartCapture(SupplyThread, &obtainThreadId, &supplyThreadId);

    if (!WinRegisterClass(MainAnchorBlock, kClientClass, ClientWindowProc, 0, 0))
        Shutdown(Join::Workers, kNotStarted);
    HWND client = NULLHANDLE;
    // Style 0 creates the frame hidden; WinSetWindowPos below first shows it, already subclassed
    // and sized.
    frameWindow = WinCreateStdWindow(HWND_DESKTOP, 0, &frameFlags, kClientClass, CaptionBuffer, 0,
                                     NULLHANDLE, 1, &client);
    if (frameWindow == NULLHANDLE) Shutdown(Join::Workers, kNotStarted);
    // Until this store the Supply Thread reads 0 and only decodes; from here it may invalidate the
    // client and take snapshots.
    ClientWindowHandle = client;
    SavedFrameProc = WinSubclassWindow(frameWindow, FrameZoomProc);
    if (SavedFrameProc == nullptr) Shutdown(Join::FrameWindow, kNotStarted);
    // Sized so that the client area starts at half the picture's width. With a W of 640 and a
    // border of 4, this gives 2 * 4 + 320 = 328.
    InitialFrameWidth = 2 * WinQuerySysValue(HWND_DESKTOP, SV_CXDLGFRAME) + W / 2;
    InitialFrameHeight = 2 * WinQuerySysValue(HWND_DESKTOP, SV_CYDLGFRAME) + H / 2 + 1 +
                         WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR) +
                         WinQuerySysValue(HWND_DESKTOP, SV_CYMENU);
    if (!WinSetWindowPos(frameWindow, NULLHANDLE, 0, 0, InitialFrameWidth, InitialFrameHeight,
                         kInitialPosition))
        Shutdown(Join::FrameWindow, kNotStarted);

    // WinGetMsg returns false for WM_QUIT, which ends the loop and leads to the normal shutdown.
    while (WinGetMsg(MainAnchorBlock, &message, NULLHANDLE, 0, 0))
        WinDispatchMsg(MainAnchorBlock, &message);
    Shutdown(Join::FrameWindow, kEnded);
}

GLIMPY_END
