// The window library's toolkit, Qt Widgets: started on the main thread's
// WinInitialize once a display can be reached, its events handled in the
// main queue's wait, woken from any thread.
#include "platform/pm_toolkit.h"

#include <QApplication>

#include "platform/pm_window_state.h"
#include "platform/program_lines.h"

namespace platform::pm {

WindowState& W() {
    static WindowState* w = new WindowState;  // never destroyed, as S()
    return *w;
}

QWidget* WidgetOf(HWND hwnd) {
    auto it = W().widgets.find(hwnd);
    return it == W().widgets.end() ? nullptr : it->second.data();
}

bool StartToolkit() {
    if (const std::string problem = DisplayProblem(); !problem.empty()) {
        platform::Say(problem);
        return false;
    }
    static int argc = 1;
    static char name[] = "glimpy";
    static char* argv[] = {name, nullptr};
    InstallEndingSignals();
    W().app = new QApplication(argc, argv);
    S().toolkit = true;
    ArmToolkitExit();
    return true;
}

void ProcessToolkitEvents() {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void WakeToolkit() {
    QMetaObject::invokeMethod(
        W().app, [] {}, Qt::QueuedConnection);
}

}  // namespace platform::pm
