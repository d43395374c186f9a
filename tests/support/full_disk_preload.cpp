// A preload library that makes the folder GLIMPY_FULL_DIR behave as a full
// file system with GLIMPY_FULL_BYTES bytes left: a write() to a file in it
// that would go past what is left fails with ENOSPC, as the system's would.
// For the tests' full-disk cases where no small tmpfs can be mounted.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long long> left{-1};

bool InFullDir(int fd) {
    const char* dir = std::getenv("GLIMPY_FULL_DIR");
    if (!dir || !*dir) return false;
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    size_t d = std::strlen(dir);
    return std::strncmp(path, dir, d) == 0 && path[d] == '/';
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    if (size > 0 && InFullDir(fd)) {
        long long budget = left.load();
        if (budget < 0) {
            const char* bytes = std::getenv("GLIMPY_FULL_BYTES");
            budget = bytes ? std::atoll(bytes) : 0;
        }
        if (static_cast<long long>(size) > budget) {
            left = budget;
            errno = ENOSPC;
            return -1;
        }
        left = budget - static_cast<long long>(size);
    }
    return real(fd, data, size);
}
