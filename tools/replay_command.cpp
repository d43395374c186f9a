// glimpy-tool replay: a capture of transfer halves through the program's
// own streaming loop and frame ring, every completed frame written out.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tools/capture_harness.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"

GLIMPY_BEGIN

// The capture is read one half at a time while the halves are walked, and
// each frame is written while its slot is held: memory stays that of the
// ring and a half, however long the capture.
int ToolReplay(const ToolArgs& args) {
    if (args.size() != 2)
        return ToolFail(2,
                        "replay: " +
                            std::string(args.size() < 2 ? "expects a capture and an output folder"
                                                        : "unexpected argument '" + args[2] + "'") +
                            "; usage: glimpy-tool replay --profile WxH CAPTURE OUTDIR");
    const std::string& capture = args[0];
    const std::string& outdir = args[1];
    std::string error;
    int fd = -1;
    uint64_t size = 0;
    if (!OpenInputFile(capture, &fd, &size, &error)) return ToolFail(2, error);
    if (size == 0 || size % kHalfSize != 0) {
        close(fd);
        return ToolFail(2, capture + ": " + std::to_string(size) +
                               " bytes is not a whole number of 32767-byte transfer halves");
    }
    struct stat st;
    bool created = false;
    if (stat(outdir.c_str(), &st) != 0) {
        created = mkdir(outdir.c_str(), 0777) == 0;
        if (!created) {
            close(fd);
            return ToolFail(2, "cannot create " + outdir);
        }
    } else if (!S_ISDIR(st.st_mode)) {
        close(fd);
        return ToolFail(2, outdir + " is not a directory");
    }
    // The halves the file held when it was opened; a file that grows
    // meanwhile is read no further, one that shrinks fails the replay.
    const uint64_t halves = size / kHalfSize;
    uint64_t read = 0;
    std::string readError;
    HalfSource source = [&](uint8_t* dst) {
        if (read == halves || !readError.empty()) return false;
        if (!ReadExactly(fd, dst, kHalfSize, capture, &readError)) return false;
        ++read;
        return true;
    };
    size_t written = 0;
    std::string writeError;
    FrameSink sink = [&](const uint8_t* frame, size_t bytes) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04zu.jpg", written);
        if (!WriteWholeFile(outdir + name, frame, bytes, &writeError)) return false;
        ++written;
        return true;
    };
    CaptureRun run = RunCapture(OnePacketPerHalf(std::move(source)), Consumer::KeepsUp, sink);
    close(fd);
    if (!readError.empty()) return ToolFail(2, readError);
    if (!writeError.empty()) return ToolFail(2, writeError);
    if (run.rc != kEndOfCapture)
        return ToolFail(2, "streaming loop ended with code " + std::to_string(run.rc));
    // The halves are laid out by the profile's packet stride and count: a
    // capture of another profile gives no frame at all.
    if (written == 0) {
        if (created) rmdir(outdir.c_str());
        return ToolFail(2, capture + ": no frame of the " + std::to_string(W) + "x" +
                               std::to_string(H) + " profile in its " + std::to_string(halves) +
                               " halves (recorded with another --profile?); nothing written");
    }
    std::printf("%zu frames from %llu halves written to %s\n", written,
                static_cast<unsigned long long>(halves), outdir.c_str());
    return 0;
}

GLIMPY_END
