#include "serve/http_server.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "serve/serve_page.h"

namespace glimpy::serve {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kBoundary[] = "glimpyframe";
constexpr char kRealm[] = "glimpy";

// One response of fixed bytes, with its type; the library copies them.
MHD_Result Reply(MHD_Connection* c, unsigned status, const std::string& body, const char* type,
                 bool close = false) {
    MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                      MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    if (close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result ok = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return ok;
}

MHD_Result ReplyText(MHD_Connection* c, unsigned status, const std::string& text,
                     bool close = false) {
    return Reply(c, status, text + "\n", "text/plain; charset=utf-8", close);
}

// 405, with the methods the path takes.
MHD_Result ReplyNotAllowed(MHD_Connection* c, const char* allow) {
    MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (!r) return MHD_NO;
    MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, allow);
    MHD_Result ok = MHD_queue_response(c, MHD_HTTP_METHOD_NOT_ALLOWED, r);
    MHD_destroy_response(r);
    return ok;
}

const char* Header(MHD_Connection* c, const char* name) {
    return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
}

// A page elsewhere must not change the camera or take snapshots through a
// visitor's browser: a request that does must come from this very host's
// page, its Origin http:// and its Host.
bool SameOrigin(MHD_Connection* c) {
    const char* origin = Header(c, "Origin");
    const char* host = Header(c, MHD_HTTP_HEADER_HOST);
    return origin && host && strcasecmp(origin, ("http://" + std::string(host)).c_str()) == 0;
}

// Reads the regular file `name` of at most `limit` bytes; never blocks on a
// special file.
bool ReadSmallFile(const char* name, size_t limit, std::string* bytes) {
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok =
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= limit;
    if (ok) {
        bytes->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < bytes->size()) {
            ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        bytes->resize(got);
    }
    close(fd);
    return ok;
}

}  // namespace

// A request's state, from its first call to its completion.
struct HttpServer::Impl {
    struct Request {
        bool counted = false;   // among the clients served
        bool snapshot = false;  // waits for a snapshot's answer
        bool controls = false;  // a POST /controls, its body gathered in `body`
        std::string body;
        uint64_t ticket = 0;
        MHD_Connection* connection = nullptr;
    };

    // One /stream client: the frame it is sending, copied out of the
    // exchange, with the part's header before it and the boundary after it.
    struct StreamClient {
        Impl* server = nullptr;
        MHD_Connection* connection = nullptr;
        std::vector<uint8_t> frame;  // reserved once at the exchange's capacity
        char head[160];
        size_t headLength = 0;
        uint64_t sent = 0;  // number of the frame last sent, 0: none yet
        size_t at = 0;      // bytes of the current part given to the library
        size_t partLength = 0;
        bool suspended = false;
        bool repeat = false;  // resumed to send its last frame again
        Clock::time_point lastPart = Clock::now();
    };

    int listenFd;
    HttpLimits limits;
    bool auth = false;
    Credentials credentials;
    std::string page;
    size_t snapshotLimit;
    FrameExchange* frames;
    ServeBackend* backend;
    MHD_Daemon* daemon = nullptr;
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<unsigned> clients{0}, streams{0};
    // The event loop's own.
    bool ending = false;
    std::vector<StreamClient*> waitingStreams;
    std::vector<Request*> waitingSnapshots;

    void Loop();
    void ResumeWaiting();
    MHD_Result Answer(MHD_Connection* c, const char* url, const char* method, const char* upload,
                      size_t* uploadSize, void** context);
    MHD_Result Route(MHD_Connection* c, Request* r, const std::string& path,
                     const std::string& method);
    MHD_Result RouteControls(MHD_Connection* c, Request* r, bool post);
    MHD_Result StartStream(MHD_Connection* c);
    MHD_Result SendFrame(MHD_Connection* c);
    MHD_Result SendSnapshotFile(MHD_Connection* c);
    bool Authorised(MHD_Connection* c);
    ssize_t StreamRead(StreamClient* s, char* buf, size_t max);
    void Completed(void** context);
};

