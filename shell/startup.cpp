#include "shell/startup.h"

#include "capture/driver_interface.h"
#include "capture/frame_ring.h"
#include "capture/obtain_thread.h"
#include "platform/pm_window.h"
#include "shell/client_window.h"
#include "shell/error_reporting.h"
#include "shell/frame_zoom.h"
#include "shell/supply_thread.h"

GLIMPY_BEGIN

namespace {
constexpr ULONG kFrameFlags = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_MINBUTTON | FCF_MAXBUTTON |
                              FCF_DLGBORDER | FCF_SHELLPOSITION | FCF_TASKLIST;
static_assert(kFrameFlags == 0x0D37);
constexpr ULONG kInitialPosition = SWP_SIZE | SWP_SHOW | SWP_ACTIVATE | SWP_RESTORE;
static_assert(kInitialPosition == 0x1089);

ULONG openAction = 0;
TID obtainThreadId = 0;
TID supplyThreadId = 0;
HWND frameWindow = 0;
QMSG message;
ULONG frameFlags = kFrameFlags;

enum class Join { S1, S2, S6, S7, S8 };

[[noreturn]] void Shutdown(Join from) {
    ShuttingDown = 1;
    switch (from) {
        case Join::S1:
            WinDestroyWindow(frameWindow);
            [[fallthrough]];
        case Join::S2: {
            DosSuspendThread(supplyThreadId);
            DosSuspendThread(obtainThreadId);
            DosCloseEventSem(Ring.FrameReadySem);
            DosCloseEventSem(Ring.FrameFreeSem);
            DosCloseEventSem(IsoDoneSem());
            if (CloseCamera() != NO_ERROR) {
                WinLoadString(MainAnchorBlock, NULLHANDLE, kStrCameraName, 255, MessageTextBuffer);
                WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, MessageTextBuffer, CaptionBuffer, 0, kErrorBox);
            }
        }
            [[fallthrough]];
        case Join::S6:
            WinDestroyMsgQueue(MainMessageQueue);
            [[fallthrough]];
        case Join::S7:
            WinTerminate(MainAnchorBlock);
            [[fallthrough]];
        case Join::S8:
            break;
    }
    DosExit(EXIT_PROCESS, 0);
}
}  // namespace

void GlimpyMain() {
    MainAnchorBlock = WinInitialize(0);
    if (MainAnchorBlock == NULLHANDLE) Shutdown(Join::S8);
    if (WinLoadString(MainAnchorBlock, NULLHANDLE, kStrCameraName, 255, CaptionBuffer) == 0)
        Shutdown(Join::S7);
    MainMessageQueue = WinCreateMsgQueue(MainAnchorBlock, 0);
    if (MainMessageQueue == NULLHANDLE) Shutdown(Join::S7);

    if (DosOpen("$CHICON$", &CameraHandle, &openAction, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x0192,
                nullptr) != NO_ERROR) {
        WinLoadString(MainAnchorBlock, NULLHANDLE, kStrOpenError, 255, MessageTextBuffer);
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, MessageTextBuffer, CaptionBuffer, 0, kErrorBox);
        Shutdown(Join::S6);
    }

    HEV iso = 0;
    DosCreateEventSem(nullptr, &iso, DC_SEM_SHARED, 0);
    StartParameters.hevIsoDone = iso;
    DosCreateEventSem(nullptr, &Ring.FrameFreeSem, 0, 0);
    DosCreateEventSem(nullptr, &Ring.FrameReadySem, 0, 0);

    DosCreateThread(&obtainThreadId, ObtainThread, 0, STACK_COMMITTED, 8192);
    DosCreateThread(&supplyThreadId, SupplyThread, 0, STACK_COMMITTED, 8192);

    if (!WinRegisterClass(MainAnchorBlock, kClientClass, ClientWindowProc, 0, 0)) Shutdown(Join::S2);
    HWND client = NULLHANDLE;
    frameWindow = WinCreateStdWindow(HWND_DESKTOP, 0, &frameFlags, kClientClass, CaptionBuffer, 0,
                                     NULLHANDLE, 1, &client);
    if (frameWindow == NULLHANDLE) Shutdown(Join::S2);
    ClientWindowHandle = client;
    SavedFrameProc = WinSubclassWindow(frameWindow, FrameZoomProc);
    if (SavedFrameProc == nullptr) Shutdown(Join::S1);
    InitialFrameWidth = 2 * WinQuerySysValue(HWND_DESKTOP, SV_CXDLGFRAME) + W / 2;
    InitialFrameHeight = 2 * WinQuerySysValue(HWND_DESKTOP, SV_CYDLGFRAME) + H / 2 + 1 +
                         WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR) +
                         WinQuerySysValue(HWND_DESKTOP, SV_CYMENU);
    if (!WinSetWindowPos(frameWindow, NULLHANDLE, 0, 0, InitialFrameWidth, InitialFrameHeight,
                         kInitialPosition))
        Shutdown(Join::S1);

    while (WinGetMsg(MainAnchorBlock, &message, NULLHANDLE, 0, 0)) WinDispatchMsg(MainAnchorBlock, &message);
    Shutdown(Join::S1);
}

GLIMPY_END
