// A raw HTTP client for serve's tests: requests written byte for byte (so
// malformed ones can be sent), answers read with a time limit, and the
// parts of a multipart stream taken one by one with their headers checked.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace glimpy_test {

// The receive buffer is set before connect because TCP settles its window scaling there; 0 keeps
// the system's size. The caller closes the descriptor; -1 means no connection.
inline int ConnectLocal(unsigned port, int receiveBuffer = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAll(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a peer that has
        // closed into a false return instead of a SIGPIPE, which would by default end the test
        // process.
        ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Appends what arrives within ms; false when the peer closed.
inline bool ReadSome(int fd, std::string* into, int ms) {
    pollfd p{fd, POLLIN, 0};
    // A timeout returns true with nothing appended, so true does not mean data came, and callers
    // keep a deadline of their own.
    if (poll(&p, 1, ms) <= 0) return true;
    char buffer[65536];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    into->append(buffer, static_cast<size_t>(n));
    return true;
}

struct HttpAnswer {
    int status = 0;  // 0: no answer
    std::string head, body;
    bool closed = false;
    std::string Header(const std::string& name) const {
        std::string lower = "\r\n";
        for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string h;
        for (char c : head) h += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The line break before the name ties it to the start of a line, so "Length" does not find
        // "Content-Length". Lowering keeps the length, so the position also holds in head, whose
        // value keeps its case. The last header has no line break after it; substr then runs to
        // the end of head.
        size_t at = h.find(lower + ":");
        if (at == std::string::npos) return "";
        at += lower.size() + 1;
        while (at < head.size() && head[at] == ' ') ++at;
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

// Sends the request and reads until the peer closes or ms pass.
inline HttpAnswer RawRequest(unsigned port, const std::string& request, int ms = 5000) {
    HttpAnswer a;
    int fd = ConnectLocal(port);
    if (fd < 0) return a;
    // The result is not checked: a server may answer and close before it has taken the whole
    // request, and that answer is still wanted.
    SendAll(fd, request);
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        // Short waits let the deadline be checked between reads. A server that keeps the
        // connection open makes this last the full ms, which is why Get asks for "Connection:
        // close".
        if (!ReadSome(fd, &got, 50)) {
            a.closed = true;
            break;
        }
    }
    close(fd);
    size_t split = got.find("\r\n\r\n");
    if (got.compare(0, 5, "HTTP/") != 0 || split == std::string::npos) return a;
    // For "HTTP/1.1 404 Not Found" the first space is at 8, and atoi reads 404 from position 9 and
    // stops at the next space.
    a.status = std::atoi(got.c_str() + got.find(' ') + 1);
    a.head = got.substr(0, split);
    a.body = got.substr(split + 4);
    return a;
}

// Each line in headers must end with its own "\r\n", since the blank line that ends the request
// follows directly.
inline HttpAnswer Get(unsigned port, const std::string& path, const std::string& headers = "",
                      const std::string& method = "GET") {
    return RawRequest(port, method + " " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n" + headers + "\r\n");
}

// One /stream connection, read part by part.
class StreamReader {
  public:
    StreamReader(unsigned port, const std::string& path = "/stream",
                 const std::string& headers = "", int receiveBuffer = 0) {
        fd_ = ConnectLocal(port, receiveBuffer);
        if (fd_ >= 0)
            SendAll(fd_, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\n" + headers + "\r\n");
    }
    ~StreamReader() {
        if (fd_ >= 0) close(fd_);
    }
    // The answer's head, once it has come.
    bool Head(std::string* head, int ms = 5000) {
        if (!Fill("\r\n\r\n", ms)) return false;
        size_t split = buffer_.find("\r\n\r\n");
        *head = buffer_.substr(0, split);
        // Bytes of the first part may have come along with the head; they stay in the buffer for
        // Part, so Head must be called first.
        buffer_.erase(0, split + 4);
        return true;
    }
    // The next part's bytes; the part must be "--glimpyframe" (first only),
    // its two headers, the bytes of its length and the next boundary.
    bool Part(std::string* bytes, std::string* error, int ms = 5000) {
        // Only the first part has its opening boundary taken here; a later one's was taken as the
        // tail of the part before. So a part is returned only once the next boundary has come.
        // Each wait below has the full ms to itself.
        if (first_) {
            if (!Fill("\r\n", ms) || buffer_.compare(0, 15, "--glimpyframe\r\n") != 0)
                return Fail(error, "no opening boundary");
            buffer_.erase(0, 15);
            first_ = false;
        }
        if (!Fill("\r\n\r\n", ms)) return Fail(error, "no part header");
        size_t split = buffer_.find("\r\n\r\n");
        const std::string head = buffer_.substr(0, split);
        if (head.compare(0, 40, "Content-Type: image/jpeg\r\nContent-Length") != 0)
            return Fail(error, "part header: " + head);
        // The 40 characters checked above end just before the colon of Content-Length, and
        // searching from 30 skips the one in Content-Type. With a length of 1000 the head is 46
        // bytes, so 46 + 4 + 1000 + 17 = 1067 bytes must arrive, 17 being the tail.
        const size_t length = std::strtoul(head.c_str() + head.find(':', 30) + 1, nullptr, 10);
        const std::string tail = "\r\n--glimpyframe\r\n";
        if (!FillBytes(split + 4 + length + tail.size(), ms)) return Fail(error, "part cut short");
        if (buffer_.compare(split + 4 + length, tail.size(), tail) != 0)
            return Fail(error, "no boundary after the part");
        *bytes = buffer_.substr(split + 4, length);
        buffer_.erase(0, split + 4 + length + tail.size());
        return true;
    }
    // A close by the peer shows only after a read has met it, so this can stay true until the next
    // Head or Part.
    bool Open() const { return fd_ >= 0 && !closed_; }
    int fd() const { return fd_; }

  private:
    bool Fail(std::string* error, const std::string& why) {
        if (error) *error = why;
        return false;
    }
    bool Fill(const char* until, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The buffer is looked at before the deadline and the closed flag, so what has already
        // arrived is still found after the peer closed.
        while (buffer_.find(until) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end || closed_) return false;
            if (!ReadSome(fd_, &buffer_, 20)) closed_ = true;
        }
        return true;
    }
    bool FillBytes(size_t n, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (buffer_.size() < n) {
            if (std::chrono::steady_clock::now() >= end || closed_) return false;
            if (!ReadSome(fd_, &buffer_, 20)) closed_ = true;
        }
        return true;
    }
    int fd_ = -1;
    bool first_ = true;
    bool closed_ = false;
    std::string buffer_;
};

}  // namespace glimpy_test
