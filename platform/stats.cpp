/*
 * Appends lines to files named by settings: the path is checked, opened without blocking and
 * checked again through the descriptor, and each stats line gets an open and close of its own.
 */
#include "platform/stats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_replace.h"
#include "platform/program_lines.h"

namespace platform {

std::FILE* OpenSettingFile(const char* path, std::string* why) {
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
        *why = std::string(KindText(st.st_mode)) + ", not a regular file";
        return nullptr;
    }
    // Without O_NONBLOCK the open of a FIFO put there meanwhile would wait
    // for a reader.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
    // The name may point elsewhere since the stat, so the opened descriptor itself is judged.
    if (fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode))) {
        *why = std::string(KindText(st.st_mode)) + ", not a regular file";
        close(fd);
        return nullptr;
    }
    // Only the open must not wait; later writes through the stream block as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "a");
    if (!f) {
        *why = std::strerror(errno);
        close(fd);
    }
    return f;
}

void AppendStatsLine(const std::string& line) {
    const char* path = std::getenv("GLIMPY_STATS");
    if (!path || !*path) return;
    static std::atomic<bool> reported{false};
    std::string why;
    FILE* f = OpenSettingFile(path, &why);
    if (f) {
        std::fprintf(f, "%s\n", line.c_str());
        // The line may sit in stdio's buffer until here, so a full disk can first show as a
        // failing fclose.
        if (std::fclose(f) == 0) return;
        why = std::strerror(errno);
    }
    // The exchange lets one caller through, even when several threads fail together.
    if (!reported.exchange(true))
        Say(std::string("GLIMPY_STATS=") + path + ": cannot be written (" + why +
            "); the counts are not kept");
}

}  // namespace platform
