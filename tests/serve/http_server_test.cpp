// serve's HTTP side over a stand-in camera side: the stream's form and
// pace, a slow reader beside a fast one, the client cap, malformed and
// oversized requests, Basic authentication, the Origin check of a snapshot
// and of the controls' settings (whose form body reaches the camera side),
// the Host check on loopback, the idle limit; and the command line's and
// the password file's rules.
#include "serve/http_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/box_text.h"
#include "serve/controls_json.h"
#include "serve/frame_exchange.h"
#include "serve/serve_options.h"
#include "tests/support/http_client.h"
#include "tools/tool_util.h"

using namespace glimpy::serve;
using glimpy_test::Get;
using glimpy_test::RawRequest;
using glimpy_test::StreamReader;
namespace fs = std::filesystem;

namespace {

// 1 MiB, or 1048576 bytes; the largest frame published here has 200000, so each one fits.
constexpr size_t kCapacity = 1 << 20;

// A camera side that answers at once and records what reached it, so a test can tell a request
// refused by the server from one that was passed on. The counters are atomic and the forms are
// under a mutex because the test reads them while the server is running.
class FakeBackend : public ServeBackend {
  public:
    std::string StateJson(unsigned clients, unsigned streams) override {
        return "{\"clients\": " + std::to_string(clients) +
               ", \"streams\": " + std::to_string(streams) + "}\n";
    }
    // The first ticket is 1, so the counter doubles as the number of snapshot requests that got
    // past the server's checks.
    bool RequestSnapshot(uint64_t* ticket, unsigned*, std::string*) override {
        *ticket = ++tickets;
        return true;
    }
    // Reports the snapshot as finished at the first question, whatever the ticket, so no test has
    // to wait for a camera.
    bool SnapshotOver(uint64_t, unsigned* status, std::string* json) override {
        *status = 200;
        *json = "{\"answer\": \"taken\"}\n";
        return true;
    }
    // Counts the calls but ignores which ticket was given up.
    void Forget(uint64_t) override { ++forgotten; }
    unsigned ControlsJson(std::string* json) override {
        *json = "{\"controls\": []}\n";
        return 200;
    }
    // Keeps the body undecoded and in order of arrival. An empty body adds an empty entry, so it
    // still counts as having reached the camera side.
    unsigned SetControls(const std::string& form, std::string* json) override {
        std::lock_guard<std::mutex> lock(m);
        forms.push_back(form);
        *json = "{\"set\": \"\"}\n";
        return 200;
    }
    std::string SnapshotFile() override { return "glimpy.jpg"; }
    std::atomic<uint64_t> tickets{0}, forgotten{0};
    std::mutex m;
    std::vector<std::string> forms;  // (m) the bodies of POST /controls
};

// A frame whose first bytes after FF D8 carry its number.
std::string NumberedFrame(uint64_t n, size_t size) {
    // The size must be at least 12: two bytes of start marker, eight of number and two of end
    // marker. The filler between is the same in every frame, so number and size alone determine
    // the whole content.
    std::string f(size, '\x55');
    f[0] = '\xFF';
    f[1] = '\xD8';
    std::memcpy(&f[2], &n, sizeof n);
    f[size - 2] = '\xFF';
    f[size - 1] = '\xD9';
    return f;
}

// Reads the number back in the same byte order it was written in. A frame too short to hold one
// gives 0, which the producer never uses, as its numbers begin at 1.
uint64_t NumberOf(const std::string& frame) {
    uint64_t n = 0;
    if (frame.size() >= 10) std::memcpy(&n, &frame[2], sizeof n);
    return n;
}

// Runs a real server on a loopback socket, fed by an optional producer thread. The server holds
// pointers to the frame exchange and the backend, which are declared before it and so are
// destroyed after it. A failed ASSERT in a helper leaves only the helper, not the test that called
// it.
class HttpServerTest : public ::testing::Test {
  protected:
    void StartServer(HttpLimits limits = {}, const Credentials* credentials = nullptr) {
        ServeOptions o;
        std::string error;
        // Port 0 lets the system choose a free one, so tests running side by side do not collide.
        ASSERT_TRUE(ParseListenAddress("127.0.0.1:0", &o.address, &o.addressLength, &o.loopback));
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&o.address), o.addressLength), 0);
        // The socket listens before the server starts, so a client that connects right after this
        // helper returns is queued and not refused.
        ASSERT_EQ(listen(fd, 64), 0);
        sockaddr_in a{};
        socklen_t length = sizeof a;
        // Only after the bind is the chosen port known; the requests and the expected Host and
        // Origin values are built from it.
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        server_ = std::make_unique<HttpServer>(
            fd, limits, credentials, "<!DOCTYPE html><p>page</p>", 1 << 20, &frames_, &backend_);
        ASSERT_TRUE(server_->Start(&error)) << error;
    }
    // Publishes numbered frames of `size` bytes every `everyMs`, the first
    // before it returns: a request right after it finds a frame.
    void Produce(size_t size, int everyMs) {
        producer_ = std::thread([this, size, everyMs] {
            std::string f;
            while (!stop_.load()) {
                // Only this thread changes the counter, so reading it here and adding one below
                // cannot lose a step. It is raised after the publishing, so a test may see a count
                // one behind the newest frame, but never ahead of it.
                f = NumberedFrame(published_ + 1, size);
                frames_.Publish(reinterpret_cast<const uint8_t*>(f.data()), f.size());
                ++published_;
                // The pause comes on top of the time to build and publish a frame, so the real
                // rate is a little below 1000 / everyMs frames a second.
                std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
            }
        });
        // The wait has a limit so that a producer that never gets going fails the test instead of
        // hanging it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (published_.load() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        ASSERT_GT(published_.load(), 0u) << "the producer published no frame within 30 s";
    }
    // Also runs after a failed ASSERT, so each part may be absent. The producer has to be joined
    // here: destroying a std::thread that is still joinable ends the whole process.
    void TearDown() override {
        stop_ = true;
        if (producer_.joinable()) producer_.join();
        if (server_) server_->Stop();
    }

    FrameExchange frames_{kCapacity};
    FakeBackend backend_;
    std::unique_ptr<HttpServer> server_;
    unsigned port_ = 0;
    std::thread producer_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> published_{0};
};

