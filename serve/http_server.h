// serve's HTTP side, on libmicrohttpd: one thread runs the library's event
// loop over a listening socket the caller bound, and every client, however
// slow, is a connection in that loop rather than a thread. A /stream client
// is suspended while it has sent the newest frame and resumed when a newer
// one is published (FrameExchange wakes the loop through an eventfd), so a
// slow client gets fewer frames and delays nobody. The limits are set at
// start: clients served at once (one more is answered 503), the memory of
// a request (a longer request line or header block is answered 414 or 431
// by the library), header count, body size and idle time; and, on a
// loopback address without a password, the hosts a request may name.
// Connections whose request has not come whole (slow, idle or never sent)
// have places of their own, apart from the clients': a request's line and
// headers must come within a few seconds, and when those places are full
// the oldest waiting connection gives its place to the newest, so that no
// number of slow connections keeps a stream, the page or /state out.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serve/frame_exchange.h"
#include "serve/serve_options.h"

namespace glimpy::serve {

// What the HTTP side asks of the camera side.
class ServeBackend {
  public:
    virtual ~ServeBackend() = default;
    // /state's JSON object, with the HTTP side's counts put in.
    virtual std::string StateJson(unsigned clients, unsigned streams) = 0;
    // A snapshot asked for. False when none can be taken now, with the
    // status and JSON of the refusal.
    virtual bool RequestSnapshot(uint64_t* ticket, unsigned* status, std::string* json) = 0;
    // Whether the ticket's snapshot is over (taken, or given up), with the
    // status and JSON of the answer. Asked again at every wake-up and at
    // least twice a second.
    virtual bool SnapshotOver(uint64_t ticket, unsigned* status, std::string* json) = 0;
    // The request of the ticket is done with (answered, or its client gone).
    virtual void Forget(uint64_t ticket) = 0;
    // GET /controls and POST /controls (its form body): the status, and the
    // JSON in *json.
    virtual unsigned ControlsJson(std::string* json) {
        *json = "{\"error\": \"no camera controls here\"}\n";
        return 404;
    }
    virtual unsigned SetControls(const std::string& form, std::string* json) {
        (void)form;
        return ControlsJson(json);
    }
    // The last snapshot's glimpy.jpg, by its path.
    virtual std::string SnapshotFile() = 0;
};

// Connections that wait for their request's line and headers, at most,
// beside the clients served: a new one beyond them takes the place of the
// one that has waited longest.
inline constexpr unsigned kWaitingConnections = 32;

struct HttpLimits {
    unsigned maxClients = 8;
    unsigned idleSeconds = 10;     // a connection without progress is closed
    unsigned headerSeconds = 5;    // a request's line and headers come within this, or it is closed
    size_t requestMemory = 16384;  // request line and headers together
    unsigned maxHeaders = 64;
    size_t maxBody = 4096;
    double repeatSeconds = 2;  // a stream with no newer frame repeats its last this often
    // On a loopback address without a password: only requests whose Host is
    // a loopback one are answered (421 otherwise), so that a page whose own
    // name a hostile DNS server points at 127.0.0.1 reads nothing.
    bool loopbackHostsOnly = false;
    // Names a proxy in front passes as Host (--allow-host): answered besides
    // the loopback ones, and their pages' origins, http or https, may take
    // snapshots. A name without a port stands for any port.
    std::vector<std::string> allowedHosts;
};

class HttpServer {
  public:
    // listenFd: a bound, listening socket, which the server closes at Stop.
    // page: the HTML of "/". snapshotLimit: the largest glimpy.jpg served.
    HttpServer(int listenFd, const HttpLimits& limits, const Credentials* credentials,
               std::string page, size_t snapshotLimit, FrameExchange* frames,
               ServeBackend* backend);
    ~HttpServer();
    bool Start(std::string* error);
    // Any thread: the event loop looks at frames and snapshots again.
    void Wake();
    // Ends every stream and answers every waiting snapshot, then stops.
    void Stop();
    // Requests being served (streams included), and streams.
    unsigned Clients() const;
    unsigned Streams() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace glimpy::serve
