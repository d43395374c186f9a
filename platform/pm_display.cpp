// Whether the window program has a display it can reach, asked before the
// toolkit starts: the toolkit aborts the process when it cannot connect,
// where the program should end with one line (the viewer) or choose
// without asking the screen (the launcher). An X display is reached as
// the toolkit reaches it (local or remote, with its authorisation); a
// Wayland display counts when its socket answers and the toolkit can
// speak Wayland here.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QLibraryInfo>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/pm_window_state.h"

namespace platform::pm {

namespace {

bool XDisplayAnswers(const char* display) {
    xcb_connection_t* c = xcb_connect(display, nullptr);
    bool ok = c && xcb_connection_has_error(c) == 0;
    if (c) xcb_disconnect(c);
    return ok;
}

bool WaylandDisplayAnswers(const char* display) {
    std::string path = display;
    if (path.empty()) return false;
    if (path[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (!ok) return false;
    QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
    return !platforms.entryList({"libqwayland*.so"}, QDir::Files).isEmpty();
}

}  // namespace

std::string DisplayProblem() {
    // A platform named for the toolkit (offscreen, say) needs no display.
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    if (qpa && *qpa) return "";
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (x && !*x) x = nullptr;
    if (wayland && !*wayland) wayland = nullptr;
    if (!x && !wayland) return "DISPLAY is not set: there is no display to show the window on";
    if (x && XDisplayAnswers(x)) return "";
    if (wayland && WaylandDisplayAnswers(wayland)) return "";
    return std::string("cannot open the display ") + (x ? x : wayland);
}

}  // namespace platform::pm
