// The toolkit's message boxes: built on the main thread, which also shows
// those a worker asks for while only the worker waits.
#include <QMessageBox>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/box_text.h"
#include "platform/pm_toolkit.h"
#include "platform/pm_window_state.h"

namespace platform::pm {

namespace {

// A box shows its bytes exactly: as UTF-8 when they are valid UTF-8, else
// one character per byte (Latin-1).
QString BoxText(const std::string& bytes) {
    const std::string text = platform::BoxTextUtf8(bytes);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The box of an error (Cancel, error icon) or of information (OK,
// information icon), deleted when it closes. Its text is plain text. It is
// owned by the desktop, yet kept above the other windows and in the task
// list, so that a click on the main window cannot hide a box that holds
// up a worker.
QMessageBox* MakeBox(const std::string& text, const std::string& caption, ULONG style) {
    QMessageBox* box = new QMessageBox();
    box->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    box->setWindowTitle(BoxText(caption));
    box->setTextFormat(Qt::PlainText);
    box->setText(BoxText(text));
    box->setIcon((style & 0xF0) == MB_ERROR ? QMessageBox::Critical : QMessageBox::Information);
    box->setStandardButtons((style & 0x0F) == MB_CANCEL ? QMessageBox::Cancel : QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("glimpy-message-box");
    return box;
}

ULONG ShowBox(const std::string& text, const std::string& caption, ULONG style) {
    int r = MakeBox(text, caption, style)->exec();
    return r == QMessageBox::Cancel ? MBID_CANCEL : MBID_OK;
}

}  // namespace

ULONG ShowToolkitBox(const std::string& t, const std::string& c, ULONG style) {
    if (OnMainThread()) return ShowBox(t, c, style);
    // From a worker: the box lives on the main thread; only the caller waits.
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        ULONG result = MBID_ERROR;
    };
    auto wait = std::make_shared<Wait>();
    QMetaObject::invokeMethod(
        W().app,
        [wait, t, c, style] {
            QMessageBox* box = MakeBox(t, c, style);
            QObject::connect(box, &QMessageBox::finished, [wait](int r) {
                std::lock_guard<std::mutex> lock(wait->m);
                wait->result = r == QMessageBox::Cancel ? MBID_CANCEL : MBID_OK;
                wait->done = true;
                wait->cv.notify_all();
            });
            box->open();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(wait->m);
    wait->cv.wait(lock, [&] { return wait->done; });
    return wait->result;
}

}  // namespace platform::pm