TEST_F(HttpServerTest, StreamIsMultipartOfWholeFramesThatAdvance) {
    StartServer();
    Produce(30000, 10);
    // Both spellings of the stream's address must behave alike; each gets its own connection and
    // its own count of frames.
    for (const char* path : {"/stream", "/?action=stream"}) {
        StreamReader stream(port_, path);
        std::string head, part, error;
        ASSERT_TRUE(stream.Head(&head));
        EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_NE(head.find("Content-Type: multipart/x-mixed-replace;boundary=glimpyframe"),
                  std::string::npos)
            << head;
        // The parts are delimited by the boundary alone, so the head must not announce a chunked
        // transfer as well.
        EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
        uint64_t last = 0;
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(stream.Part(&part, &error)) << error;
            // The expected frame is rebuilt from the number found in the part and compared byte
            // for byte. A frame cut short, or one put together from two, would differ even though
            // its number can be read.
            ASSERT_EQ(part, NumberedFrame(NumberOf(part), 30000));
            // Numbers must rise but need not be consecutive, as a reader may skip frames. Starting
            // from 0 lets the first frame, numbered 1 or more, pass.
            EXPECT_GT(NumberOf(part), last) << "a frame sent twice or out of order";
            last = NumberOf(part);
        }
    }
    // The still is the newest frame as published.
    glimpy_test::HttpAnswer still = Get(port_, "/frame.jpg");
    EXPECT_EQ(still.status, 200);
    EXPECT_EQ(still.Header("Content-Type"), "image/jpeg");
    // No particular number is expected, since the producer goes on publishing while the request is
    // under way.
    EXPECT_EQ(still.body, NumberedFrame(NumberOf(still.body), 30000));
    EXPECT_EQ(Get(port_, "/?action=snapshot").Header("Content-Type"), "image/jpeg");
    EXPECT_EQ(Get(port_, "/").Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(Get(port_, "/state").Header("Content-Type"), "application/json");
}

TEST_F(HttpServerTest, StalledReaderSkipsFramesAndNeverHoldsTheOthersBack) {
    StartServer();
    Produce(200000, 20);  // 50 frames a second, 10 MB a second
    StreamReader stalled(port_, "/stream", "", 4096);
    std::string head, part, error;
    ASSERT_TRUE(stalled.Head(&head));
    // While the first reader reads nothing for two seconds, the second one
    // takes frame after frame at the camera's pace.
    StreamReader fast(port_, "/stream");
    ASSERT_TRUE(fast.Head(&head));
    // Counted from after the head has come, so that frames published while the connection was
    // being set up are not held against the reader.
    const uint64_t from = published_.load();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int got = 0;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(fast.Part(&part, &error)) << error;
        ++got;
    }
    const uint64_t during = published_.load() - from;
    // The fast reader must get at least seven tenths of what was published: of 95 frames, 95 * 7 /
    // 10 = 66 in whole numbers. Multiplying before dividing keeps the fraction from becoming 0,
    // and the slack allows for a busy machine.
    EXPECT_GE(got, static_cast<int>(during * 7 / 10)) << "published " << during;
    // Back to reading, the stalled one gets what the sockets held, then
    // recent frames: it skipped the ones it missed rather than queue them.
    uint64_t previous = 0, newest = 0;
    bool skipped = false;
    const auto drain = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < drain) {
        ASSERT_TRUE(stalled.Part(&part, &error, 10000)) << error;
        newest = NumberOf(part);
        // A jump of more than one means skipped frames: 5 followed by 9 sets the flag, 5 followed
        // by 6 does not. The test for a nonzero previous number keeps the first frame read from
        // counting as a jump.
        if (previous && newest > previous + 1) skipped = true;
        previous = newest;
    }
    EXPECT_TRUE(skipped);
    // The margin is added on the left because both numbers are unsigned: published - 10 would wrap
    // round to a huge value when fewer than 10 frames are out. With 175 published, the last frame
    // read must be 165 or later.
    EXPECT_GE(newest + 10, published_.load()) << "the stalled reader was sent old frames";
}

