/*
 * Turns the command line into a ServeOptions, reads the password file, and decides which Host and
 * Origin values a request may carry. ParseServeOptions takes the arguments in order and checks
 * each value as it comes; the rules that join several options wait until all are read, since
 * options may come in any order. Host values are split by the same helper when an allowed name is
 * checked and when a request is compared with it, so both follow one idea of name and port.
 * Addresses are read as literals and no name is looked up.
 */
#include "serve/serve_options.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace glimpy::serve {

namespace {

bool Loopback(const in_addr& a) {
    return (ntohl(a.s_addr) >> 24) == 127;
}

bool Loopback(const in6_addr& a) {
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
}

// ":PORT", the digits of a port.
bool PortPart(const std::string& text) {
    // Two to six characters are the colon and one to five digits; a bare ":" fails.
    if (text.size() < 2 || text.size() > 6 || text[0] != ':') return false;
    for (size_t i = 1; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

bool ParseClients(const std::string& v, unsigned* count) {
    char* end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(v.c_str(), &end, 10);
    // strtoul accepts a sign and negates in unsigned arithmetic: with a 64-bit unsigned long,
    // "-18446744073709551615" would come out as 1 and pass the range. So signs are refused first.
    // *end catches trailing text, as in "8x".
    if (v.empty() || v[0] == '-' || v[0] == '+' || *end || errno || n < 1 || n > 64) return false;
    *count = static_cast<unsigned>(n);
    return true;
}

// A Host value's name and port apart: "[::1]:80" is "[::1]" and "80",
// "cam.local" is "cam.local" and "". False for a port that is no number.
bool SplitHost(const std::string& host, std::string* name, std::string* port) {
    // end is where the name stops. A bracketed address has colons of its own, so its closing
    // bracket is sought instead: in "[::1]:80" it is at 4, end becomes 5, and ":80" remains.
    size_t end = 0;
    if (!host.empty() && host[0] == '[') {
        end = host.find(']');
        if (end == std::string::npos) return false;
        ++end;
    } else {
        end = host.find(':');
        if (end == std::string::npos) end = host.size();
    }
    *name = host.substr(0, end);
    *port = end < host.size() ? host.substr(end + 1) : "";
    // Whatever follows the name must be a whole port, so "[::1]x" and "cam.local:" both fail. The
    // outputs are already written by then; callers use them only on true.
    if (end < host.size() && !PortPart(host.substr(end))) return false;
    return !name->empty();
}

}  // namespace

bool ParseListenAddress(const std::string& text, sockaddr_storage* address, socklen_t* length,
                        bool* loopback) {
    // A port alone is the loopback address's; ":PORT" every address's.
    if (!text.empty() && text.find(':') == std::string::npos)
        return ParseListenAddress("127.0.0.1:" + text, address, length, loopback);
    if (!text.empty() && text[0] == ':')
        return ParseListenAddress("0.0.0.0" + text, address, length, loopback);
    // The last colon parts the port, as an IPv6 address holds others. One without brackets, such
    // as "fe80::1", leaves the host "fe80:", which inet_pton refuses below.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size()) return false;
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    char* end = nullptr;
    errno = 0;
    unsigned long p = std::strtoul(port.c_str(), &end, 10);
    // The test of the first character keeps out the spaces and signs that strtoul would skip or
    // accept. 0 passes and leaves the choice of port to the system.
    if (port[0] < '0' || port[0] > '9' || *end || errno || p > 65535) return false;
    *address = sockaddr_storage{};
    if (host == "localhost") host = "127.0.0.1";
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(address);
        if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a6->sin6_addr) != 1)
            return false;
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(static_cast<uint16_t>(p));
        *length = sizeof(sockaddr_in6);
        *loopback = Loopback(a6->sin6_addr);
        return true;
    }
    auto* a4 = reinterpret_cast<sockaddr_in*>(address);
    if (inet_pton(AF_INET, host.c_str(), &a4->sin_addr) != 1) return false;
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(p));
    *length = sizeof(sockaddr_in);
    *loopback = Loopback(a4->sin_addr);
    return true;
}

bool IsLoopbackHost(const std::string& host) {
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) return false;
        const std::string port = host.substr(close + 1);
        in6_addr a6{};
        return (port.empty() || PortPart(port)) &&
               inet_pton(AF_INET6, host.substr(1, close - 1).c_str(), &a6) == 1 && Loopback(a6);
    }
    const size_t colon = host.find(':');
    if (colon != std::string::npos && !PortPart(host.substr(colon))) return false;
    // With no colon, find gave npos and substr takes the whole host. An empty host ends up false,
    // as inet_pton does not accept it.
    const std::string name = host.substr(0, colon);
    if (strcasecmp(name.c_str(), "localhost") == 0) return true;
    in_addr a4{};
    return inet_pton(AF_INET, name.c_str(), &a4) == 1 && Loopback(a4);
}

bool ParseAllowedHost(const std::string& text) {
    std::string name, port;
    // SplitHost refuses an empty name, so name[0] and name.front() below are valid.
    if (!SplitHost(text, &name, &port) || name.size() > 253) return false;
    if (name[0] == '[') {
        in6_addr a6{};
        return inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), &a6) == 1;
    }
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    return name.front() != '-' && name.front() != '.';
}

