#include "serve/http_server.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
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
// How long a still waits for a frame when none is current.
constexpr int kStillWaitMs = 2000;
// A waiting connection gives its place to a new one only after this long.
constexpr int kGivesWayAfterMs = 500;

// The library's own limit: the clients served, the waiting places, and as
// many again for connections given up and not yet closed by it (a place is
// freed at once, the socket at the library's next look).
unsigned ConnectionLimit(const HttpLimits& limits) {
    return limits.maxClients + 2 * kWaitingConnections;
}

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
        bool still = false;     // waits for a frame (/frame.jpg while none is current)
        bool post = false;      // the method is POST
        bool controls = false;  // a POST /controls, its body gathered in `body`
        std::string body;
        uint64_t ticket = 0;
        uint64_t stillAfter = 0;  // the exchange's number when the still was asked
        Clock::time_point stillBy{};
        MHD_Connection* connection = nullptr;
    };

    // One connection, from its accept to its close. It waits while no
    // request of it is being answered: from the accept, and again after
    // each answer (keep-alive), until its next request's headers are in.
    struct Connection {
        int fd = -1;  // -1 once given up
        bool waiting = true;
        Clock::time_point since = Clock::now();
    };

    // One /stream client: the frame it is sending, copied out of the
    // exchange, with the part's header before it and the boundary after it.
    struct StreamClient {
        Impl* server = nullptr;
        MHD_Connection* connection = nullptr;
        std::vector<uint8_t> frame;  // reserved once at the exchange's capacity
        // The longest head is the first part's: 15 bytes of boundary line, 46 of fixed header text
        // and at most 20 digits of length, 81 in all and a terminating null.
        char head[160];
        size_t headLength = 0;
        uint64_t sent = 0;  // number of the frame last sent, 0: none yet
        // Equal to partLength between two parts. Both start at 0, so a new client begins there and
        // its first read looks for a frame.
        size_t at = 0;      // bytes of the current part given to the library
        size_t partLength = 0;
        bool suspended = false;
        bool repeat = false;  // resumed to send its last frame again
        // Set when a part is begun, not when its last byte is handed over; the repeat interval
        // counts from here.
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
    std::vector<Request*> waitingStills;
    std::vector<Connection*> connections;
    // Connections accepted whose request line has not come whole: the
    // library gets each once its first line is in and well formed. A line
    // it cannot read (no blank in it, a tab for one) it would close without
    // a word; here it is answered 400.
    struct Arrival {
        int fd = -1;
        sockaddr_storage address{};
        socklen_t length = 0;
        Clock::time_point since{};
        bool ready =
            false;  // its line is in and well formed: the library takes it when it has room
    };
    Arrival arrivals[kWaitingConnections];

    void Loop();
    void Accepted(MHD_Connection* c, void** socketContext);
    void Closed(void** socketContext);
    void Waits(MHD_Connection* c, bool waiting);
    void CloseSlowConnections();
    void GiveWay();
    void Arrive();
    void LookAtArrivals(const pollfd* polled);
    void ResumeWaiting();
    MHD_Result Answer(MHD_Connection* c, const char* url, const char* method, const char* upload,
                      size_t* uploadSize, void** context);
    MHD_Result Route(MHD_Connection* c, Request* r, const std::string& path,
                     const std::string& method);
    // The endpoints: each path with the methods it takes and its handler; a
    // POST is answered only for a page of this server (Origin).
    struct Endpoint {
        const char* path;
        bool get, post;
        MHD_Result (Impl::*handler)(MHD_Connection* c, Request* r);
    };
    static const Endpoint kEndpoints[];
    MHD_Result SendPage(MHD_Connection* c, Request* r);
    MHD_Result StartStream(MHD_Connection* c, Request* r);
    MHD_Result SendFrame(MHD_Connection* c, Request* r);
    MHD_Result TakeSnapshot(MHD_Connection* c, Request* r);
    MHD_Result SendSnapshotFile(MHD_Connection* c, Request* r);
    MHD_Result SendState(MHD_Connection* c, Request* r);
    MHD_Result SendIcon(MHD_Connection* c, Request* r);
    MHD_Result Controls(MHD_Connection* c, Request* r);
    MHD_Result ReplyStill(MHD_Connection* c);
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
        Waits(c, false);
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
            bool allowed = host && IsLoopbackHost(host);
            for (const std::string& name : limits.allowedHosts)
                allowed = allowed || (host && HostIsAllowed(host, name));
            if (!allowed)
                return ReplyText(
                    c, MHD_HTTP_MISDIRECTED_REQUEST,
                    std::string("serve on a loopback address without --auth answers requests to "
                                "localhost, 127.0.0.1 or [::1] only") +
                        (limits.allowedHosts.empty() ? "" : ", and to the names of --allow-host"),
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
    if (r->still) {
        r->still = false;
        frames->Unwant();
        return ReplyStill(c);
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
    // The library allocated both strings, so its own free function must release them; either may
    // be null.
    if (user) MHD_free(user);
    if (password) MHD_free(password);
    return ok;
}

const HttpServer::Impl::Endpoint HttpServer::Impl::kEndpoints[] = {
    {"/", true, false, &Impl::SendPage},
    {"/stream", true, false, &Impl::StartStream},
    {"/frame.jpg", true, false, &Impl::SendFrame},
    {"/snapshot", false, true, &Impl::TakeSnapshot},
    {"/glimpy.jpg", true, false, &Impl::SendSnapshotFile},
    {"/state", true, false, &Impl::SendState},
    {"/favicon.ico", true, false, &Impl::SendIcon},
    {"/controls", true, true, &Impl::Controls},
};

MHD_Result HttpServer::Impl::Route(MHD_Connection* c, Request* r, const std::string& path,
                                   const std::string& method) {
    const bool get = method == MHD_HTTP_METHOD_GET || method == MHD_HTTP_METHOD_HEAD;
    const bool post = method == MHD_HTTP_METHOD_POST;
    if (!get && !post) return ReplyNotAllowed(c, "GET, HEAD, POST");
    if (!Authorised(c)) {
        const std::string text = "this camera needs a user and password\n";
        MHD_Response* resp = MHD_create_response_from_buffer(
            text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
        if (!resp) return MHD_NO;
        MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
        MHD_add_response_header(resp, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        MHD_add_response_header(resp, "X-Content-Type-Options", "nosniff");
        MHD_Result ok = MHD_queue_basic_auth_fail_response(c, kRealm, resp);
        MHD_destroy_response(resp);
        return ok;
    }
    for (const Endpoint& route : kEndpoints) {
        if (path != route.path) continue;
        if ((get && !route.get) || (post && !route.post))
            return ReplyNotAllowed(
                c, route.post ? (route.get ? "GET, HEAD, POST" : "POST") : "GET, HEAD");
        if (post) {
            // A page elsewhere must not act through a visitor's browser: the
            // origin must be a page of this very server.
            const char* origin = Header(c, "Origin");
            const char* host = Header(c, MHD_HTTP_HEADER_HOST);
            if (!origin || !OriginIsAllowed(origin, host ? host : "", limits.allowedHosts))
                return Reply(c, MHD_HTTP_FORBIDDEN,
                             "{\"error\": \"only a page of this server may ask for that "
                             "(Origin)\"}\n",
                             "application/json");
        }
        r->post = post;
        return (this->*route.handler)(c, r);
    }
    std::string paths;
    for (const Endpoint& route : kEndpoints)
        if (std::strcmp(route.path, "/favicon.ico") != 0)
            paths +=
                std::string(paths.empty() ? "" : ", ") + (route.post ? "POST " : "") + route.path;
    return ReplyText(c, MHD_HTTP_NOT_FOUND, "not found: serve has " + paths);
}

MHD_Result HttpServer::Impl::SendPage(MHD_Connection* c, Request* r) {
    // The other streamers' form: /?action=stream and /?action=snapshot.
    if (const char* action = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "action")) {
        if (!std::strcmp(action, "stream")) return StartStream(c, r);
        if (!std::strcmp(action, "snapshot")) return SendFrame(c, r);
        return ReplyText(c, MHD_HTTP_NOT_FOUND, "no such action: stream and snapshot are served");
    }
    MHD_Response* resp = MHD_create_response_from_buffer(
        page.size(), const_cast<char*>(page.data()), MHD_RESPMEM_PERSISTENT);
    if (!resp) return MHD_NO;
    MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html; charset=utf-8");
    MHD_add_response_header(resp, "Content-Security-Policy", kPagePolicy);
    MHD_add_response_header(resp, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(resp, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, resp);
    MHD_destroy_response(resp);
    return ok;
}

MHD_Result HttpServer::Impl::TakeSnapshot(MHD_Connection* c, Request* r) {
    unsigned status = 0;
    std::string json;
    if (!backend->RequestSnapshot(&r->ticket, &status, &json))
        return Reply(c, status, json, "application/json");
    r->snapshot = true;
    return MHD_YES;
}

MHD_Result HttpServer::Impl::SendState(MHD_Connection* c, Request*) {
    return Reply(c, MHD_HTTP_OK, backend->StateJson(clients.load(), streams.load()),
                 "application/json");
}

// The page has no icon: said so, rather than a 404 at every load.
MHD_Result HttpServer::Impl::SendIcon(MHD_Connection* c, Request*) {
    MHD_Response* resp = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (!resp) return MHD_NO;
    MHD_add_response_header(resp, MHD_HTTP_HEADER_CACHE_CONTROL, "max-age=86400");
    MHD_Result ok = MHD_queue_response(c, MHD_HTTP_NO_CONTENT, resp);
    MHD_destroy_response(resp);
    return ok;
}

// GET /controls at once; a POST /controls (its Origin checked by the
// route) once its body is in (Answer).
MHD_Result HttpServer::Impl::Controls(MHD_Connection* c, Request* r) {
    if (!r->post) {
        std::string json;
        const unsigned status = backend->ControlsJson(&json);
        return Reply(c, status, json, "application/json");
    }
    r->controls = true;
    return MHD_YES;
}

// The newest clean frame. While none is current (nobody was watching, so
// none was judged) the request waits for the next one, a while at most.
MHD_Result HttpServer::Impl::SendFrame(MHD_Connection* c, Request* r) {
    std::vector<uint8_t> frame;
    frame.reserve(frames->Capacity());
    if (frames->CopyNewer(0, &frame) != 0)
        return Reply(c, MHD_HTTP_OK, std::string(frame.begin(), frame.end()), "image/jpeg");
    r->still = true;
    r->stillAfter = frames->Sequence();
    r->stillBy = Clock::now() + std::chrono::milliseconds(kStillWaitMs);
    frames->Want();
    waitingStills.push_back(r);
    MHD_suspend_connection(c);
    return MHD_YES;
}

MHD_Result HttpServer::Impl::ReplyStill(MHD_Connection* c) {
    std::vector<uint8_t> frame;
    frame.reserve(frames->Capacity());
    if (frames->CopyNewer(0, &frame) == 0)
        return ReplyText(c, MHD_HTTP_SERVICE_UNAVAILABLE, "no clean frame from the camera yet");
    return Reply(c, MHD_HTTP_OK, std::string(frame.begin(), frame.end()), "image/jpeg");
}

MHD_Result HttpServer::Impl::SendSnapshotFile(MHD_Connection* c, Request*) {
    std::string bytes;
    if (!ReadSmallFile(backend->SnapshotFile().c_str(), snapshotLimit, &bytes))
        return ReplyText(c, MHD_HTTP_NOT_FOUND, "no snapshot: glimpy.jpg is not there");
    return Reply(c, MHD_HTTP_OK, bytes, "image/jpeg");
}

MHD_Result HttpServer::Impl::StartStream(MHD_Connection* c, Request*) {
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
            server->frames->Unwant();
            delete client;
        });
    if (!resp) {
        delete s;
        return MHD_NO;
    }
    ++streams;
    frames->Want();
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
    auto& ws = waitingStills;
    ws.erase(std::remove(ws.begin(), ws.end(), r), ws.end());
    if (r->still) frames->Unwant();
    if (r->counted) --clients;
    Waits(r->connection, true);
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
    for (size_t i = 0; i < waitingStills.size();) {
        Request* r = waitingStills[i];
        if (ending || newest > r->stillAfter || now >= r->stillBy) {
            waitingStills.erase(waitingStills.begin() + static_cast<std::ptrdiff_t>(i));
            MHD_resume_connection(r->connection);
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

void HttpServer::Impl::Accepted(MHD_Connection* c, void** socketContext) {
    auto* k = new Connection;
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
        k->fd = info->connect_fd;
    *socketContext = k;
    connections.push_back(k);
    GiveWay();
}

// Beyond the waiting places, the connections that have waited longest give
// theirs to newer ones, once they have had a while to send their requests
// (one accepted a moment ago has it unread, not late).
void HttpServer::Impl::GiveWay() {
    const size_t n = static_cast<size_t>(
        std::count_if(connections.begin(), connections.end(),
                      [](const Connection* w) { return w->waiting && w->fd >= 0; }));
    if (n <= kWaitingConnections) return;
    std::vector<Connection*> waiting;
    for (Connection* w : connections)
        if (w->waiting && w->fd >= 0) waiting.push_back(w);
    std::sort(waiting.begin(), waiting.end(),
              [](const Connection* x, const Connection* y) { return x->since < y->since; });
    const auto by = Clock::now() - std::chrono::milliseconds(kGivesWayAfterMs);
    for (size_t i = 0; i < waiting.size() - kWaitingConnections && waiting[i]->since <= by; ++i) {
        shutdown(waiting[i]->fd, SHUT_RDWR);  // the library closes it at its next look
        waiting[i]->fd = -1;
    }
}

void HttpServer::Impl::Closed(void** socketContext) {
    auto* k = static_cast<Connection*>(*socketContext);
    if (!k) return;
    // A request line the library could not read at all (no blank in it,
    // a tab for one) is closed by it without a word: answered 400 here.
    connections.erase(std::remove(connections.begin(), connections.end(), k), connections.end());
    delete k;
    *socketContext = nullptr;
}

void HttpServer::Impl::Waits(MHD_Connection* c, bool waiting) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto* k = info ? static_cast<Connection*>(info->socket_context) : nullptr;
    if (!k) return;
    k->waiting = waiting;
    k->since = Clock::now();
}

// A request whose line and headers have not come whole within the limit,
// however steadily they trickle in, is closed.
void HttpServer::Impl::CloseSlowConnections() {
    const auto by = Clock::now() - std::chrono::seconds(limits.headerSeconds);
    for (Connection* k : connections) {
        if (!k->waiting || k->fd < 0 || k->since > by) continue;
        shutdown(k->fd, SHUT_RDWR);
        k->fd = -1;
    }
    GiveWay();
}

// New connections taken from the listening socket while an arrival place
// is free; when none is, the one that has waited longest gives its place
// once it has had its while.
void HttpServer::Impl::Arrive() {
    for (;;) {
        Arrival* free = nullptr;
        Arrival* oldest = nullptr;
        for (Arrival& a : arrivals) {
            if (a.fd < 0) {
                free = &a;
                break;
            }
            if (!oldest || a.since < oldest->since) oldest = &a;
        }
        if (!free && oldest &&
            Clock::now() - oldest->since >= std::chrono::milliseconds(kGivesWayAfterMs)) {
            close(oldest->fd);
            *oldest = Arrival{};
            free = oldest;
        }
        if (!free) return;
        free->length = sizeof free->address;
        const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&free->address), &free->length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        free->fd = fd;
        free->since = Clock::now();
    }
}

void HttpServer::Impl::LookAtArrivals(const pollfd* polled) {
    const auto late = Clock::now() - std::chrono::seconds(limits.headerSeconds);
    for (size_t i = 0; i < kWaitingConnections; ++i) {
        Arrival& a = arrivals[i];
        if (a.fd < 0) continue;
        bool gone = false;
        if (!a.ready && (polled[i].revents & (POLLIN | POLLHUP | POLLERR))) {
            char line[1024];
            const ssize_t n = recv(a.fd, line, sizeof line, MSG_PEEK | MSG_DONTWAIT);
            const char* end =
                n > 0 ? static_cast<const char*>(std::memchr(line, '\n', size_t(n))) : nullptr;
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                gone = true;
            } else if (n > 0 && (end || static_cast<size_t>(n) == sizeof line)) {
                const size_t length = end ? static_cast<size_t>(end - line) : sizeof line;
                if (std::memchr(line, '\t', length) || !std::memchr(line, ' ', length)) {
                    static const char kBad[] =
                        "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Type: "
                        "text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
                        "X-Content-Type-Options: nosniff\r\nContent-Length: 30\r\n\r\n"
                        "the request line is malformed\n";
                    (void)!send(a.fd, kBad, sizeof kBad - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    gone = true;
                } else {
                    a.ready = true;
                }
            }
        }
        if (!gone && a.ready && !ending && connections.size() < ConnectionLimit(limits)) {
            // The library closes the socket itself if it cannot take it.
            (void)MHD_add_connection(daemon, a.fd, reinterpret_cast<sockaddr*>(&a.address),
                                     a.length);
            a = Arrival{};
            continue;
        }
        if (gone || ending || a.since < late) {
            close(a.fd);
            a = Arrival{};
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
        // The library's, the wake-up, the listening socket, each arrival.
        pollfd fds[3 + kWaitingConnections];
        fds[0] = {epollFd, POLLIN, 0};
        fds[1] = {wakeFd, POLLIN, 0};
        fds[2] = {ending ? -1 : listenFd, POLLIN, 0};
        // An arrival that is ready waits for room in the library, not for
        // its socket, whose line stays unread until then.
        for (size_t i = 0; i < kWaitingConnections; ++i)
            fds[3 + i] = {arrivals[i].fd, static_cast<short>(arrivals[i].ready ? 0 : POLLIN), 0};
        poll(fds, 3 + kWaitingConnections, wait);
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            (void)!read(wakeFd, &count, sizeof count);
        }
        LookAtArrivals(fds + 3);
        if (fds[2].revents & POLLIN) Arrive();
        ResumeWaiting();
        CloseSlowConnections();
        MHD_run(daemon);
    }
    // The last requests in flight: streams end with their part, snapshots
    // are answered that serve is ending.
    ResumeWaiting();
    MHD_run(daemon);
    for (Arrival& a : arrivals) {
        if (a.fd >= 0) close(a.fd);
        a = Arrival{};
    }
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
    // Taken from by the loop as long as connections wait: never blocks it.
    fcntl(m->listenFd, F_SETFL, fcntl(m->listenFd, F_GETFL) | O_NONBLOCK);
    m->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m->wakeFd < 0) {
        *error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    m->daemon = MHD_start_daemon(
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr,
        [](void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
           const char* upload, size_t* uploadSize, void** context) {
            return static_cast<Impl*>(cls)->Answer(c, url, method, upload, uploadSize, context);
        },
        m, MHD_OPTION_CONNECTION_LIMIT, ConnectionLimit(m->limits), MHD_OPTION_CONNECTION_TIMEOUT,
        m->limits.idleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, m->limits.requestMemory,
        MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_NOTIFY_COMPLETED,
        static_cast<MHD_RequestCompletedCallback>(
            [](void* cls, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
                static_cast<Impl*>(cls)->Completed(context);
            }),
        m, MHD_OPTION_NOTIFY_CONNECTION,
        static_cast<MHD_NotifyConnectionCallback>([](void* cls, MHD_Connection* c,
                                                     void** socketContext,
                                                     MHD_ConnectionNotificationCode code) {
            if (code == MHD_CONNECTION_NOTIFY_STARTED)
                static_cast<Impl*>(cls)->Accepted(c, socketContext);
            else
                static_cast<Impl*>(cls)->Closed(socketContext);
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

// A second call finds no daemon and returns, so an explicit Stop followed by the destructor is
// fine. It waits for the loop's thread and must not be called from it.
void HttpServer::Stop() {
    Impl* m = impl_.get();
    if (!m->daemon) return;
    m->stopping = true;
    Wake();
    if (m->thread.joinable()) m->thread.join();
    m->frames->SetWaker(nullptr, nullptr);
    // Connections still open are closed here, and their callbacks use Impl's lists, its counters
    // and the backend. That is why the thread has to be joined first and the backend must still
    // exist.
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
