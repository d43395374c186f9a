// Window and graphics services on Qt 6 Widgets.
#include "platform/pm_window.h"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/control_program.h"

namespace {

// ------------------------------------------------------------ bookkeeping

struct Queue {
    // Guarded by State::m, as is the wait on cv; a queue has no mutex of its own.
    std::deque<QMSG> messages;
    // Set when the main thread made the queue. Its reader sleeps in Qt's event loop and not on cv,
    // so Push has to wake Qt as well.
    bool main = false;
    std::condition_variable cv;
};

class FrameWidget;
class ClientWidget;

// A frame and its client have a record each, and both records name both handles, so either handle
// leads to the pair.
struct WindowRec {
    bool frame = false;
    PFNWP proc = nullptr;
    HWND frameHwnd = 0;
    HWND clientHwnd = 0;
    // Turns null by itself when Qt deletes the widget, so a leftover record does not hold a
    // dangling pointer.
    QPointer<QWidget> widget;
    // The queue of the thread that created the window, where WinPostMsg delivers.
    HMQ queue = 0;
};

// Serves two kinds of space: a window's, with painter and height set for the length of a paint,
// and a memory one, which has no painter and holds the bitmap selected into it. GpiBitBlt draws
// only to the first kind.
struct PsRec {
    bool memory = false;
    QPainter* painter = nullptr;  // a window's paint presentation space
    int height = 0;               // of the painted area, for lower-left origin
    HBITMAP bitmap = 0;
};

struct State {
    // Guards the maps and the handle counter. It is not recursive, so code has to release it
    // before calling ProcOf, Push or a window procedure.
    std::mutex m;
    std::map<HAB, pid_t> anchors;
    std::map<HMQ, std::shared_ptr<Queue>> queues;
    std::map<HWND, WindowRec> windows;
    std::map<std::string, PFNWP> classes;
    std::map<HPS, PsRec> presentationSpaces;
    // Row 0 of an image is the top one, while the graphics calls count scan lines from the bottom,
    // so each access flips the row number.
    std::map<HBITMAP, QImage> bitmaps;
    std::map<HDC, int> deviceContexts;
    // One counter serves every kind of handle, so a bitmap's number is not also a window's. It
    // starts above HWND_DESKTOP.
    ULONG next = 0x100;
    platform::MessageBoxHook boxHook;
    const uint8_t* strings = nullptr;
    size_t stringsSize = 0;
    const uint8_t* menu = nullptr;
    size_t menuSize = 0;
    // Null until WinInitialize has run on the main thread with a display; GuiRunning tests just
    // this.
    QApplication* app = nullptr;
};

State& S() {
    static State* s = new State;  // never destroyed: worker threads may outlive main
    return *s;
}

// The calling thread's own queue, 0 when it has none. New windows take it as the place for their
// messages.
thread_local HMQ t_queue = 0;

pid_t Tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }
// Linux gives the first thread a kernel id equal to the process id.
bool OnMainThread() { return Tid() == getpid(); }
bool GuiRunning() { return S().app != nullptr; }

// Does no locking, so S().m has to be held by the caller.
HWND FrameOf(HWND hwnd) {
    auto it = S().windows.find(hwnd);
    return it == S().windows.end() ? 0 : it->second.frameHwnd;
}

// Copies the pointer out and releases the lock, so the procedure itself runs unlocked and may call
// back into the window layer.
PFNWP ProcOf(HWND hwnd) {
    std::lock_guard<std::mutex> lock(S().m);
    auto it = S().windows.find(hwnd);
    return it == S().windows.end() ? nullptr : it->second.proc;
}

void Wake() {
    // A queued call may come from any thread. Empty as it is, it makes the processEvents wait in
    // WinGetMsg return and look at the queue again.
    if (GuiRunning()) QMetaObject::invokeMethod(S().app, [] {}, Qt::QueuedConnection);
}

bool Push(HMQ hmq, const QMSG& msg) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> lock(S().m);
        auto it = S().queues.find(hmq);
        if (it == S().queues.end()) return false;
        // Held by a shared pointer, because the queue may be destroyed between the unlock and the
        // notify below.
        q = it->second;
        // Stored under the same mutex the reader holds while it checks for messages, so the
        // wake-up cannot fall between its check and its sleep.
        q->messages.push_back(msg);
    }
    q->cv.notify_all();
    if (q->main) Wake();
    return true;
}

// Counted for GLIMPY_STATS.
std::atomic<uint64_t> g_paints{0};
std::atomic<uint64_t> g_invalidations{0};

// ------------------------------------------------------------- the frame

int MenuHeight() {
    static int h = 0;
    // Measured once, from a one-item bar in the running style. Before the toolkit runs no widget
    // can be built; the fallback of 24 is returned but not kept, so a later call still measures.
    if (h == 0 && GuiRunning()) {
        QMenuBar bar;
        bar.addAction("X");
        h = bar.sizeHint().height();
    }
    return h > 0 ? h : 24;
}

