// glimpy-tool record: transfer halves from the chosen camera, as the
// driver fills them, into the file that glimpy-tool replay reads; with
// --video, the camera's clean frames into a video file (record_video.cpp).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture/capture_state.h"
#include "capture/driver_interface.h"
#include "capture/obtain_thread.h"
#include "platform/camera/camera_profile.h"
#include "platform/uvc_payload.h"
#include "shell/startup.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"

GLIMPY_BEGIN

int ToolRecord(const ToolArgs& args) {
    bool video = false;
    for (const std::string& a : args) video |= a == "--video";
    const char* usage =
        video ? "; usage: glimpy-tool record --profile WxH --video FILE.mkv [--seconds S]"
              : "; usage: glimpy-tool record --profile WxH --seconds S OUT";
    double seconds = 0;
    std::string out, videoPath;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--video" && i + 1 < args.size() && videoPath.empty()) {
            videoPath = args[++i];
            if (videoPath.empty())
                return ToolFail(2, "record: --video needs a file name" + std::string(usage));
        } else if (args[i] == "--seconds") {
            const std::string v = i + 1 < args.size() ? args[++i] : "";
            char* end = nullptr;
            seconds = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !std::isfinite(seconds) || seconds <= 0 || seconds > 3600)
                return ToolFail(
                    2, "record: --seconds needs a number of seconds above 0 and at most 3600" +
                           std::string(usage));
        } else if (args[i].rfind("--", 0) == 0 || !out.empty()) {
            return ToolFail(2, "record: unexpected argument '" + args[i] + "'" + usage);
        } else {
            out = args[i];
        }
    }
    if (!videoPath.empty() && !out.empty())
        return ToolFail(2, "record: --video FILE takes no OUT" + std::string(usage));
    if (!videoPath.empty()) return RecordVideo(videoPath, seconds);
    if (seconds <= 0) return ToolFail(2, "record: --seconds is missing" + std::string(usage));
    if (out.empty()) return ToolFail(2, "record: the output file is missing" + std::string(usage));
    platform::SetCameraProfile(W, H, wMaxPacketSize);
    APIRET rc = OpenCameraDevice();
    if (rc != NO_ERROR) return ToolFail(2, "no camera (open returned " + std::to_string(rc) + ")");
    CreateStreamSemaphores();
    const HEV iso = IsoDoneSem();
    // OUT is replaced whole when it is a regular file or a new name, and
    // written as the halves come when it is a pipe or a device.
    OutputFile file;
    std::string why;
    if (!file.Open(out, &why)) {
        (void)CloseCamera();
        CloseStreamSemaphores();
        return ToolFail(2, why);
    }
    rc = NegotiateStream();
    uint64_t written = 0;
    bool ok = rc == NO_ERROR;
    if (!ok) why = "negotiation failed with code " + std::to_string(rc);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint8_t* half = TransferBuffer;
    ULONG ready = 2;  // both halves are the program's when the start returns
    while (ok && std::chrono::steady_clock::now() < end) {
        for (; ready > 0 && ok; --ready) {
            uint8_t* table = half + kLengthTableOffset;
            bool any = false;
            for (uint32_t i = 0; i < N; ++i)
                any |= uvc::ReadLe16(table + 2 * i) >= uvc::kPayloadHeaderLength;
            if (any) {
                ok = file.Write(half, kHalfSize, &why);
                ++written;
            }
            for (uint32_t i = 0; i < N; ++i) uvc::WriteLe16(table + 2 * i, kPacketStride);
            if ((rc = ReleaseRequest()) != NO_ERROR) {
                ok = false;
                why = "the camera failed with code " + std::to_string(rc);
            }
            half = half == TransferBuffer ? TransferBuffer + kHalfSize : TransferBuffer;
        }
        if (!ok) break;
        rc = DosWaitEventSem(iso, 2000);
        if (rc == ERROR_TIMEOUT) {
            ok = false;
            why = "the camera sent nothing for 2 seconds";
            break;
        }
        DosResetEventSem(iso, &ready);
    }
    (void)CloseCamera();  // the recording stands whatever the close answers
    CloseStreamSemaphores();
    if (!ok || written == 0) {
        file.Abandon();
        return ToolFail(2, why.empty() ? "nothing recorded" : why);
    }
    if (!file.Finish(&why)) return ToolFail(2, why);
    // Beside the recording, not inside it when it goes to standard output.
    std::fprintf(NamesStandardOutput(out) ? stderr : stdout, "%llu halves recorded to %s\n",
                 static_cast<unsigned long long>(written), out.c_str());
    return 0;
}

GLIMPY_END
