// The frame's sizing, default procedure and menu bar.
#include "platform/pm_widgets.h"

#include <QScreen>
#include <QTimer>
#include <cstring>

namespace platform::pm {

// Builds a real menu bar just to measure it, so a QApplication must exist; QueryScreenArea makes a
// temporary one when needed.
int MeasureMenuHeight() {
    QMenuBar bar;
    bar.addAction("X");
    return bar.sizeHint().height();
}

// Only a measured height is kept. Before the toolkit runs the answer is 24 and h stays 0, so a
// later call still measures.
int MenuHeight() {
    static int h = 0;
    if (h == 0 && GuiRunning()) h = MeasureMenuHeight();
    return h > 0 ? h : 24;
}

FrameWidget* FrameWidgetOf(HWND frame) {
    auto it = S().windows.find(frame);
    // The widget map holds clients as well, so the record's frame flag is what makes the cast
    // below valid.
    if (it == S().windows.end() || !it->second.frame) return nullptr;
    return static_cast<FrameWidget*>(WidgetOf(frame));
}

int ScreenHeight(QWidget* w) {
    return w->screen() ? w->screen()->geometry().height() : 768;
}

void PlaceInMaximisedArea(HWND frame) {
    FrameWidget* w = FrameWidgetOf(frame);
    if (!w || !w->managerMaximised) return;
    const int screenH = ScreenHeight(w);
    const QRect g = w->geometry();
    SWP swp{};
    swp.fl = SWP_MAXIMIZE;
    swp.hwnd = frame;
    swp.cx = g.width();
    swp.cy = g.height();
    swp.x = g.x();
    // SWP positions count upwards from the bottom of the screen to the frame's lower edge. On a
    // 1080-high screen, a window at y 30 and 1000 high gives 1080 - 1030 = 50.
    swp.y = screenH - (g.y() + g.height());
    // The procedures change swp in place; the lines below read their answer from it.
    if (PFNWP proc = ProcOf(frame)) proc(frame, WM_MINMAXFRAME, reinterpret_cast<MPARAM>(&swp), 0);
    // Marks this window size as dealt with: resizeEvent does not place the frame again for it, and
    // the timer in ApplyMinMax finds the work done.
    w->placedIn = g.size();
    // Turns the answer back into top-down coordinates within the window. In the example above, an
    // answer of y 100 and height 900 gives a top of 1080 - 100 - 900 - 30 = 50.
    w->placed = QRect(swp.x - g.x(), screenH - swp.y - swp.cy - g.y(), swp.cx, swp.cy);
    w->chosen = w->placed.size();
    w->LayOut();
}

void ApplyMinMax(HWND frame, ULONG fl, bool fromWindowManager) {
    FrameWidget* w = FrameWidgetOf(frame);
    if (!w) return;
    if (fromWindowManager && (fl & SWP_MAXIMIZE)) {
        // The frame is placed once the manager has given the window its
        // maximised area, which the frame's largest size held back so far;
        // with a manager that gives no other size, after half a second.
        if (!w->zoomed)
            w->normalGeometry = QRect(w->pos(), w->chosen.isValid() ? w->chosen : w->size());
        w->zoomed = true;
        w->managerMaximised = true;
        // Until the real area is known the frame fills the window, and the invalid placedIn says
        // that no placement has been made.
        w->placed = QRect(QPoint(0, 0), w->size());
        w->placedIn = QSize();
        // While applying is set, resizeEvent only lays out and changeEvent ignores state changes,
        // so the frame does not react to its own adjustments.
        w->applying = true;
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        w->applying = false;
        // The widget is the timer's context, so the call is dropped if the frame is deleted first.
        QTimer::singleShot(500, w, [w, frame] {
            if (w->managerMaximised && !w->placedIn.isValid()) PlaceInMaximisedArea(frame);
        });
        return;
    }
    w->managerMaximised = false;
    QRect avail = w->screen() ? w->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    int screenH = ScreenHeight(w);
    SWP swp{};
    swp.fl = fl;
    swp.hwnd = frame;
    if (fl & SWP_MAXIMIZE) {
        // Saved only on the way in; maximising a second time would otherwise store the maximised
        // rectangle as the one to restore.
        if (!w->zoomed)
            w->normalGeometry = QRect(w->pos(), w->chosen.isValid() ? w->chosen : w->size());
        swp.cx = avail.width();
        swp.cy = avail.height();
        swp.x = avail.x();
        swp.y = screenH - (avail.y() + avail.height());
    } else {
        QRect g = w->zoomed ? w->normalGeometry : QRect(w->pos(), w->size());
        swp.cx = g.width();
        swp.cy = g.height();
        swp.x = g.x();
        swp.y = screenH - (g.y() + g.height());
    }
    PFNWP proc = ProcOf(frame);
    if (proc) proc(frame, WM_MINMAXFRAME, reinterpret_cast<MPARAM>(&swp), 0);
    w->applying = true;
    if (fl & SWP_MINIMIZE) {
        w->showMinimized();
    } else if (fromWindowManager) {
        // Restored by the manager, which places the frame; the size is the
        // chosen one, which the manager honours as the largest.
        w->Choose(QSize(swp.cx, swp.cy), false);
        w->zoomed = false;
        w->LayOut();
    } else {
        w->setWindowState(Qt::WindowNoState);
        w->Choose(QSize(swp.cx, swp.cy));
        w->move(swp.x, screenH - swp.y - swp.cy);
        w->zoomed = (fl & SWP_MAXIMIZE) != 0;
    }
    w->applying = false;
}

MRESULT FrameDefaultProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    // Leaves the SWP as proposed, so a frame whose procedure was not replaced takes the suggested
    // position and size.
    if (msg == WM_MINMAXFRAME) return 0;
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Stored menu template: length, code page, reserved, count, then items of
// style, attributes, command id and text.
void BuildMenu(FrameWidget* frame, HWND client) {
    const uint8_t* m = S().menu;
    // Without a usable template menuBar stays null, and LayOut gives the client the whole height.
    if (!m || S().menuSize < 10) return;
    // Low byte first: 2C 01 reads as 0x012C, which is 300.
    auto u16 = [&](size_t at) { return static_cast<unsigned>(m[at] | (m[at + 1] << 8)); };
    unsigned count = u16(8);
    size_t at = 10;
    frame->menuBar = new QMenuBar(frame);
    // Goes on only while an item's six header bytes and at least one byte of text lie inside the
    // template, whatever the count says.
    for (unsigned i = 0; i < count && at + 6 < S().menuSize; ++i) {
        unsigned id = u16(at + 4);
        const char* text = reinterpret_cast<const char*>(m + at + 6);
        size_t len = strnlen(text, S().menuSize - at - 6);
        // The template marks the mnemonic letter with '~', Qt with '&': "~Run" becomes "&Run".
        QString label = QString::fromLatin1(text, static_cast<int>(len)).replace('~', '&');
        QAction* action = frame->menuBar->addAction(label);
        QObject::connect(action, &QAction::triggered,
                         [client, id] { WinPostMsg(client, WM_COMMAND, id, 0); });
        // Steps over the header, the text and its terminator. An item at 10 with a four-letter
        // text puts the next at 10 + 6 + 4 + 1 = 21.
        at += 6 + len + 1;
    }
}

}  // namespace platform::pm
