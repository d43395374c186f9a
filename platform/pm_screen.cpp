// The screen, asked before any window exists.
#include <QApplication>
#include <QScreen>
#include <cstdlib>
#include <memory>

#include "platform/pm_widgets.h"
#include "platform/pm_window.h"
#include "platform/pm_window_state.h"

namespace platform {

bool QueryScreenArea(ScreenArea* area) {
    // The checks the toolkit's start makes, so that no display, or one that
    // cannot be reached, is an answer and not the toolkit's abort.
    if (!pm::DisplayProblem().empty()) return false;
    std::unique_ptr<QApplication> own;
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "glimpy";
        static char* argv[] = {name, nullptr};
        own = std::make_unique<QApplication>(argc, argv);
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return false;
    const QRect work = screen->availableGeometry();
    area->width = work.width();
    area->height = work.height();
    area->menuHeight = pm::MeasureMenuHeight();
    return true;
}

bool DisplayReachable() {
    return pm::DisplayProblem().empty();
}

}  // namespace platform
