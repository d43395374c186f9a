// glimpy-tool serve: the options, the listening socket, the HTTP server and
// the camera session, and the main thread's watch over both until a signal
// ends them in the orderly way: the camera first (stopped and closed), then
// the HTTP side (every stream ended, every waiting snapshot answered).
#include "serve/serve_command.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/ending_signals.h"
#include "platform/pm_window.h"
#include "platform/program_lines.h"
#include "report/error_reporting.h"
#include "resources/resources.h"
#include "serve/camera_session.h"
#include "serve/http_server.h"
#include "serve/serve_options.h"
#include "serve/serve_page.h"
#include "shell/headless.h"
#include "snapshot/jpeg_writer.h"

GLIMPY_BEGIN

namespace {

std::atomic<bool> endAsked{false};
std::atomic<unsigned> listeningPort{0};

int ServeFail(int code, const std::string& message) {
    platform::SayLine("glimpy-tool", "serve: " + message);
    return code;
}

// The socket bound and listening; -1 with the reason otherwise.
int Listen(const serve::ServeOptions& o, std::string* error) {
    const int fd = socket(o.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::strerror(errno);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (o.address.ss_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&o.address), o.addressLength) != 0 ||
        listen(fd, 64) != 0) {
        *error = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

std::string BoundAddress(int fd) {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (a.ss_family == AF_INET6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &a6->sin6_addr, host, sizeof host);
        port = ntohs(a6->sin6_port);
        listeningPort = port;
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
    inet_ntop(AF_INET, &a4->sin_addr, host, sizeof host);
    port = ntohs(a4->sin_port);
    listeningPort = port;
    return std::string(host) + ":" + std::to_string(port);
}

}  // namespace

void EndServe() {
    endAsked = true;
}
unsigned ServePort() {
    return listeningPort.load();
}

int ToolServe(const std::vector<std::string>& args) {
    serve::ServeOptions options;
    std::string error;
    if (!serve::ParseServeOptions(args, &options, &error))
        return ServeFail(2, error + "\n" + serve::kServeUsage);
    serve::Credentials credentials;
    // The password file is read before the directory is entered, so that a
    // name relative to where serve was started means that.
    if (!options.authFile.empty() &&
        !serve::ReadCredentials(options.authFile, &credentials, &error))
        return ServeFail(2, "--auth " + error);
    // By a path that still means it once entered: every snapshot enters
    // it again by that path, and /glimpy.jpg is read by it.
    const std::string snapshotDir = DirectoryByPath(options.dir);
    if (!EnterSnapshotDirectory(options.dir, &error)) return ServeFail(1, error);

    signal(SIGPIPE, SIG_IGN);
    endAsked = false;
    listeningPort = 0;
    const int fd = Listen(options, &error);
    if (fd < 0) return ServeFail(1, "cannot listen on " + options.listen + ": " + error);
    const std::string bound = BoundAddress(fd);
    // Before any thread: every thread started from here on inherits the
    // block of the ending signals, which their own thread takes.
    BeginHeadless();

    AttachResources();
    WinLoadString(NULLHANDLE, NULLHANDLE, kStrCameraName, 255, CaptionBuffer);
    serve::FrameExchange frames(kFrameSlotSize);
    serve::HttpLimits limits;
    limits.maxClients = options.maxClients;
    limits.loopbackHostsOnly = options.loopback && options.authFile.empty();
    limits.allowedHosts = options.allowedHosts;
    // The session may wake the server from its threads once it is there.
    std::atomic<serve::HttpServer*> server{nullptr};
    CameraSession session(
        &frames,
        [](void* s) {
            if (serve::HttpServer* h = static_cast<std::atomic<serve::HttpServer*>*>(s)->load())
                h->Wake();
        },
        &server, snapshotDir);
    session.SetStartControls(options.controls);
    serve::HttpServer http(fd, limits, options.authFile.empty() ? nullptr : &credentials,
                           serve::ServePage(CaptionBuffer, W, H),
                           kJpegHeaderSize + kScanBufferSize + 2, &frames, &session);
    if (!http.Start(&error)) {
        EndHeadless();
        return ServeFail(1, error);
    }
    server = &http;
    std::printf(
        "serving http://%s/ (stream /stream, snapshot POST /snapshot, still /?action=snapshot)\n",
        bound.c_str());
    std::fflush(stdout);

    // A worker's failure and a signal wake the watch at once; it looks at
    // the camera a few times a second in any case.
    session.Tick();
    while (!endAsked.load()) {
        WaitHeadless(250);
        if (HeadlessEndingSignal() != 0) break;
        session.Tick();
    }
    if (const int sig = HeadlessEndingSignal())
        platform::SayLine("glimpy-tool",
                          std::string("serve: ended by ") + platform::SignalName(sig));
    const APIRET closeRc = session.End();
    http.Stop();
    server = nullptr;
    listeningPort = 0;
    EndHeadless();
    if (closeRc != NO_ERROR) ServeFail(1, CloseFailureText(closeRc));
    return 0;
}

GLIMPY_END
