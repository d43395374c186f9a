// What tests read back from a window and the boxes on the screen.
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pm_widgets.h"
#include "platform/pm_window.h"
#include "platform/pm_window_state.h"

using namespace platform::pm;

namespace platform {

// Fails, leaving facts untouched, for an unknown handle, a client's handle or a frame without its
// client.
bool QueryWindowFacts(HWND frame, WindowFacts* facts) {
    std::lock_guard<std::mutex> lock(S().m);
    FrameWidget* w = FrameWidgetOf(frame);
    if (!w || !w->client) return false;
    facts->clientWidth = w->client->width();
    facts->clientHeight = w->client->height();
    facts->title = w->windowTitle().toStdString();
    facts->visible = w->isVisible();
    return true;
}

bool GrabClient(HWND frame, std::vector<uint8_t>* bgr, int* width, int* height) {
    ClientWidget* client;
    {
        // The lock must end before grab(): the grab paints the client, whose paintEvent calls
        // ProcOf, which takes this same non-recursive mutex and would deadlock.
        std::lock_guard<std::mutex> lock(S().m);
        FrameWidget* w = FrameWidgetOf(frame);
        if (!w || !w->client) return false;
        client = w->client;
    }
    QImage image = client->grab().toImage();
    *width = image.width();
    *height = image.height();
    // Rows are packed without padding. With a width of 5, pixel (2, 1) starts at byte (1 * 5 + 2)
    // * 3 = 21.
    bgr->resize(size_t(*width) * *height * 3);
    for (int y = 0; y < *height; ++y)
        for (int x = 0; x < *width; ++x) {
            QRgb c = image.pixel(x, y);
            uint8_t* d = bgr->data() + (size_t(y) * *width + x) * 3;
            d[0] = uint8_t(qBlue(c));
            d[1] = uint8_t(qGreen(c));
            d[2] = uint8_t(qRed(c));
        }
    return true;
}

std::vector<BoxFacts> OpenBoxes() {
    QCoreApplication::processEvents();
    std::vector<BoxFacts> boxes;
    if (!GuiRunning()) return boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        // Qt::Dialog and Qt::Tool contain the Qt::Window bit too, so the type is masked out and
        // compared whole; testing the bit alone would accept them as well.
        Qt::WindowFlags f = box->windowFlags();
        boxes.push_back({box->text().toStdString(), box->windowTitle().toStdString(),
                         box->textFormat() == Qt::PlainText, (f & Qt::WindowStaysOnTopHint) != 0,
                         (f & Qt::WindowType_Mask) == Qt::Window});
    }
    return boxes;
}

void AnswerOpenBoxes() {
    if (!GuiRunning()) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // A box without buttons is skipped, since first() needs a list that is not empty.
        if (box && box->isVisible() && !box->buttons().isEmpty()) box->buttons().first()->click();
    }
    // Handles what the clicks have queued before the caller goes on.
    QCoreApplication::processEvents();
}

}  // namespace platform