void ApplyMinMax(HWND frame, ULONG fl);

class ClientWidget : public QWidget {
  public:
    explicit ClientWidget(HWND hwnd, QWidget* parent) : QWidget(parent), hwnd_(hwnd) {
        // Tells Qt not to clear the area before paintEvent, which spares a fill and a flicker;
        // what the window's procedure does not draw is left undefined.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAutoFillBackground(false);
    }
    // Non-null only while WM_PAINT is being handled. WinBeginPaint takes the painter from here and
    // refuses when there is none.
    QPainter* painter = nullptr;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        ++g_paints;
        painter = &p;
        // Called directly and not posted, because the painter lives on this stack frame and is
        // gone once paintEvent returns.
        if (PFNWP proc = ProcOf(hwnd_)) proc(hwnd_, WM_PAINT, 0, 0);
        painter = nullptr;
    }

  private:
    HWND hwnd_;
};

// The top-level window that holds the menu bar and the client. It turns Qt's close and maximise
// events into messages for the window procedures, which decide what happens.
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
    // Position and size from before the maximise, the geometry that a restore proposes.
    QRect normalGeometry;
    // Whether the frame counts as maximised. Qt's own window state cannot tell, since ApplyMinMax
    // resets it to normal even for a maximise.
    bool zoomed = false;
    // Set while ApplyMinMax changes the window, so that changeEvent does not take those changes
    // for a request and start over.
    bool applying = false;

  protected:
    void resizeEvent(QResizeEvent*) override {
        int mh = menuBar ? MenuHeight() : 0;
        if (menuBar) menuBar->setGeometry(0, 0, width(), mh);
        // The client gets what the menu bar leaves: in a 640 by 480 frame with a bar of 24, it
        // sits at (0, 24) and measures 640 by 456.
        if (client) client->setGeometry(0, mh, width(), height() - mh);
    }
    void closeEvent(QCloseEvent* e) override {
        // Refusing the event keeps the window open. The program gets WM_CLOSE in its queue and
        // decides; the default procedure answers it with WM_QUIT.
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

FrameWidget* FrameWidgetOf(HWND frame) {
    auto it = S().windows.find(frame);
    // Client handles are refused too, as the cast below holds only for frame records. A frame
    // whose widget is gone also gives nullptr.
    if (it == S().windows.end() || !it->second.frame) return nullptr;
    return static_cast<FrameWidget*>(it->second.widget.data());
}

// Sends WM_MINMAXFRAME with the proposed position and applies what the
// frame's procedures leave in it.
void ApplyMinMax(HWND frame, ULONG fl) {
    FrameWidget* w = FrameWidgetOf(frame);
    if (!w) return;
    QRect avail = w->screen() ? w->screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    int screenH = w->screen() ? w->screen()->geometry().height() : avail.height();
    SWP swp{};
    swp.fl = fl;
    swp.hwnd = frame;
    if (fl & SWP_MAXIMIZE) {
        // Only the first maximise stores the geometry; a repeated one would otherwise save the
        // maximised size as the one to go back to.
        if (!w->zoomed) w->normalGeometry = QRect(w->pos(), w->size());
        swp.cx = avail.width();
        swp.cy = avail.height();
        swp.x = avail.x();
        // The lower edge counted from the bottom of the screen: with a screen height of 1080, an
        // area that starts at 30 and is 1000 high gives y = 50.
        swp.y = screenH - (avail.y() + avail.height());
    } else {
        QRect g = w->zoomed ? w->normalGeometry : QRect(w->pos(), w->size());
        swp.cx = g.width();
        swp.cy = g.height();
        swp.x = g.x();
        swp.y = screenH - (g.y() + g.height());
    }
    PFNWP proc = ProcOf(frame);
    // Runs synchronously, so swp can live on the stack. The procedures shrink or move the proposal
    // in place, and what they leave is applied below.
    if (proc) proc(frame, WM_MINMAXFRAME, reinterpret_cast<MPARAM>(&swp), 0);
    w->applying = true;
    if (fl & SWP_MINIMIZE) {
        w->showMinimized();
    } else {
        // Takes the window out of Qt's maximised state, in which the screen area and not the
        // chosen size would rule.
        w->setWindowState(Qt::WindowNoState);
        // A fixed size leaves the user no border to drag; later size changes go through the same
        // call.
        w->setFixedSize(swp.cx, swp.cy);
        // The reverse of the flip above: y = 50 and cy = 600 on a screen 1080 high put the top
        // edge at 430.
        w->move(swp.x, screenH - swp.y - swp.cy);
        w->zoomed = (fl & SWP_MAXIMIZE) != 0;
    }
    w->applying = false;
}

MRESULT FrameDefaultProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    // Accepts the proposal as it stands; a program limits the size by subclassing the frame and
    // editing the SWP first.
    if (msg == WM_MINMAXFRAME) return 0;
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Stored menu template: length, code page, reserved, count, then items of
// style, attributes, command id and text.
void BuildMenu(FrameWidget* frame, HWND client) {
    const uint8_t* m = S().menu;
    // Without a complete ten-byte header the frame gets no menu bar, and the client fills it.
    if (!m || S().menuSize < 10) return;
    // Reads two bytes, low one first: 0x2C, 0x01 gives 300. The caller checks the bounds.
    auto u16 = [&](size_t at) { return static_cast<unsigned>(m[at] | (m[at + 1] << 8)); };
    unsigned count = u16(8);
    size_t at = 10;
    frame->menuBar = new QMenuBar(frame);
    // The count comes from the template, so the size is tested as well and a cut-off template ends
    // the loop early.
    for (unsigned i = 0; i < count && at + 6 < S().menuSize; ++i) {
        unsigned id = u16(at + 4);
        const char* text = reinterpret_cast<const char*>(m + at + 6);
        // Stops at the end of the template when a text has no NUL.
        size_t len = strnlen(text, S().menuSize - at - 6);
        // The tilde before a mnemonic letter in the template becomes the ampersand that Qt
        // expects.
        QString label = QString::fromLatin1(text, static_cast<int>(len)).replace('~', '&');
        QAction* action = frame->menuBar->addAction(label);
        // Posted and not sent, so a command reaches the client through its message queue like
        // other input. The lambda keeps the handle, which WinPostMsg looks up anew each time.
        QObject::connect(action, &QAction::triggered, [client, id] { WinPostMsg(client, WM_COMMAND, id, 0); });
        // Past the six fixed bytes, the text and its NUL: "~Open" moves on by 6 + 5 + 1 = 12.
        at += 6 + len + 1;
    }
}

// The box of an error (Cancel, error icon) or of information (OK,
// information icon), deleted when it closes.
QMessageBox* MakeBox(const std::string& text, const std::string& caption, ULONG style) {
    QMessageBox* box = new QMessageBox();
    box->setWindowTitle(QString::fromLatin1(caption.c_str()));
    box->setText(QString::fromLatin1(text.c_str()));
    box->setIcon((style & 0xF0) == MB_ERROR ? QMessageBox::Critical : QMessageBox::Information);
    box->setStandardButtons((style & 0x0F) == MB_CANCEL ? QMessageBox::Cancel : QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("glimpy-message-box");
    return box;
}

ULONG ShowBox(const std::string& text, const std::string& caption, ULONG style) {
    // Runs an event loop of its own until the box closes, so other windows still repaint. Belongs
    // on the main thread; workers take the queued route in WinMessageBox.
    int r = MakeBox(text, caption, style)->exec();
    return r == QMessageBox::Cancel ? MBID_CANCEL : MBID_OK;
}

}  // namespace

// Whether an X server answers at DISPLAY, so that a wrong setting ends the
// program cleanly instead of in the toolkit's abort.
bool XDisplayReachable(const char* display) {
    std::string d = display ? display : "";
    // The last colon separates host from number, and a name without one is refused. For ":0.1" the
    // host is empty and atoi stops at the dot, giving display 0.
    auto colon = d.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = d.substr(0, colon);
    int number = std::atoi(d.c_str() + colon + 1);
    if (host.empty() || host == "unix") {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%d", number);
        // The connection is only a probe: it is closed again below without a word of the protocol.
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (!ok) {
            // The abstract name Linux servers also listen on.
            std::memset(addr.sun_path, 0, sizeof addr.sun_path);
            // An abstract name starts with a zero byte, hence the text at sun_path + 1. The length
            // passed to connect must end with the text, as trailing zeros would count as part of
            // the name: for X0 that is 2 + 1 + 17 = 20 bytes.
            int n = std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "/tmp/.X11-unix/X%d", number);
            ok = connect(fd, reinterpret_cast<sockaddr*>(&addr),
                         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n)) == 0;
        }
        close(fd);
        return ok;
    }
    return true;  // a remote display: left to the toolkit
}

