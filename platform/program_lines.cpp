#include "platform/program_lines.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

void SayLine(const char* who, const std::string& text) {
    std::string line = std::string(who) + ": " + text + "\n";
    // Whatever stdio holds for standard error goes first, so that the
    // lines keep their order.
    std::fflush(stderr);
    const char* at = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = write(STDERR_FILENO, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace platform