MHD_Result HttpServer::Impl::Answer(MHD_Connection* c, const char* url, const char* method,
                                    const char* upload, size_t* uploadSize, void** context) {
    auto* r = static_cast<Request*>(*context);
    if (r == nullptr) {
        r = new Request;
        r->connection = c;
        *context = r;
        // Everything is decided on the headers; only POST /controls reads its
        // body.
        if (ending) return ReplyText(c, MHD_HTTP_SERVICE_UNAVAILABLE, "serve is ending", true);
        if (clients.load() >= limits.maxClients)
            return ReplyText(
                c, MHD_HTTP_SERVICE_UNAVAILABLE,
                "busy: " + std::to_string(limits.maxClients) + " clients are served already", true);
        r->counted = true;
        ++clients;
        if (MHD_get_connection_values(c, MHD_HEADER_KIND, nullptr, nullptr) >
            static_cast<int>(limits.maxHeaders))
            return ReplyText(c, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "too many header fields",
                             true);
        if (const char* length = Header(c, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
            char* end = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(length, &end, 10);
            if (errno || *end || n > limits.maxBody)
                return ReplyText(c, MHD_HTTP_CONTENT_TOO_LARGE, "the request's body is too large",
                                 true);
        }
        if (Header(c, MHD_HTTP_HEADER_TRANSFER_ENCODING))
            return ReplyText(c, MHD_HTTP_CONTENT_TOO_LARGE,
                             "serve takes no request body of unknown length", true);
        if (limits.loopbackHostsOnly) {
            const char* host = Header(c, MHD_HTTP_HEADER_HOST);
            if (!host || !IsLoopbackHost(host))
                return ReplyText(
                    c, MHD_HTTP_MISDIRECTED_REQUEST,
                    "serve on a loopback address without --auth answers requests to localhost, "
                    "127.0.0.1 or [::1] only",
                    true);
        }
        std::string path = url ? url : "";
        return Route(c, r, path, method ? method : "");
    }
    if (*uploadSize != 0) {
        // A body, bounded above, is read and dropped, but for the settings
        // of a POST /controls.
        if (r->controls && r->body.size() + *uploadSize <= limits.maxBody)
            r->body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    if (r->controls) {
        r->controls = false;
        std::string json;
        const unsigned status = backend->SetControls(r->body, &json);
        return Reply(c, status, json, "application/json");
    }
    if (!r->snapshot) return MHD_YES;
    unsigned status = 0;
    std::string json;
    if (ending)
        return Reply(c, MHD_HTTP_SERVICE_UNAVAILABLE, "{\"error\": \"serve is ending\"}\n",
                     "application/json");
    if (backend->SnapshotOver(r->ticket, &status, &json)) {
        r->snapshot = false;
        return Reply(c, status, json, "application/json");
    }
    waitingSnapshots.push_back(r);
    MHD_suspend_connection(c);
    return MHD_YES;
}

bool HttpServer::Impl::Authorised(MHD_Connection* c) {
    if (!auth) return true;
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(c, &password);
    // Both compared in full whatever the first gives.
    bool ok = user && password;
    if (ok) {
        const bool userOk = ConstantTimeEqual(user, credentials.user);
        const bool passwordOk = ConstantTimeEqual(password, credentials.password);
        ok = userOk & passwordOk;
    }
    if (user) MHD_free(user);
    if (password) MHD_free(password);
    return ok;
}

MHD_Result HttpServer::Impl::Route(MHD_Connection* c, Request* r, const std::string& path,
                                   const std::string& method) {
    const bool get = method == MHD_HTTP_METHOD_GET || method == MHD_HTTP_METHOD_HEAD;
    const bool post = method == MHD_HTTP_METHOD_POST;
    if (!get && !post) return ReplyNotAllowed(c, "GET, HEAD, POST");
    if (!Authorised(c)) {
        const std::string text = "this camera needs a user and password\n";
        MHD_Response* resp = MHD_create_response_from_buffer(
            text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
        MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
        MHD_Result ok = MHD_queue_basic_auth_fail_response(c, kRealm, resp);
        MHD_destroy_response(resp);
        return ok;
    }
    const char* action = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "action");
    if (path == "/controls") return RouteControls(c, r, post);
    const bool snapshotPath = path == "/snapshot";
    if (post != snapshotPath) return ReplyNotAllowed(c, snapshotPath ? "POST" : "GET, HEAD");
    if (snapshotPath) {
        if (!SameOrigin(c))
            return Reply(
                c, MHD_HTTP_FORBIDDEN,
                "{\"error\": \"a snapshot is taken only from this server's own page (Origin)\"}\n",
                "application/json");
        unsigned status = 0;
        std::string json;
        if (!backend->RequestSnapshot(&r->ticket, &status, &json))
            return Reply(c, status, json, "application/json");
        r->snapshot = true;
        return MHD_YES;
    }
    if (path == "/" && action) {
        if (!std::strcmp(action, "stream")) return StartStream(c);
        if (!std::strcmp(action, "snapshot")) return SendFrame(c);
        return ReplyText(c, MHD_HTTP_NOT_FOUND, "no such action: stream and snapshot are served");
    }
    if (path == "/") {
        MHD_Response* resp = MHD_create_response_from_buffer(
            page.size(), const_cast<char*>(page.data()), MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html; charset=utf-8");
        MHD_add_response_header(resp, "Content-Security-Policy", kPagePolicy);
        MHD_add_response_header(resp, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(resp, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, resp);
        MHD_destroy_response(resp);
        return ok;
    }
    if (path == "/stream") return StartStream(c);
    if (path == "/frame.jpg") return SendFrame(c);
    if (path == "/glimpy.jpg") return SendSnapshotFile(c);
    if (path == "/state")
        return Reply(c, MHD_HTTP_OK, backend->StateJson(clients.load(), streams.load()),
                     "application/json");
    return ReplyText(c, MHD_HTTP_NOT_FOUND,
                     "not found: serve has /, /stream, /frame.jpg, /snapshot, /glimpy.jpg, /state, "
                     "/controls");
}

// GET /controls at once; POST /controls once its body is in (Answer).
MHD_Result HttpServer::Impl::RouteControls(MHD_Connection* c, Request* r, bool post) {
    if (!post) {
        std::string json;
        const unsigned status = backend->ControlsJson(&json);
        return Reply(c, status, json, "application/json");
    }
    if (!SameOrigin(c))
        return Reply(
            c, MHD_HTTP_FORBIDDEN,
            "{\"error\": \"the controls are set only from this server's own page (Origin)\"}\n",
            "application/json");
    r->controls = true;
    return MHD_YES;
}

MHD_Result HttpServer::Impl::SendFrame(MHD_Connection* c) {
    std::vector<uint8_t> frame;
    frame.reserve(frames->Capacity());
    if (frames->CopyNewer(0, &frame) == 0)
        return ReplyText(c, MHD_HTTP_SERVICE_UNAVAILABLE, "no clean frame from the camera yet");
    return Reply(c, MHD_HTTP_OK, std::string(frame.begin(), frame.end()), "image/jpeg");
}

MHD_Result HttpServer::Impl::SendSnapshotFile(MHD_Connection* c) {
    std::string bytes;
    if (!ReadSmallFile("glimpy.jpg", snapshotLimit, &bytes))
        return ReplyText(c, MHD_HTTP_NOT_FOUND, "no snapshot: glimpy.jpg is not there");
    return Reply(c, MHD_HTTP_OK, bytes, "image/jpeg");
}

MHD_Result HttpServer::Impl::StartStream(MHD_Connection* c) {
    auto* s = new StreamClient;
    s->server = this;
    s->connection = c;
    s->frame.reserve(frames->Capacity());
    MHD_Response* resp = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 64 * 1024,
        [](void* cls, uint64_t, char* buf, size_t max) -> ssize_t {
            auto* client = static_cast<StreamClient*>(cls);
            return client->server->StreamRead(client, buf, max);
        },
        s,
        [](void* cls) {
            auto* client = static_cast<StreamClient*>(cls);
            Impl* server = client->server;
            auto& w = server->waitingStreams;
            w.erase(std::remove(w.begin(), w.end(), client), w.end());
            --server->streams;
            delete client;
        });
    if (!resp) {
        delete s;
        return MHD_NO;
    }
    ++streams;
    // No chunked coding: the multipart body runs until the connection ends.
    MHD_set_response_options(resp, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
    MHD_add_response_header(
        resp, MHD_HTTP_HEADER_CONTENT_TYPE,
        (std::string("multipart/x-mixed-replace;boundary=") + kBoundary).c_str());
    MHD_add_response_header(resp, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(resp, MHD_HTTP_HEADER_PRAGMA, "no-cache");
    MHD_add_response_header(resp, "X-Content-Type-Options", "nosniff");
    MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, resp);
    MHD_destroy_response(resp);
    return ok;
}

// The library asks for the next bytes of the stream. Between two parts the
// client takes the newest frame if it has not sent it; if there is none, it
// is suspended until the next publication (or the repeat).
ssize_t HttpServer::Impl::StreamRead(StreamClient* s, char* buf, size_t max) {
    if (s->at == s->partLength) {
        if (ending) return MHD_CONTENT_READER_END_OF_STREAM;
        const uint64_t newest = frames->CopyNewer(s->sent, &s->frame);
        if (newest == s->sent && !(s->repeat && s->sent != 0)) {
            s->suspended = true;
            waitingStreams.push_back(s);
            MHD_suspend_connection(s->connection);
            return 0;
        }
        s->repeat = false;
        const bool first = s->sent == 0;
        s->sent = newest;
        // The first part opens with the boundary; every part ends with the
        // next one, so that a browser shows a frame as soon as it is whole.
        int n = std::snprintf(s->head, sizeof s->head,
                              "%s%s%sContent-Type: image/jpeg\r\nContent-Length: %zu\r\n\r\n",
                              first ? "--" : "", first ? kBoundary : "", first ? "\r\n" : "",
                              s->frame.size());
        s->headLength = static_cast<size_t>(n);
        s->partLength = s->headLength + s->frame.size() + 4 + std::strlen(kBoundary) + 2;
        s->at = 0;
        s->lastPart = Clock::now();
    }
    // The part's three pieces: head, frame, "\r\n--boundary\r\n".
    size_t written = 0;
    const size_t tailAt = s->headLength + s->frame.size();
    while (written < max && s->at < s->partLength) {
        size_t n;
        if (s->at < s->headLength) {
            n = std::min(max - written, s->headLength - s->at);
            std::memcpy(buf + written, s->head + s->at, n);
        } else if (s->at < tailAt) {
            n = std::min(max - written, tailAt - s->at);
            std::memcpy(buf + written, s->frame.data() + (s->at - s->headLength), n);
        } else {
            char tail[32];
            std::snprintf(tail, sizeof tail, "\r\n--%s\r\n", kBoundary);
            n = std::min(max - written, s->partLength - s->at);
            std::memcpy(buf + written, tail + (s->at - tailAt), n);
        }
        written += n;
        s->at += n;
    }
    return static_cast<ssize_t>(written);
}

void HttpServer::Impl::Completed(void** context) {
    auto* r = static_cast<Request*>(*context);
    if (!r) return;
    auto& w = waitingSnapshots;
    w.erase(std::remove(w.begin(), w.end(), r), w.end());
    if (r->counted) --clients;
    if (r->ticket) backend->Forget(r->ticket);
    delete r;
    *context = nullptr;
}

// Streams with a newer frame, or due for a repeat, and snapshots that are
// over are resumed; at the end, every one of them.
void HttpServer::Impl::ResumeWaiting() {
    const uint64_t newest = frames->Sequence();
    const auto now = Clock::now();
    const auto repeat = std::chrono::duration<double>(limits.repeatSeconds);
    for (size_t i = 0; i < waitingStreams.size();) {
        StreamClient* s = waitingStreams[i];
        const bool due = s->sent != 0 && now - s->lastPart >= repeat;
        if (ending || newest > s->sent || due) {
            s->repeat = due;
            s->suspended = false;
            waitingStreams.erase(waitingStreams.begin() + static_cast<std::ptrdiff_t>(i));
            MHD_resume_connection(s->connection);
        } else {
            ++i;
        }
    }
    for (size_t i = 0; i < waitingSnapshots.size();) {
        Request* r = waitingSnapshots[i];
        unsigned status = 0;
        std::string json;
        // Asked here and once more when the handler runs again: the answer
        // stays until then.
        if (ending || backend->SnapshotOver(r->ticket, &status, &json)) {
            waitingSnapshots.erase(waitingSnapshots.begin() + static_cast<std::ptrdiff_t>(i));
            MHD_resume_connection(r->connection);
        } else {
            ++i;
        }
    }
}

void HttpServer::Impl::Loop() {
    const union MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
    const int epollFd = info ? info->epoll_fd : -1;
    auto endBy = Clock::time_point::max();
    for (;;) {
        if (stopping.load() && !ending) {
            ending = true;
            endBy = Clock::now() + std::chrono::milliseconds(500);
        }
        if (ending && (Clock::now() >= endBy || clients.load() == 0)) break;
        MHD_UNSIGNED_LONG_LONG timeout = 0;
        int wait = 250;
        if (MHD_get_timeout(daemon, &timeout) == MHD_YES &&
            timeout < static_cast<MHD_UNSIGNED_LONG_LONG>(wait))
            wait = static_cast<int>(timeout);
        if (ending) wait = std::min(wait, 20);
        pollfd fds[2] = {{epollFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        poll(fds, 2, wait);
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            (void)!read(wakeFd, &count, sizeof count);
        }
        ResumeWaiting();
        MHD_run(daemon);
    }
    // The last requests in flight: streams end with their part, snapshots
    // are answered that serve is ending.
    ResumeWaiting();
    MHD_run(daemon);
}

HttpServer::HttpServer(int listenFd, const HttpLimits& limits, const Credentials* credentials,
                       std::string page, size_t snapshotLimit, FrameExchange* frames,
                       ServeBackend* backend)
    : impl_(std::make_unique<Impl>()) {
    impl_->listenFd = listenFd;
    impl_->limits = limits;
    impl_->auth = credentials != nullptr;
    if (credentials) impl_->credentials = *credentials;
    impl_->page = std::move(page);
    impl_->snapshotLimit = snapshotLimit;
    impl_->frames = frames;
    impl_->backend = backend;
}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(std::string* error) {
    Impl* m = impl_.get();
    m->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m->wakeFd < 0) {
        *error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    m->daemon = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
        [](void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
           const char* upload, size_t* uploadSize, void** context) {
            return static_cast<Impl*>(cls)->Answer(c, url, method, upload, uploadSize, context);
        },
        m, MHD_OPTION_LISTEN_SOCKET, m->listenFd, MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(2 * m->limits.maxClients + 8), MHD_OPTION_CONNECTION_TIMEOUT,
        m->limits.idleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, m->limits.requestMemory,
        MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_NOTIFY_COMPLETED,
        static_cast<MHD_RequestCompletedCallback>(
            [](void* cls, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
                static_cast<Impl*>(cls)->Completed(context);
            }),
        m, MHD_OPTION_END);
    if (!m->daemon) {
        *error = "the HTTP library could not start on the listening socket";
        return false;
    }
    m->frames->SetWaker([](void* self) { static_cast<HttpServer*>(self)->Wake(); }, this);
    m->thread = std::thread([m] { m->Loop(); });
    pthread_setname_np(m->thread.native_handle(), "glimpy-http");
    return true;
}

void HttpServer::Wake() {
    if (impl_->wakeFd < 0) return;
    const uint64_t one = 1;
    (void)!write(impl_->wakeFd, &one, sizeof one);
}

void HttpServer::Stop() {
    Impl* m = impl_.get();
    if (!m->daemon) return;
    m->stopping = true;
    Wake();
    if (m->thread.joinable()) m->thread.join();
    m->frames->SetWaker(nullptr, nullptr);
    MHD_stop_daemon(m->daemon);
    m->daemon = nullptr;
    close(m->listenFd);
    close(m->wakeFd);
    m->wakeFd = -1;
}

unsigned HttpServer::Clients() const {
    return impl_->clients.load();
}
unsigned HttpServer::Streams() const {
    return impl_->streams.load();
}

}  // namespace glimpy::serve
