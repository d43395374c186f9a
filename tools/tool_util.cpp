/*
 * Gives the tool commands their file access, argument parsing and console messages. Input goes
 * through OpenInputFile, which hands an open descriptor and the size at that moment to the two
 * readers; they size their buffer from it, fill it with ReadExactly and close the descriptor.
 * Output goes through OutputFile in the order Open, Write, Finish. Its state is either a pending
 * replacement or a descriptor written in place, and a failing step passes through Fail, which
 * drops both.
 */
#include "tools/tool_util.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/control_program.h"
#include "platform/file_replace.h"
#include "platform/program_lines.h"
#include "resources/build_level.h"

namespace glimpy {

bool OpenInputFile(const std::string& path, int* fd, uint64_t* size, std::string* error) {
    // Non-blocking, so that a FIFO without a writer cannot hold the open; the
    // kind of file is judged on the descriptor itself, not on the name.
    int f = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // From here on each refusal must close f, since the caller receives the descriptor only on
    // success.
    struct stat st;
    if (fstat(f, &st) != 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        close(f);
        return false;
    }
    // A null kind means a regular file, the one case that goes on.
    const char* kind = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISCHR(st.st_mode)  ? "a character device"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISREG(st.st_mode)  ? nullptr
                                              : "not a regular file";
    if (kind) {
        *error = "cannot read " + path + ": " + kind + ", not a regular file";
        close(f);
        return false;
    }
    // Back to blocking reads for a regular file.
    fcntl(f, F_SETFL, fcntl(f, F_GETFL) & ~O_NONBLOCK);
    *fd = f;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool ReadExactly(int fd, uint8_t* dst, size_t size, const std::string& path, std::string* error) {
    size_t done = 0;
    // read may return fewer bytes than asked, so the loop continues at dst + done. With size 0 it
    // never runs, and an empty file succeeds.
    while (done < size) {
        ssize_t n = read(fd, dst + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        // End of file before size bytes means the file is now shorter than when its size was
        // taken.
        if (n == 0) {
            *error = "cannot read " + path + ": it shrank while it was read";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadFilePrefix(const std::string& path, uint64_t limit, std::vector<uint8_t>* bytes,
                    uint64_t* size, std::string* error) {
    int fd = -1;
    if (!OpenInputFile(path, &fd, size, error)) return false;
    // The minimum is taken in 64 bits before the cast. A 10000-byte file with a limit of 4096
    // gives 4096 bytes, while *size stays 10000.
    bytes->assign(static_cast<size_t>(std::min(*size, limit)), 0);
    bool ok = ReadExactly(fd, bytes->data(), bytes->size(), path, error);
    close(fd);
    // A failed read may have filled part of the buffer, so it is emptied rather than left looking
    // complete.
    if (!ok) bytes->clear();
    return ok;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                   uint64_t limit, const char* what) {
    int fd = -1;
    uint64_t size = 0;
    if (!OpenInputFile(path, &fd, &size, error)) return false;
    // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
    // exactly limit bytes is accepted.
    if (size > limit) {
        *error = path + ": " + std::to_string(size) + " bytes, larger than " + what + " (" +
                 std::to_string(limit) + " bytes); nothing read";
        close(fd);
        return false;
    }
    bytes->assign(static_cast<size_t>(size), 0);
    bool ok = ReadExactly(fd, bytes->data(), bytes->size(), path, error);
    close(fd);
    if (!ok) bytes->clear();
    return ok;
}

OutputFile::OutputFile() = default;
OutputFile::~OutputFile() {
    Abandon();
}

// Takes the error number by value, because the stat and the closing below may change errno.
// Returns false so that callers can return its result directly.
bool OutputFile::Fail(int e, std::string* error) {
    *error = "cannot write " + path_ + ": " + std::strerror(e);
    struct stat st;
    // A non-blocking open for writing gives ENXIO on a FIFO without a reader, but other kinds of
    // file can give it too, hence the check of the kind.
    if (e == ENXIO && stat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
        *error += " (a FIFO nobody reads)";
    Abandon();
    return false;
}

bool OutputFile::Open(const std::string& path, std::string* error) {
    // An object opened again first drops output that was not finished.
    Abandon();
    path_ = path;
    platform::NameKind kind = platform::KindOfName(path.c_str());
    if (kind == platform::NameKind::kMissing || kind == platform::NameKind::kRegular) {
        replacement_ = std::make_unique<platform::Replacement>();
        const char* refused = nullptr;
        int e = platform::BeginReplacement(path.c_str(), replacement_.get(), &refused);
        if (e != 0) {
            // Dropped before Fail, so that Abandon does not try to undo a replacement that never
            // began.
            replacement_.reset();
            return Fail(e, error);
        }
        return true;
    }
    // In place, through the link if it is one; without waiting for a FIFO's
    // reader. A regular file reached so is written from its start.
    fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return Fail(errno, error);
    // Blocking again, so that Write waits on a full pipe instead of failing with EAGAIN.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    struct stat st;
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd_, 0) != 0)
        return Fail(errno, error);
    return true;
}

bool OutputFile::Write(const void* data, size_t size, std::string* error) {
    int fd = replacement_ ? replacement_->fd : fd_;
    const char* p = static_cast<const char*>(data);
    // write may take only part of the data; the pointer and the remaining size advance together
    // until nothing is left.
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(errno, error);
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::Finish(std::string* error) {
    if (replacement_) {
        int e = platform::CommitReplacement(replacement_.get());
        // Cleared once committed, so that neither Fail nor the destructor abandons it afterwards.
        replacement_.reset();
        return e == 0 || Fail(e, error);
    }
    int fd = fd_;
    // Forgotten before the close, so that Abandon cannot close the same number twice. The result
    // of close counts, since a delayed write error may appear only there.
    fd_ = -1;
    return close(fd) == 0 || Fail(errno, error);
}

void OutputFile::Abandon() {
    if (replacement_) platform::AbandonReplacement(replacement_.get());
    replacement_.reset();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool NamesStandardOutput(const std::string& path) {
    struct stat named, out;
    // Device and inode together identify a file, so different names for the same file match.
    return stat(path.c_str(), &named) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
           named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size, std::string* error) {
    OutputFile out;
    return out.Open(path, error) && out.Write(data, size, error) && out.Finish(error);
}

int ToolFail(int code, const std::string& message) {
    platform::SayLine("glimpy-tool", message);
    return code;
}

void PrintVersion(const char* program) {
    const BuildLevel b = ReadBuildLevel();
    const std::string licence = DocumentFile("copyright", "LICENSE");
    std::printf("%s (GLIMPY) %.*s\n%.*s: %.*s\nMIT licence: see %s.\n", program,
                int(b.version.size()), b.version.data(), int(b.vendor.size()), b.vendor.data(),
                int(b.description.size()), b.description.data(), licence.c_str());
}

std::string DocumentFile(const std::string& installed, const std::string& source) {
    const std::string doc = platform::ExecutableFolder() + "/../share/doc/glimpy/" + installed;
    char resolved[PATH_MAX];
    // realpath succeeds only for an existing path and also removes the "/../". The last fallback
    // below is returned without a check.
    if (realpath(doc.c_str(), resolved)) return resolved;
    const std::string tree = std::string(GLIMPY_SOURCE_DIR) + "/" + source;
    if (access(tree.c_str(), R_OK) == 0) return tree;
    return "/usr/share/doc/glimpy/" + installed;
}

bool SplitOptionValues(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                       std::vector<std::string>* out, std::string* error) {
    for (const std::string& a : args) {
        const size_t eq = a.find('=');
        // Only a leading "--" counts, so a file named "a=b" passes through unchanged. The split is
        // at the first "=": "--x=a=b" becomes "--x" and "a=b".
        if (a.rfind("--", 0) != 0 || eq == std::string::npos) {
            out->push_back(a);
            continue;
        }
        const std::string name = a.substr(0, eq);
        if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
            *error = name + " takes no value";
            return false;
        }
        out->push_back(name);
        out->push_back(a.substr(eq + 1));
    }
    return true;
}

bool ParseCount(const std::string& text, long* count) {
    char* end = nullptr;
    // strtol reports overflow only through errno, so an old value must be cleared first.
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    // Refuses text without digits, trailing characters as in "3x", and values below 1; *count is
    // then left unchanged.
    if (errno || end == text.c_str() || *end || v < 1) return false;
    *count = v;
    return true;
}

bool ParseRepeatAndFiles(const std::vector<std::string>& args, long* repeat,
                         std::vector<std::string>* files, std::string* error) {
    *repeat = 1;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--repeat") {
            if (i + 1 >= args.size() || !ParseCount(args[i + 1], repeat)) {
                *error = "--repeat needs a positive count";
                return false;
            }
            // Skips the count, so that it is not taken for a file name.
            ++i;
        } else {
            files->push_back(args[i]);
        }
    }
    // Names are appended to *files, so it must be empty on entry for this count to hold.
    if (files->size() != 2) {
        *error = "expects an input and an output file";
        return false;
    }
    return true;
}

void ReportRepeatTiming(const std::string& what, long runs, double seconds, uint32_t width,
                        uint32_t height) {
    // runs must not be 0. Three runs of 640x360 in 0.03 seconds give 10.000 ms per run, 100.0
    // frames/s and 23.0 MP/s.
    double perRun = seconds / double(runs);
    double fps = perRun > 0 ? 1.0 / perRun : 0;
    std::fprintf(stderr,
                 "glimpy-tool: %s %ux%u: %ld runs, %.3f ms per run, %.1f frames/s, %.1f MP/s\n",
                 what.c_str(), width, height, runs, perRun * 1e3, fps, fps * width * height / 1e6);
}

// Matches the bare option only; "--repeat=3" is found once SplitOptionValues has split it.
bool HasRepeat(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a == "--repeat") return true;
    return false;
}

}  // namespace glimpy