// ------------------------------------------------------- anchor and queue

HAB WinInitialize(ULONG options) {
    platform::ParkIfSuspended();
    if (options != 0) return NULLHANDLE;
    // Only the main thread makes the application object, and only once. A worker's call, or a
    // second one, skips to the anchor.
    if (OnMainThread() && !S().app) {
        const char* qpa = std::getenv("QT_QPA_PLATFORM");
        bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
        if (!qpa && !display) return NULLHANDLE;  // nowhere to show a window
        // X is probed only when no Qt platform is forced and no Wayland display is named, since in
        // those cases Qt may not use DISPLAY at all.
        if (!qpa && !std::getenv("WAYLAND_DISPLAY") && !XDisplayReachable(std::getenv("DISPLAY"))) {
            std::fprintf(stderr, "glimpy: cannot open the display %s\n", std::getenv("DISPLAY"));
            return NULLHANDLE;
        }
        // Static because QApplication refers to argc and argv for as long as it lives.
        static int argc = 1;
        static char name[] = "glimpy";
        static char* argv[] = {name, nullptr};
        S().app = new QApplication(argc, argv);
    }
    std::lock_guard<std::mutex> lock(S().m);
    HAB hab = S().next++;
    S().anchors[hab] = Tid();
    return hab;
}

BOOL WinTerminate(HAB hab) {
    platform::ParkIfSuspended();
    std::lock_guard<std::mutex> lock(S().m);
    return S().anchors.erase(hab) ? TRUE : FALSE;
}

