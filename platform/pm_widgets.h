// The frame and client widgets behind a standard window, and the frame's
// sizing, default procedure and menu bar.
#pragma once
#include <QCloseEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QPainter>
#include <QShortcut>
#include <QWidget>

#include "platform/pm_state.h"
#include "platform/pm_window.h"

namespace platform::pm {

int MenuHeight();

void ApplyMinMax(HWND frame, ULONG fl);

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
        ++g_paints;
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

  protected:
    void resizeEvent(QResizeEvent*) override {
        int mh = menuBar ? MenuHeight() : 0;
        if (menuBar) menuBar->setGeometry(0, 0, width(), mh);
        if (client) client->setGeometry(0, mh, width(), height() - mh);
    }
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        HWND target = client ? S().windows[hwnd_].clientHwnd : hwnd_;
        WinPostMsg(target, WM_CLOSE, 0, 0);
    }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        if (e->type() != QEvent::WindowStateChange || applying) return;
        if (windowState() & Qt::WindowMaximized) {
            // The window manager asked to maximise: the frame decides the size.
            QMetaObject::invokeMethod(this, [h = hwnd_, z = zoomed] { ApplyMinMax(h, z ? SWP_RESTORE : SWP_MAXIMIZE); },
                                      Qt::QueuedConnection);
        }
    }

  private:
    HWND hwnd_;
};

FrameWidget* FrameWidgetOf(HWND frame);

MRESULT FrameDefaultProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

void BuildMenu(FrameWidget* frame, HWND client);

}  // namespace platform::pm
