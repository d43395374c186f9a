// glimpy-tool replay: a capture of transfer halves through the program's
// own streaming loop and frame ring, every completed frame written out.
#include <sys/stat.h>

#include <cstdio>

#include "tools/capture_harness.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"

GLIMPY_BEGIN

int ToolReplay(const ToolArgs& args) {
    if (args.size() != 2) return ToolFail(2, "usage: glimpy-tool replay --profile WxH CAPTURE OUTDIR");
    const std::string& capture = args[0];
    const std::string& outdir = args[1];
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(capture, &bytes, &error)) return ToolFail(2, error);
    if (bytes.empty() || bytes.size() % kHalfSize != 0)
        return ToolFail(2, capture + ": " + std::to_string(bytes.size()) +
                               " bytes is not a whole number of 32767-byte transfer halves");
    struct stat st;
    if (stat(outdir.c_str(), &st) != 0) {
        if (mkdir(outdir.c_str(), 0777) != 0) return ToolFail(2, "cannot create " + outdir);
    } else if (!S_ISDIR(st.st_mode)) {
        return ToolFail(2, outdir + " is not a directory");
    }
    std::vector<Half> halves;
    for (size_t off = 0; off < bytes.size(); off += kHalfSize)
        halves.emplace_back(bytes.begin() + off, bytes.begin() + off + kHalfSize);
    CaptureRun run = RunCapture(OnePacketPerHalf(halves), Consumer::KeepsUp);
    if (run.rc != kEndOfCapture) return ToolFail(2, "streaming loop ended with code " + std::to_string(run.rc));
    for (size_t i = 0; i < run.frames.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04zu.jpg", i);
        if (!WriteWholeFile(outdir + name, run.frames[i].data(), run.frames[i].size(), &error))
            return ToolFail(2, error);
    }
    std::printf("%zu frames from %zu halves written to %s\n", run.frames.size(), halves.size(),
                outdir.c_str());
    return 0;
}

ToolCommands GetToolCommands() { return {ToolReplay, ToolDecode, ToolEncode, ToolRecord}; }

GLIMPY_END
