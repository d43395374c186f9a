// glimpy-tool replay: a capture of transfer halves through the program's
// own streaming loop and frame ring, every completed frame written out.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/camera/jpeg_frame.h"
#include "tools/capture_harness.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"

GLIMPY_BEGIN

namespace {
// Enough of a frame for its frame header: the camera's markers before the
// scan take a few hundred bytes.
constexpr size_t kDeclaredHeaderBytes = 4096;
}  // namespace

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
    // meanwhile is read no further, one that shrinks fails the replay. Two
    // passes: the first checks what the frames declare, so that a capture
    // of another profile writes nothing, the second writes them.
    const uint64_t halves = size / kHalfSize;
    std::string readError, writeError;
    const auto play = [&](const FrameSink& sink) {
        uint64_t read = 0;
        HalfSource source = [&](uint8_t* dst) {
            if (read == halves || !readError.empty()) return false;
            if (!ReadExactly(fd, dst, kHalfSize, capture, &readError)) return false;
            ++read;
            return true;
        };
        if (lseek(fd, 0, SEEK_SET) != 0)
            readError = "cannot read " + capture + ": it cannot be reread";
        return RunCapture(OnePacketPerHalf(std::move(source)), Consumer::KeepsUp, sink);
    };
    // The halves are laid out by the profile's packet stride and count: a
    // capture of another profile gives no frame at all, or (where the
    // profiles share the packet layout, as 640x480 and 640x360 do) frames
    // whose frame header declares their own size.
    size_t frames = 0;
    bool otherSize = false;
    CaptureRun run = play([&](const uint8_t* frame, size_t bytes) {
        const platform::JpegFrame l =
            platform::WalkJpegFrame(frame, std::min(bytes, kDeclaredHeaderBytes));
        otherSize = l.frameFound && (l.width != W || l.height != H);
        frames += otherSize ? 0 : 1;
        return !otherSize;
    });
    if (otherSize) frames = 0;
    if (readError.empty() && run.rc == kEndOfCapture && frames > 0) {
        size_t written = 0;
        run = play([&](const uint8_t* frame, size_t bytes) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%04zu.jpg", written);
            if (!WriteWholeFile(outdir + name, frame, bytes, &writeError)) return false;
            ++written;
            return true;
        });
        frames = written;
    }
    close(fd);
    if (!readError.empty()) return ToolFail(2, readError);
    if (!writeError.empty()) return ToolFail(2, writeError);
    if (run.rc != kEndOfCapture)
        return ToolFail(2, "streaming loop ended with code " + std::to_string(run.rc));
    if (frames == 0) {
        if (created) rmdir(outdir.c_str());
        return ToolFail(2, capture + ": no frame of the " + std::to_string(W) + "x" +
                               std::to_string(H) + " profile in its " + std::to_string(halves) +
                               " halves (recorded with another --profile?); nothing written");
    }
    const size_t written = frames;
    std::printf("%zu frames from %llu halves written to %s\n", written,
                static_cast<unsigned long long>(halves), outdir.c_str());
    return 0;
}

GLIMPY_END