HMQ WinCreateMsgQueue(HAB hab, LONG) {
    platform::ParkIfSuspended();
    std::lock_guard<std::mutex> lock(S().m);
    // Needs a live anchor and a thread without a queue; a second queue would leave the first
    // unread, as WinGetMsg reads only t_queue.
    if (!S().anchors.count(hab) || t_queue) return NULLHANDLE;
    HMQ hmq = S().next++;
    auto q = std::make_shared<Queue>();
    q->main = OnMainThread();
    S().queues[hmq] = q;
    t_queue = hmq;
    return hmq;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
    platform::ParkIfSuspended();
    if (OnMainThread()) {
        // GLIMPY_STATS: paints and invalidations of the run, for measurements.
        if (const char* path = std::getenv("GLIMPY_STATS")) {
            // Opened for appending, so several runs collect in one file; if it cannot be opened,
            // the line is dropped.
            if (FILE* f = std::fopen(path, "a")) {
                std::fprintf(f, "window paints=%llu invalidations=%llu\n",
                             static_cast<unsigned long long>(g_paints.load()),
                             static_cast<unsigned long long>(g_invalidations.load()));
                std::fclose(f);
            }
        }
    }
    std::lock_guard<std::mutex> lock(S().m);
    if (!S().queues.erase(hmq)) return FALSE;
    // Frees the calling thread to create another queue.
    if (t_queue == hmq) t_queue = 0;
    return TRUE;
}

// Returns the thread's next message, or FALSE for WM_QUIT, which ends the caller's loop, and for a
// thread without a queue. The window and the filter arguments are ignored.
BOOL WinGetMsg(HAB, QMSG* qmsg, HWND, ULONG, ULONG) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> lock(S().m);
        auto it = S().queues.find(t_queue);
        if (it == S().queues.end()) return FALSE;
        // A reference of its own keeps the queue alive while this thread waits on it.
        q = it->second;
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(S().m);
            if (!q->messages.empty()) {
                *qmsg = q->messages.front();
                q->messages.pop_front();
                return qmsg->msg == WM_QUIT ? FALSE : TRUE;
            }
            if (!q->main || !GuiRunning()) {
                platform::BlockingScope blocking;
                // Releases S().m while asleep, so that Push can add a message; the predicate also
                // covers spurious wake-ups.
                q->cv.wait(lock, [&] { return !q->messages.empty(); });
                continue;
            }
        }
        // The main thread waits inside Qt, so that painting, input and queued calls go on between
        // messages. The lock's scope has ended by now, because handlers run from here take S().m
        // themselves.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

MRESULT WinDispatchMsg(HAB, QMSG* qmsg) {
    // Messages posted to a queue and not to a window have no handle and are dropped here.
    if (!qmsg || !qmsg->hwnd) return 0;
    PFNWP proc = ProcOf(qmsg->hwnd);
    return proc ? proc(qmsg->hwnd, qmsg->msg, qmsg->mp1, qmsg->mp2) : 0;
}

BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2) {
    platform::ParkIfSuspended();
    return Push(hmq, QMSG{0, msg, mp1, mp2, 0, 0, 0, 0}) ? TRUE : FALSE;
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    platform::ParkIfSuspended();
    HMQ q;
    {
        std::lock_guard<std::mutex> lock(S().m);
        auto it = S().windows.find(hwnd);
        if (it == S().windows.end()) return FALSE;
        // Copied out so that the lock ends before Push takes the same mutex.
        q = it->second.queue;
    }
    return Push(q, QMSG{hwnd, msg, mp1, mp2, 0, 0, 0, 0}) ? TRUE : FALSE;
}

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    // Straight to the procedure on the caller's thread, without the queue; an unknown window
    // answers 0.
    PFNWP proc = ProcOf(hwnd);
    return proc ? proc(hwnd, msg, mp1, mp2) : 0;
}

// --------------------------------------------------------------- windows

BOOL WinRegisterClass(HAB hab, PCSZ className, PFNWP proc, ULONG, ULONG) {
    std::lock_guard<std::mutex> lock(S().m);
    if (!S().anchors.count(hab) || !className || !proc) return FALSE;
    // Registering a name again replaces the procedure for windows created later; existing ones
    // keep the pointer copied at their creation.
    S().classes[className] = proc;
    return TRUE;
}