TEST_F(HttpServerTest, OneClientMoreThanTheCapIsAnswered503) {
    HttpLimits limits;
    limits.maxClients = 2;
    StartServer(limits);
    Produce(1000, 20);
    // Held by pointers so that one stream can be closed in the middle of the test while the other
    // stays open.
    auto a = std::make_unique<StreamReader>(port_);
    auto b = std::make_unique<StreamReader>(port_);
    std::string head;
    // Waiting for both heads makes sure that both streams have their places before the third
    // client asks.
    ASSERT_TRUE(a->Head(&head));
    ASSERT_TRUE(b->Head(&head));
    glimpy_test::HttpAnswer over = Get(port_, "/state");
    EXPECT_EQ(over.status, 503);
    EXPECT_TRUE(over.closed);
    a.reset();
    // The closed stream is noticed at its next frame.
    int status = 0;
    // The place becomes free some time after the close, so the request is repeated, up to 50 times
    // with 20 ms between, until it is let in. The second stream still holds its place, so success
    // shows that the first one's was given back.
    for (int i = 0; i < 50 && status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status = Get(port_, "/state").status;
    }
    EXPECT_EQ(status, 200);
}

TEST_F(HttpServerTest, MalformedAndOversizedRequestsGet4xxAndServingGoesOn) {
    StartServer();
    const std::string host = "Host: 127.0.0.1\r\n";
    // The lengths are far over any size a plain request needs, and the headers X-0 to X-79 are
    // short, so that their number and not their size is what gets them refused.
    std::string manyHeaders, longHeader = "X-Long: " + std::string(20000, 'a') + "\r\n";
    for (int i = 0; i < 80; ++i) manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
    // The request with the large body only announces its 100000 bytes and sends none, so the
    // answer has to come from the headers alone; a server that waited for the body first would not
    // answer in time.
    const struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"garbage", "\x01\x02 nonsense\r\n\r\n", 400},
        {"tabs for the blanks of the request line", "GET\t/state\tHTTP/1.1\r\n" + host + "\r\n",
         400},
        {"a request line without a blank", "NONSENSE\r\n\r\n", 400},
        {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
        {"a long request line", "GET /" + std::string(20000, 'x') + " HTTP/1.1\r\n" + host + "\r\n",
         414},
        {"a long header", "GET / HTTP/1.1\r\n" + host + longHeader + "\r\n", 431},
        {"too many headers", "GET / HTTP/1.1\r\n" + host + manyHeaders + "\r\n", 431},
        {"a large body", "POST /snapshot HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n",
         413},
        {"a body of unknown length",
         "POST /snapshot HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 413},
        {"a method not served", "DELETE / HTTP/1.1\r\n" + host + "\r\n", 405},
        {"GET of the snapshot", "GET /snapshot HTTP/1.1\r\n" + host + "\r\n", 405},
        {"POST elsewhere", "POST /state HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405},
        {"an unknown path", "GET /../../etc/passwd HTTP/1.1\r\n" + host + "\r\n", 404},
        {"an unknown action", "GET /?action=exec HTTP/1.1\r\n" + host + "\r\n", 404},
        {"an unknown version", "GET / HTTP/7.0\r\n" + host + "\r\n", 505},
        {"the icon the page has not", "GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n", 204},
    };
    for (const auto& c : cases) {
        glimpy_test::HttpAnswer a = RawRequest(port_, c.request, 3000);
        EXPECT_EQ(a.status, c.status) << c.what << ": " << a.head;
        // A good request on a new connection after each bad one shows that the refusal did not
        // harm the server.
        EXPECT_EQ(Get(port_, "/state").status, 200) << "after " << c.what;
    }
}

TEST_F(HttpServerTest, BasicAuthenticationGuardsEveryPath) {
    // The password contains a colon and a blank on purpose: the pair must be split at the first
    // colon only, and the rest taken as it stands.
    Credentials credentials{"watcher", "s3cret:with colon"};
    StartServer({}, &credentials);
    Produce(1000, 20);
    auto basic = [](const std::string& userPassword) {
        static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        // Base64 by hand, three bytes to four characters, with = for absent bytes. The 13 bytes of
        // "watcher:wrong" leave a single g, 0x67, in the last group: its top six bits are 25, Z,
        // and the other two give 48, w, so the text ends in Zw==.
        for (size_t i = 0; i < userPassword.size(); i += 3) {
            // The casts to an unsigned byte keep a character above 0x7F from being extended with
            // its sign and spilling into the other bits.
            uint32_t v = uint8_t(userPassword[i]) << 16;
            if (i + 1 < userPassword.size()) v |= uint8_t(userPassword[i + 1]) << 8;
            if (i + 2 < userPassword.size()) v |= uint8_t(userPassword[i + 2]);
            out += k[v >> 18 & 63];
            out += k[v >> 12 & 63];
            out += i + 1 < userPassword.size() ? k[v >> 6 & 63] : '=';
            out += i + 2 < userPassword.size() ? k[v & 63] : '=';
        }
        return "Authorization: Basic " + out + "\r\n";
    };
    for (const char* path : {"/", "/state", "/frame.jpg", "/stream"}) {
        glimpy_test::HttpAnswer a = Get(port_, path);
        EXPECT_EQ(a.status, 401) << path;
        // The challenge is what makes a browser ask for a name and password, so a 401 without it
        // would leave the user no way in.
        EXPECT_EQ(a.Header("WWW-Authenticate"), "Basic realm=\"glimpy\"") << path;
        EXPECT_EQ(a.Header("X-Content-Type-Options"), "nosniff") << path;
        EXPECT_EQ(a.Header("Cache-Control"), "no-store") << path;
        EXPECT_EQ(Get(port_, path, basic("watcher:wrong")).status, 401) << path;
        // The right password under a name one letter short: the name has to match as well.
        EXPECT_EQ(Get(port_, path, basic("watche:s3cret:with colon")).status, 401) << path;
    }
    EXPECT_EQ(Get(port_, "/state", basic("watcher:s3cret:with colon")).status, 200);
    StreamReader stream(port_, "/stream", basic("watcher:s3cret:with colon"));
    std::string head, part, error;
    ASSERT_TRUE(stream.Head(&head));
    EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK");
    // A whole part, and not just the head, shows that an authenticated stream really delivers
    // frames.
    EXPECT_TRUE(stream.Part(&part, &error)) << error;
}

TEST_F(HttpServerTest, SnapshotIsTakenOnlyForThisHostsOrigin) {
    StartServer();
    const std::string here = "http://127.0.0.1:" + std::to_string(port_);
    // The third case begins with the complete right origin and goes on with another name, so a
    // comparison of the beginning only would let it through. A browser sends "null" for pages
    // without an origin of their own, and a request with no Origin at all is refused too.
    const struct {
        std::string headers;
        int status;
    } cases[] = {
        {"", 403},
        {"Origin: http://evil.example\r\n", 403},
        {"Origin: " + here + ".evil.example\r\n", 403},
        {"Origin: null\r\n", 403},
        {"Origin: " + here + "\r\n", 200},
    };
    for (const auto& c : cases) {
        glimpy_test::HttpAnswer a =
            Get(port_, "/snapshot", c.headers + "Content-Length: 0\r\n", "POST");
        EXPECT_EQ(a.status, c.status) << c.headers;
        // Refusals are JSON like the successful answer, so a caller can parse either.
        EXPECT_EQ(a.Header("Content-Type"), "application/json");
    }
    // Only the last of the five requests got as far as the camera side; the other four were
    // refused before a ticket was drawn.
    EXPECT_EQ(backend_.tickets.load(), 1u);
    // The ticket may be given up after the answer has gone out, so the test allows it about a
    // second before it checks the count.
    for (int i = 0; i < 100 && backend_.forgotten.load() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(backend_.forgotten.load(), 1u);
}

TEST_F(HttpServerTest, ControlsAreSetOnlyForThisHostsOriginWithTheirForm) {
    StartServer();
    const std::string here = "http://127.0.0.1:" + std::to_string(port_);
    const std::string form = "brightness=140&auto_exposure=Manual+Mode";
    // Status and reach are kept apart because they do not always agree: the GET is answered 200
    // but hands over no form, while the POST with an empty body is answered 200 and does.
    const struct {
        std::string method, headers, body;
        int status;
        bool reaches;  // the body reaches the camera side
    } cases[] = {
        {"GET", "", "", 200, false},
        {"POST", "", form, 403, false},
        {"POST", "Origin: http://evil.example\r\n", form, 403, false},
        {"POST", "Origin: " + here + "\r\n", form, 200, true},
        {"POST", "Origin: " + here + "\r\n", "", 200, true},
        {"PUT", "Origin: " + here + "\r\n", form, 405, false},
    };
    size_t reached = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.headers + c.body);
        glimpy_test::HttpAnswer a = glimpy_test::RawRequest(
            port_, c.method + " /controls HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                       "\r\nConnection: close\r\n" + c.headers +
                       "Content-Type: " + "application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
        EXPECT_EQ(a.status, c.status);
        // Only the 405 for an unserved method is exempt; the 403 answers must be JSON as well.
        if (c.status != 405) {
            EXPECT_EQ(a.Header("Content-Type"), "application/json");
        }
        std::lock_guard<std::mutex> lock(backend_.m);
        // The flag counts as 0 or 1, so the number of stored forms grows by one exactly for the
        // cases that should get through. This has to be an ASSERT, as the index below relies on
        // it.
        ASSERT_EQ(backend_.forms.size(), reached + c.reaches);
        if (c.reaches) {
            // The comparison is with the body as sent, plus sign included: the server passes the
            // form on without decoding it. The index moves on only for cases that reached the
            // camera side, so the empty body is found at 1.
            EXPECT_EQ(backend_.forms[reached++], c.body);
        }
    }
}

// DNS rebinding: a page whose own name has come to resolve to 127.0.0.1
// asks with its name as Host and its origin as Origin, which match.
TEST_F(HttpServerTest, OnLoopbackWithoutPasswordOnlyLoopbackHostsAreAnswered) {
    HttpLimits limits;
    // Turns on the check of the Host name. It works beside the Origin check and not through it:
    // the foreign hosts below send an Origin that matches their Host and must be refused all the
    // same.
    limits.loopbackHostsOnly = true;
    limits.allowedHosts = {"octopi.local"};  // a proxy in front passes the browser's Host
    StartServer(limits);
    Produce(1000, 20);
    const std::string port = ":" + std::to_string(port_);
    // The answer's status and, for a refusal, its body; a stream is left
    // once its head has come.
    auto ask = [&](const std::string& method, const std::string& path, const std::string& headers) {
        glimpy_test::HttpAnswer a;
        const int fd = glimpy_test::ConnectLocal(port_);
        glimpy_test::SendAll(
            fd, method + " " + path + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool open = true;
        // A stream never ends by itself, so reading stops at the end of the head if the status is
        // 200; any other answer is read until the connection closes, to have its whole body.
        // "HTTP/1.1 " has nine characters, so the status stands at positions 9 to 11.
        while (open && std::chrono::steady_clock::now() < end &&
               (got.find("\r\n\r\n") == std::string::npos || got.compare(9, 3, "200") != 0))
            open = glimpy_test::ReadSome(fd, &got, 50);
        close(fd);
        // Guards against an answer that broke off before its status was complete; the status then
        // keeps the value a new answer starts with.
        if (got.size() > 12) a.status = std::atoi(got.c_str() + 9);
        if (got.find("\r\n\r\n") != std::string::npos)
            a.body = got.substr(got.find("\r\n\r\n") + 4);
        return a;
    };
    // The allowed name is matched without regard to case and with any port, but only as a whole:
    // the same name with another domain behind it is refused, and so is a private network address
    // that is not in the list.
    const struct {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1" + port, 200},    {"localhost" + port, 200},
        {"[::1]" + port, 200},        {"octopi.local", 200},
        {"OCTOPI.local:80", 200},     {"octopi.local.evil.example", 421},
        {"evil.example" + port, 421}, {"localhost.evil.example" + port, 421},
        {"192.168.1.2" + port, 421},
    };
    for (const auto& c : cases) {
        for (const char* path : {"/", "/state", "/frame.jpg", "/stream"}) {
            glimpy_test::HttpAnswer a = ask("GET", path, "Host: " + c.host + "\r\n");
            EXPECT_EQ(a.status, c.status) << c.host << " " << path;
            if (c.status == 421) {
                EXPECT_EQ(
                    a.body,
                    "serve on a loopback address without --auth answers requests to localhost, "
                    "127.0.0.1 or [::1] only, and to the names of --allow-host\n");
            }
        }
        const std::string headers =
            "Host: " + c.host + "\r\nOrigin: http://" + c.host + "\r\nContent-Length: 0\r\n";
        EXPECT_EQ(ask("POST", "/snapshot", headers).status, c.status) << c.host;
    }
    // One for each of the five hosts above that are answered; the snapshots asked for under the
    // four other names never drew a ticket.
    EXPECT_EQ(backend_.tickets.load(), 5u) << "a snapshot for another host reached the camera";
    // HTTP/1.0 does not require a Host header, so its absence is not malformed there, as it is in
    // an HTTP/1.1 request, which gets 400. It still cannot pass the rule, since no name shows that
    // the request is meant for this machine.
    EXPECT_EQ(RawRequest(port_, "GET /state HTTP/1.0\r\n\r\n").status, 421) << "no Host at all";
    // With a password (or on another address) names are for the user to
    // choose: the same server without the rule answers them.
    server_->Stop();
    // Replaces the server and its port but keeps the frames and the backend. The helper above
    // reads the port from the fixture at each call and so reaches the new server; the port text
    // still has the old number, which does not matter once any Host is accepted.
    StartServer();
    EXPECT_EQ(ask("GET", "/state", "Host: camera.example" + port + "\r\n").status, 200);
}

TEST_F(HttpServerTest, IdleConnectionIsClosed) {
    HttpLimits limits;
    limits.idleSeconds = 1;
    StartServer(limits);
    int fd = glimpy_test::ConnectLocal(port_);
    ASSERT_GE(fd, 0);
    glimpy_test::SendAll(fd, "GET / HTTP/1.1\r\n");  // and never the rest
    std::string got;
    bool open = true;
    const auto start = std::chrono::steady_clock::now();
    // Five seconds against a limit of one leave room for a slow machine, while a connection that
    // is never closed still ends the loop.
    while (open && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        open = glimpy_test::ReadSome(fd, &got, 100);
    close(fd);
    EXPECT_FALSE(open) << "the idle connection stayed open";
}

// A request whose headers trickle in, a line at a time, is closed once its
// time for them is up, however steadily they come; and waiting connections
// beyond their places give way to new ones, so that /state is answered
// while they last.
TEST_F(HttpServerTest, SlowAndIdleConnectionsNeverShutOthersOut) {
    HttpLimits limits;
    // The two limits are set far apart so that the idle limit of 60 seconds cannot be what closes
    // the slow connection within the 30 seconds the test waits.
    limits.headerSeconds = 1;
    limits.idleSeconds = 60;
    StartServer(limits);
    const int slow = glimpy_test::ConnectLocal(port_);
    ASSERT_TRUE(glimpy_test::SendAll(slow, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    std::vector<int> idle;
    // Three times as many unfinished requests as there are places for waiting connections, so
    // without giving some up the server would have no room for the next client.
    for (unsigned i = 0; i < 3 * kWaitingConnections; ++i) {
        idle.push_back(glimpy_test::ConnectLocal(port_));
        glimpy_test::SendAll(idle.back(), "GET / HTTP/1.1\r\n");
    }
    const glimpy_test::HttpAnswer a = Get(port_, "/state");
    EXPECT_EQ(a.status, 200) << "waiting connections took every place";
    bool open = true;
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int line = 0; open && std::chrono::steady_clock::now() < end; ++line) {
        // The result is ignored because the server may already have closed the connection; the
        // read that follows is what decides.
        glimpy_test::SendAll(slow, "X-Line-" + std::to_string(line) + ": 1\r\n");
        open = glimpy_test::ReadSome(slow, &got, 200);
    }
    EXPECT_FALSE(open) << "headers that trickle in kept the connection open";
    close(slow);
    for (int fd : idle) close(fd);
}

TEST(ServeOptions, ListenAuthAndClients) {
    // Each refusal has to name its cause, and for an address open to the network that means
    // pointing to --auth FILE or --no-auth. For accepted arguments the part is empty, and since an
    // empty text is found in any string, the check on the message then always holds.
    const struct {
        std::vector<std::string> args;
        bool ok;
        const char* errorPart;
    } cases[] = {
        {{}, true, ""},
        {{"--listen", "127.0.0.5:9000"}, true, ""},
        {{"--listen=[::1]:9000"}, true, ""},
        {{"--listen", "localhost:0"}, true, ""},
        {{"--listen", "0.0.0.0:8080"}, false, "--auth FILE"},
        {{"--listen", "192.168.1.2:8080"}, false, "--no-auth"},
        {{"--listen", "[::]:8080", "--no-auth"}, true, ""},
        {{"--listen", "0.0.0.0:8080", "--auth", "f"}, true, ""},
        {{"--auth", "f", "--no-auth"}, false, "exclude each other"},
        {{"--listen", "127.0.0.1:70000"}, false, "ADDR:PORT"},
        {{"--listen", "127.0.0.1"}, false, "ADDR:PORT"},
        {{"--listen", "8081"}, true, ""},
        {{"--listen", ":8081"}, false, "--auth FILE"},
        {{"--listen", ":8081", "--no-auth"}, true, ""},
        {{"--listen", ":"}, false, "ADDR:PORT"},
        {{"--listen", "80x"}, false, "ADDR:PORT"},
        {{"--allow-host", "octopi.local"}, true, ""},
        {{"--allow-host", "cam.example:8443", "--allow-host=[fe80::1]"}, true, ""},
        {{"--allow-host", "evil.example/x"}, false, "a host name"},
        {{"--allow-host", "-x"}, false, "a host name"},
        {{"--allow-host", "cam:http"}, false, "a host name"},
        {{"--allow-host"}, false, "needs a host name"},
        {{"--listen", "camera.local:80"}, false, "ADDR:PORT"},
        {{"--listen"}, false, "needs an address"},
        {{"--max-clients", "0"}, false, "from 1 to 64"},
        {{"--max-clients=65"}, false, "from 1 to 64"},
        {{"--max-clients", "4"}, true, ""},
        {{"--dir="}, false, "--dir needs"},
        {{"--verbose"}, false, "unexpected argument"},
    };
    for (const auto& c : cases) {
        // New options for every case, so that nothing an earlier one set can carry over.
        ServeOptions o;
        std::string error;
        // As glimpy-tool hands them over, "--opt=value" made two arguments.
        std::vector<std::string> args;
        ASSERT_TRUE(glimpy::SplitOptionValues(c.args, {"--no-auth"}, &args, &error));
        EXPECT_EQ(ParseServeOptions(args, &o, &error), c.ok)
            << ::testing::PrintToString(c.args) << ": " << error;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
    ServeOptions o;
    std::string error;
    ASSERT_TRUE(ParseServeOptions({"--max-clients", "3"}, &o, &error));
    // The remaining checks are on options that were not given: without --listen the server stays
    // on loopback, port 8080.
    EXPECT_EQ(o.maxClients, 3u);
    EXPECT_TRUE(o.loopback);
    EXPECT_EQ(o.listen, "127.0.0.1:8080");
    // A port alone is the loopback address's, ":PORT" every address's.
    for (const auto& [listen, loopback] :
         std::vector<std::pair<std::string, bool>>{{"8081", true}, {":8081", false}}) {
        ServeOptions p;
        // The option --no-auth is needed for ":8081", which is refused without it as an address
        // open to the network; it does no harm to the loopback case.
        ASSERT_TRUE(ParseServeOptions({"--listen", listen, "--no-auth"}, &p, &error)) << error;
        const auto* a4 = reinterpret_cast<const sockaddr_in*>(&p.address);
        EXPECT_EQ(ntohs(a4->sin_port), 8081) << listen;
        // The constants are in host byte order and the address is in network order, hence the
        // conversion. The cast to an IPv4 address holds because both spellings give one.
        EXPECT_EQ(ntohl(a4->sin_addr.s_addr), loopback ? INADDR_LOOPBACK : INADDR_ANY) << listen;
        EXPECT_EQ(p.loopback, loopback) << listen;
    }
}

TEST(ServeOptions, PasswordFileOnlyItsOwnerMayRead) {
    // The process id in the name keeps test runs at the same time out of each other's directory;
    // whatever an earlier process with the same id left is removed first.
    const fs::path dir = fs::temp_directory_path() / ("glimpy-auth-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "auth";
    std::ofstream(file) << "watcher:pass word\n";
    Credentials c;
    std::string error;
    // The mode is set explicitly, so the result does not depend on the umask the test runs under.
    chmod(file.c_str(), 0644);
    EXPECT_FALSE(ReadCredentials(file, &c, &error));
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    chmod(file.c_str(), 0600);
    ASSERT_TRUE(ReadCredentials(file, &c, &error)) << error;
    EXPECT_EQ(c.user, "watcher");
    // The blank inside the password is kept, while the newline that ends the line is not part of
    // it.
    EXPECT_EQ(c.password, "pass word");
    // The link points to the very file that was just accepted, so the link itself is the reason
    // for the refusal.
    fs::create_symlink(file, dir / "link");
    EXPECT_FALSE(ReadCredentials(dir / "link", &c, &error));
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
    // here, so an implementation that opened it the plain way would hang.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ReadCredentials(dir / "fifo", &c, &error));  // refused, not waited on
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    std::ofstream(dir / "bad") << "no colon here\n";
    // With the mode right, the line without a colon is the only thing left to refuse.
    chmod((dir / "bad").c_str(), 0600);
    EXPECT_FALSE(ReadCredentials(dir / "bad", &c, &error));
    fs::remove_all(dir);

    // The pairs differ in the last character, in length with a common beginning, and by one side
    // being empty. Only the answers are checked here, not the time they take.
    EXPECT_TRUE(ConstantTimeEqual("secret", "secret"));
    EXPECT_FALSE(ConstantTimeEqual("secret", "secreT"));
    EXPECT_FALSE(ConstantTimeEqual("secret", "secret2"));
    EXPECT_FALSE(ConstantTimeEqual("", "x"));
}

TEST(ServeOptions, LoopbackHosts) {
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"localhost", true},
        {"localhost:8080", true},
        {"LocalHost:80", true},
        {"127.0.0.1", true},
        {"127.0.0.1:8080", true},
        {"127.1.2.3:9", true},
        {"[::1]", true},
        {"[::1]:8080", true},
        {"[::ffff:127.0.0.1]:80", true},
        {"", false},
        {"evil.example", false},
        {"evil.example:8080", false},
        {"localhost.evil.example", false},
        {"127.0.0.1.evil.example:8080", false},
        {"localhost.", false},
        {"192.168.1.2:8080", false},
        {"128.0.0.1", false},
        {"[::2]:80", false},
        {"[::1", false},
        {"[::1]x", false},
        {"::1", false},
        {"localhost:", false},
        {"localhost:http", false},
        {"127.0.0.1:8080:1", false},
        {"127.1", false},
        {"2130706433", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << "'" << c.host << "'";
}

// --allow-host's names against a request's Host and a snapshot's Origin.
TEST(ServeOptions, AllowedHostsAndOrigins) {
    // An allowed name without a port matches any port, while one with a port needs exactly that
    // port, so "cam.example:8443" does not admit "cam.example" alone. Names on either side of the
    // allowed one, in front or behind, do not match.
    const struct {
        const char* host;
        const char* allowed;
        bool match;
    } hosts[] = {
        {"octopi.local", "octopi.local", true},
        {"OctoPi.Local:80", "octopi.local", true},
        {"octopi.local:5000", "octopi.local", true},
        {"cam.example:8443", "cam.example:8443", true},
        {"cam.example:9000", "cam.example:8443", false},
        {"cam.example", "cam.example:8443", false},
        {"octopi.local.evil.example", "octopi.local", false},
        {"evil.octopi.local", "octopi.local", false},
        {"[fe80::1]:8080", "[fe80::1]", true},
        {"octopi.local:http", "octopi.local", false},
        {"", "octopi.local", false},
    };
    for (const auto& c : hosts)
        EXPECT_EQ(HostIsAllowed(c.host, c.allowed), c.match) << c.host << " for " << c.allowed;
    const std::vector<std::string> allowed = {"octopi.local", "cam.example:8443"};
    const struct {
        const char* origin;
        const char* host;
        bool ok;
    } origins[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"https://127.0.0.1:8080", "127.0.0.1:8080", false},  // its own Host: the page's scheme
        {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
        {"https://octopi.local", "127.0.0.1:8080", true},  // a TLS proxy in front
        {"http://octopi.local:5000", "octopi.local", true},
        {"https://cam.example:8443", "127.0.0.1:8080", true},
        {"https://cam.example", "127.0.0.1:8080", false},
        {"https://octopi.local.evil.example", "octopi.local", false},
        {"ftp://octopi.local", "octopi.local", false},
        {"null", "octopi.local", false},
        {"https://", "", false},
    };
    for (const auto& c : origins)
        EXPECT_EQ(OriginIsAllowed(c.origin, c.host, allowed), c.ok) << c.origin << " " << c.host;
}

TEST(BoxText, ValidUtf8StaysElseLatin1) {
    // Bytes that are not valid UTF-8 are read as Latin-1, where every byte from 0x80 up becomes
    // two: 0xE9 is 11101001, which splits into 11000011 10101001, or C3 A9. A check of the lead
    // bytes alone is not enough, as the overlong, surrogate and shortened sequences show.
    const struct {
        std::string bytes, text;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"caf\xE9", "caf\xC3\xA9"},                    // Latin-1 e acute
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},              // an overlong slash is no UTF-8
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate neither
        {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},      // a camera, four bytes
        {"\xE2\x82", "\xC3\xA2\xC2\x82"},              // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(platform::BoxTextUtf8(c.bytes), c.text) << c.bytes;
}

}  // namespace

namespace {

TEST(ServeControls, FormBodyIsDecodedInOrder) {
    // A plus sign and %20 both become a blank, and the empty pieces around && are dropped without
    // an error. An escape cut short like %4 is refused rather than taken literally. An empty body
    // is an error to this parser, although the server itself passes one on.
    const struct {
        const char* body;
        bool ok;
        std::string parsed;  // "name=value;..." or a part of the error
    } cases[] = {
        {"brightness=140&auto_exposure=Manual+Mode", true,
         "brightness=140;auto_exposure=Manual Mode;"},
        {"power_line_frequency=50%20Hz&&", true, "power_line_frequency=50 Hz;"},
        {"contrast=%4", false, "is not NAME=VALUE, form-encoded"},
        {"brightness", false, "is not NAME=VALUE"},
        {"", false, "no setting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        platform::ControlSettings settings;
        std::string error;
        EXPECT_EQ(glimpy::serve::ParseControlsForm(c.body, &settings, &error), c.ok);
        std::string parsed;
        // Each setting ends in a semicolon, so the text shows order and number at once: a setting
        // lost, doubled or out of place changes it.
        for (const auto& s : settings) parsed += s.name + "=" + s.value + ";";
        if (c.ok) {
            EXPECT_EQ(parsed, c.parsed);
        } else {
            // When the form is refused, the third column is part of the error message, and nothing
            // is asked of the settings that may have been parsed before the fault was found.
            EXPECT_NE(error.find(c.parsed), std::string::npos) << error;
        }
    }
}

}  // namespace
