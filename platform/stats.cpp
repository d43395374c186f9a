#include "platform/stats.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

void AppendStatsLine(const std::string& line) {
    const char* path = std::getenv("GLIMPY_STATS");
    if (!path || !*path) return;
    static std::atomic<bool> reported{false};
    FILE* f = std::fopen(path, "a");
    if (f) {
        std::fprintf(f, "%s\n", line.c_str());
        if (std::fclose(f) == 0) return;
    }
    if (!reported.exchange(true))
        std::fprintf(stderr, "glimpy: GLIMPY_STATS=%s: cannot be written (%s); the counts are not kept\n", path,
                     std::strerror(errno));
}

}  // namespace platform