HWND WinCreateStdWindow(HWND parent, ULONG, ULONG* createFlags, PCSZ className, PCSZ title, ULONG,
                        HMODULE, ULONG id, HWND* client) {
    // Widgets may be made only on the main thread and with the toolkit running, so other calls
    // fail before anything is allocated.
    if (parent != HWND_DESKTOP || !createFlags || !className || !GuiRunning() || !OnMainThread())
        return NULLHANDLE;
    PFNWP clientProc;
    HWND frameHwnd, clientHwnd;
    {
        std::lock_guard<std::mutex> lock(S().m);
        auto it = S().classes.find(className);
        if (it == S().classes.end()) return NULLHANDLE;
        clientProc = it->second;
        // Both numbers are drawn before the widgets are built, because the constructors store
        // their handle.
        frameHwnd = S().next++;
        clientHwnd = S().next++;
    }
    auto* frame = new FrameWidget(frameHwnd);
    frame->setWindowTitle(QString::fromLatin1(title ? title : ""));
    frame->client = new ClientWidget(clientHwnd, frame);
    {
        // Both records are in place before WM_CREATE goes out, so the client's procedure can
        // already post to its window or ask for its size.
        std::lock_guard<std::mutex> lock(S().m);
        WindowRec f;
        f.frame = true;
        f.proc = FrameDefaultProc;
        f.frameHwnd = frameHwnd;
        f.clientHwnd = clientHwnd;
        f.widget = frame;
        f.queue = t_queue;
        S().windows[frameHwnd] = f;
        WindowRec c;
        c.proc = clientProc;
        c.frameHwnd = frameHwnd;
        c.clientHwnd = clientHwnd;
        c.widget = frame->client;
        c.queue = t_queue;
        S().windows[clientHwnd] = c;
    }
    if ((*createFlags & FCF_MENU) && id == 1) BuildMenu(frame, clientHwnd);
    // A non-zero answer refuses the window. Everything made so far is taken down again, and the
    // client sees WM_DESTROY on the way.
    if (clientProc(clientHwnd, WM_CREATE, 0, 0) != 0) {
        WinDestroyWindow(frameHwnd);
        return NULLHANDLE;
    }
    if (client) *client = clientHwnd;
    return frameHwnd;
}

// Accepts the frame's or the client's handle and removes the pair.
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
    // Sent while the records still exist, so the procedure can use its handle, and outside the
    // lock, so it can call the window layer.
    if (PFNWP proc = ProcOf(client)) proc(client, WM_DESTROY, 0, 0);
    QWidget* w;
    {
        std::lock_guard<std::mutex> lock(S().m);
        w = S().windows[frame].widget;
        S().windows.erase(client);
        S().windows.erase(frame);
    }
    // Deleting the frame deletes its children with it, the client and the menu bar. The records
    // went first, so no lookup finds a window half torn down.
    delete w;
    return TRUE;
}

PFNWP WinSubclassWindow(HWND hwnd, PFNWP proc) {
    std::lock_guard<std::mutex> lock(S().m);
    auto it = S().windows.find(hwnd);
    if (it == S().windows.end() || !proc) return nullptr;
    // Handed back so that the new procedure can pass on the messages it does not treat.
    PFNWP old = it->second.proc;
    it->second.proc = proc;
    return old;
}

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM, MPARAM) {
    if (msg == WM_CLOSE) {
        HMQ q;
        {
            std::lock_guard<std::mutex> lock(S().m);
            auto it = S().windows.find(hwnd);
            // For a window already gone, the quit goes to the calling thread's own queue.
            q = it == S().windows.end() ? t_queue : it->second.queue;
        }
        WinPostQueueMsg(q, WM_QUIT, 0, 0);
    }
    return 0;
}

BOOL WinSetWindowPos(HWND hwnd, HWND, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    FrameWidget* w;
    {
        std::lock_guard<std::mutex> lock(S().m);
        w = FrameWidgetOf(hwnd);
    }
    if (!w || !OnMainThread()) return FALSE;
    // The window state is settled first, then size, position and visibility, so that a window
    // shown by this call appears in its final place.
    if (fl & (SWP_MAXIMIZE | SWP_MINIMIZE)) {
        ApplyMinMax(hwnd, fl & (SWP_MAXIMIZE | SWP_MINIMIZE));
    } else if ((fl & SWP_RESTORE) && (w->zoomed || w->isMinimized())) {
        ApplyMinMax(hwnd, SWP_RESTORE);
    }
    // An explicit size is ignored along with maximise or minimise, where ApplyMinMax has set the
    // outcome.
    if ((fl & SWP_SIZE) && !(fl & (SWP_MAXIMIZE | SWP_MINIMIZE))) w->setFixedSize(cx, cy);
    if (fl & SWP_MOVE) {
        int screenH = w->screen() ? w->screen()->geometry().height() : 768;
        // Uses the height after any resize above, since y names the lower edge: screen 1080, y =
        // 80 and height 600 put the top at 400.
        w->move(x, screenH - y - w->height());
    }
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
        case SV_CYTITLEBAR: return 0;
        case SV_CYMENU: return MenuHeight();
        case SV_CXSCREEN:
            return GuiRunning() && QGuiApplication::primaryScreen()
                       ? QGuiApplication::primaryScreen()->geometry().width() : 0;
        case SV_CYSCREEN:
            return GuiRunning() && QGuiApplication::primaryScreen()
                       ? QGuiApplication::primaryScreen()->geometry().height() : 0;
        default: return 0;
    }
}

