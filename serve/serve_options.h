// glimpy-tool serve's command line: where to listen, the snapshot
// directory, who may connect and how many at once. Safe by default: the
// loopback address, and any other only with a password file or an explicit
// --no-auth.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/control_settings.h"

namespace glimpy::serve {

inline constexpr char kServeUsage[] =
    "usage: glimpy-tool serve --profile WxH [--listen [ADDR]:PORT|PORT] [--dir DIR] "
    "[--auth FILE] [--no-auth] [--max-clients N] [--allow-host NAME]... [--set NAME=VALUE]...";

struct ServeOptions {
    std::string listen = "127.0.0.1:8080";
    sockaddr_storage address{};  // parsed from listen
    socklen_t addressLength = 0;
    bool loopback = true;
    std::string dir = ".";
    std::string authFile;
    bool noAuth = false;
    unsigned maxClients = 8;
    platform::ControlSettings controls;     // --set: the camera's, once each stream runs
    std::vector<std::string> allowedHosts;  // --allow-host, each checked by ParseAllowedHost
};

// Parses the arguments after the profile, each option and its value apart
// (glimpy-tool has made "--opt=value" two arguments); false with a sentence
// in *error for wrong usage (exit 2). A non-loopback address without --auth
// or --no-auth is wrong usage.
bool ParseServeOptions(const std::vector<std::string>& args, ServeOptions* options,
                       std::string* error);
// ADDR:PORT with ADDR an IPv4 address, [IPv6] or localhost; PORT alone,
// the loopback address; :PORT, every address (IPv4). PORT 0 (any free
// port) to 65535.
bool ParseListenAddress(const std::string& text, sockaddr_storage* address, socklen_t* length,
                        bool* loopback);
// --allow-host's NAME: a host name (letters, digits, '-' and '.'), an IPv4
// address or [IPv6], with or without :PORT.
bool ParseAllowedHost(const std::string& name);
// Whether a request's Host is the allowed NAME: the same name, any case,
// and the same port when NAME has one.
bool HostIsAllowed(const std::string& host, const std::string& name);
// Whether a snapshot's Origin is that of a page of this server: exactly
// http:// and the request's Host, or http:// or https:// and an allowed
// host.
bool OriginIsAllowed(const std::string& origin, const std::string& host,
                     const std::vector<std::string>& allowed);
// Whether a request's Host names this machine's loopback: localhost, an
// address of 127.0.0.0/8, [::1] (or [::ffff:127.x.y.z]), with or without
// a port. A name that DNS resolves, even to 127.0.0.1, is not one: a page
// of any site can have its own name resolve to 127.0.0.1 (DNS rebinding)
// and then read what serve answers as a page of the same origin.
bool IsLoopbackHost(const std::string& host);

struct Credentials {
    std::string user, password;
};
// The password file: one line "user:password", a regular file that only
// its owner may read or write, owned by the user serve runs as. Refused
// with a sentence otherwise.
bool ReadCredentials(const std::string& path, Credentials* credentials, std::string* error);
// Equal without an early end: the time depends on the lengths only.
bool ConstantTimeEqual(const std::string& a, const std::string& b);

}  // namespace glimpy::serve
