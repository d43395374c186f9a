#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

// The folder and the name within it; false for a path that names no file.
bool SplitPath(const char* path, std::string* dir, std::string* base) {
    std::string p = path ? path : "";
    auto slash = p.rfind('/');
    *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    *base = slash == std::string::npos ? p : p.substr(slash + 1);
    return !base->empty() && *base != "." && *base != "..";
}

// A hidden name beside the file's own, new at every call: ".glimpy.bmp.k3x9qa".
std::string HiddenName(const std::string& base) {
    static std::atomic<unsigned> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long x = (static_cast<unsigned long long>(getpid()) << 32) ^
                           static_cast<unsigned long long>(now.tv_nsec) ^
                           (++counter * 0x9E3779B97F4A7C15ull);
    char suffix[7];
    for (int i = 0; i < 6; ++i) {
        suffix[i] = "0123456789abcdefghijklmnopqrstuvwxyz"[x % 36];
        x /= 36;
    }
    suffix[6] = '\0';
    // Short enough for any file system's name limit.
    return "." + base.substr(0, 200) + "." + suffix;
}

void CloseAll(Replacement* r) {
    for (int* fd : {&r->fd, &r->heldFd, &r->dirFd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// A file without a name, linked into the folder later, leaves nothing
// behind if the process dies while writing it; the link needs /proc.
int OpenUnnamed(int dirFd) {
    if (access("/proc/self/fd", X_OK) != 0) return -1;
    return openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

}  // namespace

NameKind KindOfName(const char* path, mode_t* mode) {
    struct stat st;
    if (lstat(path, &st) != 0) return NameKind::kMissing;
    if (mode) *mode = st.st_mode;
    if (S_ISREG(st.st_mode)) return NameKind::kRegular;
    if (S_ISLNK(st.st_mode)) return NameKind::kLink;
    if (S_ISDIR(st.st_mode)) return NameKind::kDirectory;
    return NameKind::kOther;
}

const char* KindText(mode_t mode) {
    return S_ISDIR(mode)    ? "a directory"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISSOCK(mode) ? "a socket"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISLNK(mode)  ? "a symbolic link"
                            : "not a regular file";
}

int BeginReplacement(const char* path, Replacement* r, const char** refused) {
    *r = Replacement{};
    if (refused) *refused = nullptr;
    std::string dir;
    if (!SplitPath(path, &dir, &r->base)) return EISDIR;
    r->dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r->dirFd < 0) return errno;
    struct stat st;
    bool regular = false;
    if (fstatat(r->dirFd, r->base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            if (refused) *refused = KindText(st.st_mode);
            CloseAll(r);
            return S_ISDIR(st.st_mode) ? EISDIR : EPERM;
        }
        regular = S_ISREG(st.st_mode);
    } else if (errno != ENOENT) {
        int e = errno;
        CloseAll(r);
        return e;
    }
    if (regular) {
        // Held, and locked, so that two openers of the name exclude each
        // other as long as the old file is there. Neither open blocks or
        // follows a link put there meanwhile; a file this process may
        // neither read nor write is still replaced, unlocked.
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        r->heldFd = openat(r->dirFd, r->base.c_str(), O_RDONLY | flags);
        if (r->heldFd < 0 && errno == EACCES)
            r->heldFd = openat(r->dirFd, r->base.c_str(), O_WRONLY | flags);
        struct stat held;
        if (r->heldFd >= 0 && (fstat(r->heldFd, &held) != 0 || held.st_ino != st.st_ino ||
                               held.st_dev != st.st_dev)) {
            CloseAll(r);
            return EAGAIN;  // the name changed under us
        }
        if (r->heldFd >= 0 && flock(r->heldFd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            CloseAll(r);
            return e;
        }
        r->heldDev = st.st_dev;
        r->heldIno = st.st_ino;
    }
    r->fd = OpenUnnamed(r->dirFd);
    if (r->fd < 0) {
        for (int tries = 0; tries < 100 && r->fd < 0; ++tries) {
            r->temp = HiddenName(r->base);
            r->fd = openat(r->dirFd, r->temp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (r->fd < 0 && errno != EEXIST) break;
        }
        if (r->fd < 0) {
            int e = errno;
            r->temp.clear();
            CloseAll(r);
            return e;
        }
        r->named = true;
    }
    if (regular) {
        // The replaced file's permissions, and its owner where this process
        // may give it away, pass to the new one.
        int owner = fchown(r->fd, st.st_uid, st.st_gid);
        (void)owner;
        fchmod(r->fd, st.st_mode & 0777);
    }
    return 0;
}

int CommitReplacement(Replacement* r) {
    int e = 0;
    if (fsync(r->fd) != 0) e = errno;
    if (e == 0 && !r->named) {
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", r->fd);
        for (int tries = 0; tries < 100; ++tries) {
            r->temp = HiddenName(r->base);
            if (linkat(AT_FDCWD, proc, r->dirFd, r->temp.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            e = errno;
            r->temp.clear();
            if (e != EEXIST) break;
        }
        if (!r->temp.empty()) {
            e = 0;
            r->named = true;
        }
    }
    if (e == 0 && renameat(r->dirFd, r->temp.c_str(), r->dirFd, r->base.c_str()) != 0) e = errno;
    if (e != 0) {
        AbandonReplacement(r);
        return e;
    }
    r->temp.clear();
    // The rename itself made lasting; a file system that cannot flush a
    // folder has still renamed.
    fsync(r->dirFd);
    CloseAll(r);
    return 0;
}

void AbandonReplacement(Replacement* r) {
    if (r->named && !r->temp.empty() && r->dirFd >= 0) unlinkat(r->dirFd, r->temp.c_str(), 0);
    r->temp.clear();
    CloseAll(r);
}

}  // namespace platform