BOOL WinInvalidateRect(HWND hwnd, const RECTL*, BOOL) {
    platform::ParkIfSuspended();
    QPointer<QWidget> w;
    {
        std::lock_guard<std::mutex> lock(S().m);
        auto it = S().windows.find(hwnd);
        if (it == S().windows.end() || !GuiRunning()) return FALSE;
        w = it->second.widget;
    }
    // The rectangle is ignored and the whole widget repainted. Requests are counted here, paints
    // in paintEvent; Qt merges updates, so the second number can be smaller.
    ++g_invalidations;
    // Widgets may be touched only on the main thread, while this call may come from a worker. The
    // QPointer is tested when the call runs, as the window may be gone by then.
    QMetaObject::invokeMethod(S().app, [w] { if (w) w->update(); }, Qt::QueuedConnection);
    return TRUE;
}

LONG WinLoadString(HAB, HMODULE, ULONG id, LONG bufferLength, char* buffer) {
    if (!buffer || bufferLength <= 0) return 0;
    const uint8_t* s = S().strings;
    // The table is a block of 16 strings, ids 0 to 15.
    if (!s || S().stringsSize < 2 || id > 15) return 0;
    size_t at = 2;  // after the code page
    // The entries have no index, so each one before the wanted string is stepped over. With a
    // first length byte of 3, string 1 has its length byte at 2 + 1 + 3 = 6 and its text at 7.
    for (ULONG i = 0; i <= id; ++i) {
        if (at >= S().stringsSize) return 0;
        size_t len = s[at];  // counts the text and its NUL
        if (i == id) {
            if (len == 0 || at + 1 + len > S().stringsSize) return 0;
            // Leaves out the stored NUL and cuts to the buffer: a length of 6 and a buffer of 4
            // copy min(5, 3) = 3 characters, followed by a new NUL.
            size_t n = std::min<size_t>(len - 1, static_cast<size_t>(bufferLength - 1));
            std::memcpy(buffer, s + at + 1, n);
            buffer[n] = '\0';
            return static_cast<LONG>(n);
        }
        at += 1 + len;
    }
    return 0;
}

ULONG WinMessageBox(HWND, HWND, PCSZ text, PCSZ caption, ULONG, ULONG style) {
    // Asks for an answer by the first route open: the hook, the log variable, standard error when
    // no toolkit runs, and then a real box.
    platform::BlockingScope blocking;
    std::string t = text ? text : "";
    std::string c = caption ? caption : "";
    platform::MessageBoxHook hook;
    {
        std::lock_guard<std::mutex> lock(S().m);
        hook = S().boxHook;
    }
    // Called on a copy and outside the lock, so the hook may use the window layer or be replaced
    // meanwhile.
    if (hook) return hook(t, c, style);
    // Process-level test seams: GLIMPY_BOX_TRACE records every box and still
    // shows it; GLIMPY_BOX_LOG records it and answers at once.
    for (const char* var : {"GLIMPY_BOX_TRACE", "GLIMPY_BOX_LOG"}) {
        if (const char* path = std::getenv(var)) {
            if (FILE* f = std::fopen(path, "a")) {
                std::fprintf(f, "%04X|%s|%s\n", unsigned(style), c.c_str(), t.c_str());
                std::fclose(f);
            }
        }
    }
    // Without a user, the answer is the one button the box would have had.
    if (std::getenv("GLIMPY_BOX_LOG")) return (style & 0x0F) == MB_CANCEL ? MBID_CANCEL : MBID_OK;
    if (!GuiRunning()) {
        std::fprintf(stderr, "%s: %s\n", c.c_str(), t.c_str());
        return (style & 0x0F) == MB_CANCEL ? MBID_CANCEL : MBID_OK;
    }
    // The main thread must not take the route below: it would wait for a queued call that only it
    // can run.
    if (OnMainThread()) return ShowBox(t, c, style);
    // From a worker: the box lives on the main thread; only the caller waits.
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        ULONG result = MBID_ERROR;
    };
    // Shared by this call and the lambdas, so it lasts until the last of them is done with it.
    auto wait = std::make_shared<Wait>();
    QMetaObject::invokeMethod(S().app, [wait, t, c, style] {
        QMessageBox* box = MakeBox(t, c, style);
        QObject::connect(box, &QMessageBox::finished, [wait](int r) {
            std::lock_guard<std::mutex> lock(wait->m);
            wait->result = r == QMessageBox::Cancel ? MBID_CANCEL : MBID_OK;
            wait->done = true;
            wait->cv.notify_all();
        });
        // Unlike exec, open returns at once, so the main thread goes on with its message loop
        // while the box is up.
        box->open();
    }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(wait->m);
    // The predicate lets an answer that came before the wait began end it at once.
    wait->cv.wait(lock, [&] { return wait->done; });
    return wait->result;
}

