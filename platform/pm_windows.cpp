// Standard frames, positions, system values and invalidation, on the
// toolkit's widgets.
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/control_program.h"
#include "platform/pm_widgets.h"
#include "platform/pm_window.h"
#include "platform/pm_window_state.h"

using namespace platform::pm;

// Works in stages: handles are reserved under the lock, the widgets are built without it, both
// records are entered under it again, and only then does the client's procedure run. The window is
// not shown here; that takes WinSetWindowPos with SWP_SHOW.
HWND WinCreateStdWindow(HWND parent, ULONG, ULONG* createFlags, PCSZ className, PCSZ title, ULONG,
                        HMODULE, ULONG id, HWND* client) {
    if (parent != HWND_DESKTOP || !createFlags || !className || !GuiRunning() || !OnMainThread())
        return NULLHANDLE;
    PFNWP clientProc;
    HWND frameHwnd, clientHwnd;
    {
        std::lock_guard<std::mutex> lock(S().m);
        auto it = S().classes.find(className);
        if (it == S().classes.end()) return NULLHANDLE;
        clientProc = it->second;
        frameHwnd = S().next++;
        clientHwnd = S().next++;
    }
    auto* frame = new FrameWidget(frameHwnd);
    frame->setWindowTitle(QString::fromLatin1(title ? title : ""));
    frame->client = new ClientWidget(clientHwnd, frame);
    {
        std::lock_guard<std::mutex> lock(S().m);
        WindowRec f;
        f.frame = true;
        // The frame starts with the default procedure, while the client gets the one registered
        // for the class.
        f.proc = FrameDefaultProc;
        f.frameHwnd = frameHwnd;
        f.clientHwnd = clientHwnd;
        // Both windows belong to the queue of the creating thread.
        f.queue = threadQueue;
        S().windows[frameHwnd] = f;
        WindowRec c;
        c.proc = clientProc;
        c.frameHwnd = frameHwnd;
        c.clientHwnd = clientHwnd;
        c.queue = threadQueue;
        S().windows[clientHwnd] = c;
        W().widgets[frameHwnd] = frame;
        W().widgets[clientHwnd] = frame->client;
    }
    if ((*createFlags & FCF_MENU) && id == 1) BuildMenu(frame, clientHwnd);
    // Sent once both records exist and with the lock released, so the procedure can already use
    // its handle. A result other than 0 refuses the window: the pair is destroyed, which also
    // sends WM_DESTROY, and *client is left unwritten.
    if (clientProc(clientHwnd, WM_CREATE, 0, 0) != 0) {
        WinDestroyWindow(frameHwnd);
        return NULLHANDLE;
    }
    if (client) *client = clientHwnd;
    return frameHwnd;
}

// Either handle of the pair will do, since each record names both windows; frame and client go
// together.
BOOL WinDestroyWindow(HWND hwnd) {
    WindowRec rec;
    {
        std::lock_guard<std::mutex> lock(S().m);
        auto it = S().windows.find(hwnd);
        if (it == S().windows.end()) return FALSE;
        rec = it->second;
    }
    HWND frame = rec.frameHwnd;
    HWND client = rec.clientHwnd;
    // Sent while the records and widgets still exist, so the procedure can use the window one last
    // time.
    if (PFNWP proc = ProcOf(client)) proc(client, WM_DESTROY, 0, 0);
    QWidget* w;
    {
        std::lock_guard<std::mutex> lock(S().m);
        // Looked up before the maps are emptied, as WidgetOf finds it there. Deleting the frame
        // widget also deletes the client and menu bar, which are its children.
        w = WidgetOf(frame);
        S().windows.erase(client);
        S().windows.erase(frame);
        W().widgets.erase(client);
        W().widgets.erase(frame);
    }
    if (GuiRunning()) delete w;  // after a lost display the toolkit is left alone
    return TRUE;
}

BOOL WinSetWindowPos(HWND hwnd, HWND, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    FrameWidget* w;
    {
        std::lock_guard<std::mutex> lock(S().m);
        w = FrameWidgetOf(hwnd);
    }
    if (!w || !OnMainThread()) return FALSE;
    if (fl & (SWP_MAXIMIZE | SWP_MINIMIZE)) {
        // Maximise and minimise win over restore when the flags are combined, and a restore of a
        // frame in its normal state does nothing.
        ApplyMinMax(hwnd, fl & (SWP_MAXIMIZE | SWP_MINIMIZE));
    } else if ((fl & SWP_RESTORE) && (w->zoomed || w->isMinimized())) {
        ApplyMinMax(hwnd, SWP_RESTORE);
    }
    // Skipped on maximise or minimise, where ApplyMinMax has already settled the size with the
    // frame's procedures.
    if ((fl & SWP_SIZE) && !(fl & (SWP_MAXIMIZE | SWP_MINIMIZE))) w->Choose(QSize(cx, cy));
    // Comes after the sizing, because y is the lower edge and the top is worked out from the new
    // height. On a 1080-high screen, y 100 with a height of 600 puts the top at 380.
    if (fl & SWP_MOVE) {
        int screenH = w->screen() ? w->screen()->geometry().height() : 768;
        w->move(x, screenH - y - w->height());
    }
    // Shown only after sizing and moving, so the frame does not appear at its old place first.
    if (fl & SWP_SHOW) w->show();
    if (fl & SWP_HIDE) w->hide();
    if (fl & SWP_ACTIVATE) {
        w->raise();
        w->activateWindow();
    }
    return TRUE;
}

LONG WinQuerySysValue(HWND, LONG id) {
    // The window manager draws the title bar and border outside the frame
    // the program sizes, so only the menu bar counts.
    switch (id) {
        case SV_CXDLGFRAME:
        case SV_CYDLGFRAME:
        case SV_CYTITLEBAR:
            return 0;
        case SV_CYMENU:
            // Still answers before the toolkit runs, with MenuHeight's fallback of 24, whereas the
            // screen sizes below are then 0.
            return MenuHeight();
        case SV_CXSCREEN:
            return GuiRunning() && QGuiApplication::primaryScreen()
                       ? QGuiApplication::primaryScreen()->geometry().width()
                       : 0;
        case SV_CYSCREEN:
            return GuiRunning() && QGuiApplication::primaryScreen()
                       ? QGuiApplication::primaryScreen()->geometry().height()
                       : 0;
        default:
            return 0;
    }
}

// The rectangle is ignored and the whole widget is marked for repainting.
BOOL WinInvalidateRect(HWND hwnd, const RECTL*, BOOL) {
    platform::ParkIfSuspended();
    QPointer<QWidget> w;
    {
        std::lock_guard<std::mutex> lock(S().m);
        auto it = S().windows.find(hwnd);
        if (it == S().windows.end() || !GuiRunning()) return FALSE;
        w = WidgetOf(hwnd);
    }
    ++invalidationCount;
    // Widgets may be touched only on the toolkit's thread, so the update is queued there and this
    // returns before any painting. The QPointer turns null if the widget is deleted in the
    // meantime, and the queued call then does nothing.
    QMetaObject::invokeMethod(
        W().app,
        [w] {
            if (w) w->update();
        },
        Qt::QueuedConnection);
    return TRUE;
}
