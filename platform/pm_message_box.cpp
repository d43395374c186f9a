// Message boxes, shown on the main thread from any thread, with the
// test hook and the GLIMPY_BOX_* seams.
#include <QMessageBox>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/box_text.h"
#include "platform/control_program.h"
#include "platform/pm_state.h"
#include "platform/pm_window.h"
#include "platform/program_lines.h"
#include "platform/stats.h"

using namespace platform::pm;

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

ULONG WinMessageBox(HWND, HWND, PCSZ text, PCSZ caption, ULONG, ULONG style) {
    platform::BlockingScope blocking;
    std::string t = text ? text : "";
    std::string c = caption ? caption : "";
    platform::MessageBoxHook hook;
    {
        std::lock_guard<std::mutex> lock(S().m);
        hook = S().boxHook;
    }
    if (hook) return hook(t, c, style);
    // Process-level test seams: GLIMPY_BOX_TRACE records every box and still
    // shows it; GLIMPY_BOX_LOG records it and answers at once.
    // A file that cannot be written is said once; the box is still shown,
    // or still answered at once. Like the other settings' files, it is
    // opened without waiting: a FIFO there is refused, never waited on.
    static std::atomic<bool> reported[2];
    int seam = 0;
    for (const char* var : {"GLIMPY_BOX_TRACE", "GLIMPY_BOX_LOG"}) {
        const char* path = std::getenv(var);
        if (path && *path) {
            std::string why;
            FILE* f = platform::OpenSettingFile(path, &why);
            if (f) {
                std::fprintf(f, "%04X|%s|%s\n", unsigned(style), c.c_str(), t.c_str());
                if (std::fclose(f) != 0) why = std::strerror(errno);
            }
            if (!why.empty() && !reported[seam].exchange(true))
                platform::Say(std::string(var) + "=" + path + ": cannot be written (" + why +
                              "); boxes are not recorded");
        }
        ++seam;
    }
    if (std::getenv("GLIMPY_BOX_LOG")) return (style & 0x0F) == MB_CANCEL ? MBID_CANCEL : MBID_OK;
    if (!GuiRunning()) {
        platform::SayLine(c.c_str(), t);
        return (style & 0x0F) == MB_CANCEL ? MBID_CANCEL : MBID_OK;
    }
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
        S().app,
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

namespace platform {

void SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard<std::mutex> lock(S().m);
    S().boxHook = std::move(hook);
}

}  // namespace platform