// ---------------------------------------------------------------- graphics

HPS WinBeginPaint(HWND hwnd, HPS, RECTL*) {
    std::lock_guard<std::mutex> lock(S().m);
    auto it = S().windows.find(hwnd);
    if (it == S().windows.end()) return NULLHANDLE;
    // The checked cast refuses frame handles, and the painter test refuses calls made outside
    // WM_PAINT.
    auto* client = dynamic_cast<ClientWidget*>(it->second.widget.data());
    if (!client || !client->painter) return NULLHANDLE;
    HPS hps = S().next++;
    PsRec ps;
    ps.painter = client->painter;
    // Kept with the space because GpiBitBlt needs it to turn lower-left coordinates into Qt's.
    ps.height = client->height();
    S().presentationSpaces[hps] = ps;
    return hps;
}

BOOL WinEndPaint(HPS hps) {
    std::lock_guard<std::mutex> lock(S().m);
    // Drops the record only; the painter belongs to paintEvent, which ends it.
    return S().presentationSpaces.erase(hps) ? TRUE : FALSE;
}

HDC DevOpenDC(HAB, LONG type, PCSZ, LONG, void*, HDC) {
    if (type != OD_MEMORY) return NULLHANDLE;
    std::lock_guard<std::mutex> lock(S().m);
    HDC hdc = S().next++;
    // Just the presence of the key counts; GpiCreatePS checks for it.
    S().deviceContexts[hdc] = 1;
    return hdc;
}

HDC DevCloseDC(HDC hdc) {
    std::lock_guard<std::mutex> lock(S().m);
    // Success is NULLHANDLE here, and a failure gives the handle back, the reverse of the calls
    // that return BOOL.
    return S().deviceContexts.erase(hdc) ? NULLHANDLE : hdc;
}

HPS GpiCreatePS(HAB, HDC hdc, SIZEL*, ULONG) {
    std::lock_guard<std::mutex> lock(S().m);
    if (!S().deviceContexts.count(hdc)) return NULLHANDLE;
    HPS hps = S().next++;
    PsRec ps;
    ps.memory = true;
    S().presentationSpaces[hps] = ps;
    return hps;
}

BOOL GpiDestroyPS(HPS hps) {
    std::lock_guard<std::mutex> lock(S().m);
    return S().presentationSpaces.erase(hps) ? TRUE : FALSE;
}

HBITMAP GpiCreateBitmap(HPS hps, const BITMAPINFOHEADER* header, ULONG, const void*, const void*) {
    if (!header || header->cBitCount != 24 || header->cPlanes != 1) return NULLHANDLE;
    std::lock_guard<std::mutex> lock(S().m);
    if (!S().presentationSpaces.count(hps)) return NULLHANDLE;
    HBITMAP bmp = S().next++;
    // This format stores blue, green and red bytes in that order, as the incoming scan lines do,
    // so GpiSetBitmapBits can copy them unchanged.
    QImage image(header->cx, header->cy, QImage::Format_BGR888);
    image.fill(Qt::black);
    S().bitmaps[bmp] = image;
    return bmp;
}

HBITMAP GpiSetBitmap(HPS hps, HBITMAP bitmap) {
    std::lock_guard<std::mutex> lock(S().m);
    auto it = S().presentationSpaces.find(hps);
    // The error is all ones and not 0, as 0 is the proper answer when no bitmap was selected
    // before.
    if (it == S().presentationSpaces.end()) return HBITMAP(-1);
    HBITMAP old = it->second.bitmap;
    it->second.bitmap = bitmap;
    return old;
}

BOOL GpiDeleteBitmap(HBITMAP bitmap) {
    std::lock_guard<std::mutex> lock(S().m);
    // Deselects the bitmap wherever it is in use, so that no space keeps the handle of a deleted
    // one.
    for (auto& [h, ps] : S().presentationSpaces)
        if (ps.bitmap == bitmap) ps.bitmap = 0;
    return S().bitmaps.erase(bitmap) ? TRUE : FALSE;
}