// "cam.local" allows "CAM.local:8080", but "cam.local:80" does not allow "cam.local": the ports
// are compared as text, and a missing one is not taken as 80.
bool HostIsAllowed(const std::string& host, const std::string& allowed) {
    std::string name, port, allowedName, allowedPort;
    if (!SplitHost(host, &name, &port) || !SplitHost(allowed, &allowedName, &allowedPort))
        return false;
    return strcasecmp(name.c_str(), allowedName.c_str()) == 0 &&
           (allowedPort.empty() || port == allowedPort);
}

bool OriginIsAllowed(const std::string& origin, const std::string& host,
                     const std::vector<std::string>& allowed) {
    if (!host.empty() && strcasecmp(origin.c_str(), ("http://" + host).c_str()) == 0) return true;
    for (const char* scheme : {"http://", "https://"}) {
        const size_t n = std::strlen(scheme);
        // The origin must be longer than the scheme, so that a host is left to compare.
        if (origin.size() <= n || strncasecmp(origin.c_str(), scheme, n) != 0) continue;
        const std::string originHost = origin.substr(n);
        for (const std::string& name : allowed)
            if (HostIsAllowed(originHost, name)) return true;
    }
    return false;
}

bool ParseServeOptions(const std::vector<std::string>& args, ServeOptions* o, std::string* error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--no-auth") {
            o->noAuth = true;
            continue;
        }
        struct Valued {
            const char* name;
            const char* needs;
        };
        static const Valued kValued[] = {
            {"--listen", "an address ADDR:PORT, :PORT or PORT"},
            {"--dir", "a directory"},
            {"--auth", "a password file"},
            {"--max-clients", "a number of clients from 1 to 64"},
            {"--allow-host", "a host name, IPv4 address or [IPv6] address, with or without :PORT"},
            {"--set", "a control's NAME=VALUE"}};
        bool known = false;
        for (const Valued& v : kValued) {
            if (a != v.name) continue;
            known = true;
            if (i + 1 >= args.size()) {
                *error = a + " needs " + v.needs;
                return false;
            }
            const std::string& value = args[++i];
            const std::string name = v.name;
            // This result stands only for --dir and --auth; the other options replace it with
            // their own check.
            bool ok = !value.empty();
            if (name == "--listen") {
                o->listen = value;
                ok = ParseListenAddress(value, &o->address, &o->addressLength, &o->loopback);
            } else if (name == "--dir") {
                o->dir = value;
            } else if (name == "--auth") {
                o->authFile = value;
            } else if (name == "--allow-host") {
                ok = ParseAllowedHost(value);
                o->allowedHosts.push_back(value);
            } else if (name == "--set") {
                std::string why;
                ok = platform::ParseControlSetting(value, &o->controls, &why);
            } else {
                ok = ParseClients(value, &o->maxClients);
            }
            if (!ok) {
                *error = name + " needs " + v.needs + ", not '" + value + "'";
                return false;
            }
            break;
        }
        if (!known) {
            *error = "unexpected argument '" + a + "'";
            return false;
        }
    }
    // A length of 0 means that no --listen was given, so the default text is parsed now. This must
    // precede the check on loopback below, and it relies on the caller passing freshly made
    // options.
    if (o->addressLength == 0)
        ParseListenAddress(o->listen, &o->address, &o->addressLength, &o->loopback);
    if (o->noAuth && !o->authFile.empty()) {
        *error = "--auth and --no-auth exclude each other";
        return false;
    }
    if (!o->loopback && o->authFile.empty() && !o->noAuth) {
        *error =
            o->listen +
            " is reachable from other machines: give --auth FILE (a user:password line) or, to let "
            "anyone on the network watch and take snapshots, --no-auth";
        return false;
    }
    return true;
}

bool ReadCredentials(const std::string& path, Credentials* credentials, std::string* error) {
    // Never blocks on a FIFO or a device, never follows a link.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    std::string text;
    // The checks are made on the open descriptor and not on the path, so they hold for the very
    // file that is read, even if the path is given to another file meanwhile.
    bool ok = fstat(fd, &st) == 0;
    if (!ok) {
        *error = path + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *error = path + ": not a regular file";
        ok = false;
    } else if (st.st_uid != geteuid()) {
        *error = path + ": not owned by the user serve runs as";
        ok = false;
    } else if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        *error = path + ": others may read or change it (chmod 600 " + path + ")";
        ok = false;
    } else if (st.st_size > 4096) {
        *error = path + ": longer than one user:password line";
        ok = false;
    } else {
        char buffer[4097];
        ssize_t n = read(fd, buffer, sizeof buffer - 1);
        if (n < 0) {
            *error = path + ": " + std::strerror(errno);
            ok = false;
        } else {
            text.assign(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    if (!ok) return false;
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // The first colon parts the two, so a password may hold colons but a user name may not:
    // "user:a:b" gives the password "a:b".
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        *error = path + ": the first line is not user:password";
        return false;
    }
    credentials->user = text.substr(0, colon);
    credentials->password = text.substr(colon + 1);
    return true;
}

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
    // Every byte of the longer one is looked at whatever the others hold.
    const size_t n = a.size() > b.size() ? a.size() : b.size();
    // Differing lengths are recorded first: the shorter text is padded with zeros below, so a text
    // that merely ends in extra zero bytes would otherwise compare equal.
    unsigned char differ = a.size() != b.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        differ |= x ^ y;
    }
    return differ == 0;
}

}  // namespace glimpy::serve
