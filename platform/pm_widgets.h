// The frame and client widgets behind a standard window, and the frame's
// sizing, default procedure and menu bar.
#pragma once
#include <QCloseEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QPainter>
#include <QShortcut>
#include <QWidget>

#include "platform/pm_window.h"
#include "platform/pm_window_state.h"

namespace platform::pm {

int MenuHeight();
// The height of a one-item menu bar in the running application's style.
int MeasureMenuHeight();

// Sends WM_MINMAXFRAME with the proposed position and gives the frame the
// size the frame's procedures leave in it. From the window manager (its
// maximise and restore) the frame stays in the state the manager gave it:
// restored, the manager places it at the chosen size; maximised, the frame
// sits in the maximised window as PlaceInMaximisedArea puts it. Otherwise
// the position is the frame's too.
void ApplyMinMax(HWND frame, ULONG fl, bool fromWindowManager = false);
// While the window manager keeps the frame maximised: sends WM_MINMAXFRAME
// with the area the manager gave the window and places the frame where the
// frame's procedures put it in that area.
void PlaceInMaximisedArea(HWND frame);

class ClientWidget : public QWidget {
  public:
    explicit ClientWidget(HWND hwnd, QWidget* parent) : QWidget(parent), hwnd_(hwnd) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAutoFillBackground(false);
    }
    QPainter* painter = nullptr;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        ++paintCount;
        painter = &p;
        if (PFNWP proc = ProcOf(hwnd_)) proc(hwnd_, WM_PAINT, 0, 0);
        painter = nullptr;
    }

  private:
    HWND hwnd_;
};

class FrameWidget : public QWidget {
  public:
    explicit FrameWidget(HWND hwnd) : QWidget(nullptr), hwnd_(hwnd) {
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
        // The system menu's accelerator for Close.
        auto* close = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_F4), this);
        QObject::connect(close, &QShortcut::activated, this, [this] { this->close(); });
    }
    QMenuBar* menuBar = nullptr;
    ClientWidget* client = nullptr;
    QRect normalGeometry;
    bool zoomed = false;
    bool applying = false;
    // The size the frame's procedures chose. The frame has no sizing border:
    // it is the largest size the window manager may give it (a frame of
    // equal smallest and largest sizes would not be offered maximise), and a
    // size dragged away from it goes back to it.
    QSize chosen;
    void Choose(QSize size, bool resizeNow = true) {
        chosen = size;
        setMaximumSize(size);
        if (resizeNow) resize(size);  // a resize ends the manager's maximised state
    }
    // A window manager places a maximised window itself (openbox at the top
    // left of the screen), whatever size it may take. So while the manager
    // keeps the frame maximised, the window may fill the maximised area and
    // the frame (menu bar and client) sits where the frame's procedures put
    // it in that area, `placed`, with the rest of the window dark. `placedIn`
    // is the window size it was placed for.
    bool managerMaximised = false;
    QRect placed;
    QSize placedIn;
    void LayOut() {
        const QRect f = managerMaximised && placed.isValid() ? placed : rect();
        int mh = menuBar ? MenuHeight() : 0;
        if (menuBar) menuBar->setGeometry(f.x(), f.y(), f.width(), mh);
        if (client) client->setGeometry(f.x(), f.y() + mh, f.width(), f.height() - mh);
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (!managerMaximised || !placed.isValid()) return;
        QPainter p(this);
        p.setClipRegion(QRegion(rect()).subtracted(QRegion(placed)));
        p.fillRect(rect(), Qt::black);
    }
    void resizeEvent(QResizeEvent*) override {
        if (managerMaximised && !applying && size() != placedIn &&
            (windowState() & Qt::WindowMaximized)) {
            PlaceInMaximisedArea(hwnd_);
            return;
        }
        LayOut();
        if (!applying && chosen.isValid() && size() != chosen &&
            !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (chosen.isValid() && size() != chosen) resize(chosen);
                },
                Qt::QueuedConnection);
        }
    }
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        HWND target = client ? S().windows[hwnd_].clientHwnd : hwnd_;
        WinPostMsg(target, WM_CLOSE, 0, 0);
    }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        if (e->type() != QEvent::WindowStateChange || applying) return;
        // The window manager maximised or restored the frame (its button, a
        // double-click on the title, a request of another program): the
        // frame's procedures decide the size.
        Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(e)->oldState();
        Qt::WindowStates now = windowState();
        ULONG fl = 0;
        if ((now & Qt::WindowMaximized) && !(old & Qt::WindowMaximized))
            fl = SWP_MAXIMIZE;
        else if (!(now & (Qt::WindowMaximized | Qt::WindowMinimized)) &&
                 (old & (Qt::WindowMaximized | Qt::WindowMinimized)))
            fl = SWP_RESTORE;
        if (fl)
            QMetaObject::invokeMethod(
                this, [h = hwnd_, fl] { ApplyMinMax(h, fl, true); }, Qt::QueuedConnection);
    }

  private:
    HWND hwnd_;
};

FrameWidget* FrameWidgetOf(HWND frame);

MRESULT FrameDefaultProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

void BuildMenu(FrameWidget* frame, HWND client);

}  // namespace platform::pm