LONG GpiSetBitmapBits(HPS hps, LONG firstScan, LONG scans, const uint8_t* bits,
                      const BITMAPINFOHEADER* header) {
    std::lock_guard<std::mutex> lock(S().m);
    auto it = S().presentationSpaces.find(hps);
    if (it == S().presentationSpaces.end() || !bits || !header) return GPI_ERROR;
    auto bit = S().bitmaps.find(it->second.bitmap);
    if (bit == S().bitmaps.end()) return GPI_ERROR;
    QImage& image = bit->second;
    const int w = image.width(), h = image.height();
    // Incoming lines are taken to lie cx * 3 bytes apart, with no padding in between; a width of
    // 10 means 30 bytes.
    const size_t row = size_t(header->cx) * 3;
    LONG done = 0;
    // Scan lines count from the bottom; the image's rows from the top.
    for (LONG s = firstScan; s < firstScan + scans && s < h; ++s, ++done)
        std::memcpy(image.scanLine(h - 1 - s), bits + size_t(s - firstScan) * row,
                    std::min<size_t>(row, size_t(w) * 3));
    return done;
}

LONG GpiBitBlt(HPS target, HPS source, LONG count, const POINTL* pts, LONG rop, ULONG) {
    std::lock_guard<std::mutex> lock(S().m);
    auto t = S().presentationSpaces.find(target);
    auto s = S().presentationSpaces.find(source);
    // Only a plain copy to a window's space is served; a memory space has no painter and is
    // refused as a target.
    if (count != 4 || !pts || rop != ROP_SRCCOPY || t == S().presentationSpaces.end() ||
        s == S().presentationSpaces.end() || !t->second.painter)
        return GPI_ERROR;
    auto bit = S().bitmaps.find(s->second.bitmap);
    if (bit == S().bitmaps.end()) return GPI_ERROR;
    const QImage& src = bit->second;
    // Differences of the corners, so the far corner is not included. Mirrored or empty rectangles
    // are refused below, which also keeps the divisions by tw and th from meeting zero.
    const int tw = pts[1].x - pts[0].x, th = pts[1].y - pts[0].y;
    const int sw = pts[3].x - pts[2].x, sh = pts[3].y - pts[2].y;
    if (tw <= 0 || th <= 0 || sw <= 0 || sh <= 0) return GPI_ERROR;
    // Rows and columns that a compression eliminates are dropped, not
    // blended: target pel (x, y) shows source pel (x sw / tw, y sh / th),
    // both counted from the lower left.
    // Built in the window surface's own format, so that drawing it is a
    // plain copy with no conversion.
    QImage out(tw, th, QImage::Format_RGB32);
    const int srcH = src.height();
    for (int y = 0; y < th; ++y) {
        int sy = pts[2].y + int(int64_t(y) * sh / th);
        // Flips to the image's rows and clamps, so a source rectangle reaching past the bitmap
        // repeats its edge line and does not read outside.
        const uint8_t* sline = src.constScanLine(std::clamp(srcH - 1 - sy, 0, srcH - 1));
        auto* dline = reinterpret_cast<uint32_t*>(out.scanLine(th - 1 - y));
        for (int x = 0; x < tw; ++x) {
            int sx = std::clamp(pts[2].x + int(int64_t(x) * sw / tw), 0, src.width() - 1);
            const uint8_t* p = sline + 3 * sx;  // blue, green, red
            dline[x] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        }
    }
    // The upper edge in Qt's coordinates: a client 456 high, y = 0 and th = 400 give 56.
    const int top = t->second.height - pts[0].y - th;
    t->second.painter->drawImage(QPoint(pts[0].x, top), out);
    return 1;
}

// ----------------------------------------------------------------- seams

namespace platform {

void SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard<std::mutex> lock(S().m);
    // Setting an empty hook brings the ordinary boxes back, as WinMessageBox tests it before use.
    S().boxHook = std::move(hook);
}

void SetResources(const uint8_t* strings, size_t stringsSize, const uint8_t* menu, size_t menuSize) {
    std::lock_guard<std::mutex> lock(S().m);
    // Neither array is copied, so the caller has to keep both alive; the menu is read when a
    // window is built, the strings at each WinLoadString.
    S().strings = strings;
    S().stringsSize = stringsSize;
    S().menu = menu;
    S().menuSize = menuSize;
}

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
        std::lock_guard<std::mutex> lock(S().m);
        FrameWidget* w = FrameWidgetOf(frame);
        if (!w || !w->client) return false;
        client = w->client;
    }
    // Renders by calling paintEvent, so the client's procedure runs and locks S().m; that is why
    // the lock ended above.
    QImage image = client->grab().toImage();
    *width = image.width();
    *height = image.height();
    // Packed rows from the top, unlike the scan lines of a bitmap: at width 5, pel (1, 1) begins
    // at byte (5 + 1) * 3 = 18.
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

}  // namespace platform
