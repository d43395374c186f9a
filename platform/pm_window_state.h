// The window library's bookkeeping on top of the shared part
// (pm_state.h): the toolkit's application, the widget behind each window,
// presentation spaces, bitmaps and device contexts. Guarded by S().m like
// the rest. Included only by the window library's files.
#pragma once
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QWidget>
#include <map>
#include <string>

#include "platform/pm_paint.h"
#include "platform/pm_state.h"

namespace platform::pm {

struct PsRec {
    bool memory = false;
    QPainter* painter = nullptr;  // a window's paint presentation space
    int height = 0;               // of the painted area, for lower-left origin
    HBITMAP bitmap = 0;
};

struct WindowState {
    QApplication* app = nullptr;
    std::map<HWND, QPointer<QWidget>> widgets;  // a frame's and a client's
    std::map<HPS, PsRec> presentationSpaces;
    std::map<HBITMAP, Bitmap> bitmaps;
    std::map<HDC, int> deviceContexts;
};

WindowState& W();

// The widget behind a window; null for none (the caller holds S().m).
QWidget* WidgetOf(HWND hwnd);

// What keeps the window program from its display, as the line that says
// so ("DISPLAY is not set: ...", "cannot open the display :1"); empty when
// it can show windows (pm_display.cpp). Asked before the toolkit starts,
// which aborts the process when it cannot connect.
std::string DisplayProblem();

}  // namespace platform::pm
