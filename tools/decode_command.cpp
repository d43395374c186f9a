// glimpy-tool decode: one camera frame through the frame check and the
// program's own decoder, written as the program's bitmap file.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/decoder_buffers.h"
#include "decoder/picture_buffer.h"
#include "decoder/frame_decoder.h"
#include "decoder/frame_check.h"
#include "snapshot/bitmap_writer.h"
#include "tools/jpeg_layout.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"

GLIMPY_BEGIN

namespace {
// What the decoder reads: the frames the camera sends.
std::string Accepted() {
    return "the decoder reads baseline 8-bit 4:2:2 (2x1,1x1,1x1) frames of " + std::to_string(W) + "x" +
           std::to_string(H);
}

// Why a file cannot be a camera frame of this profile, from what it
// declares; empty when it may be one.
std::string NotACameraFrame(const std::vector<uint8_t>& file) {
    JpegLayout l = ReadJpegLayout(file);
    if (!l.jpeg) {
        std::string what = "not a JPEG file";
        if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') what += " but a bitmap";
        return what + "; " + Accepted();
    }
    if (!l.frameFound) return "a JPEG file without a frame header before its scan; " + Accepted();
    std::vector<std::string> found;
    if (l.frameMarker != 0xC0) found.push_back(FrameKind(l.frameMarker) + " JPEG");
    if (l.precision != 8) found.push_back(std::to_string(l.precision) + "-bit samples");
    if (SamplingText(l) != "2x1,1x1,1x1") found.push_back("components sampled " + SamplingText(l));
    if (l.width != int(W) || l.height != int(H))
        found.push_back("a " + std::to_string(l.width) + "x" + std::to_string(l.height) + " picture");
    if (found.empty()) return "";
    std::string why = "not a camera frame: ";
    for (size_t i = 0; i < found.size(); ++i) why += (i ? ", " : "") + found[i];
    return why + "; " + Accepted();
}
}  // namespace

int ToolDecode(const ToolArgs& args) {
    long repeat = 1;
    std::vector<std::string> files;
    std::string error;
    if (!ParseRepeatAndFiles(args, &repeat, &files, &error))
        return ToolFail(2, error + "; usage: glimpy-tool decode --profile WxH [--repeat N] IN.jpg OUT.bmp");
    std::vector<uint8_t> frame;
    // No more than a frame slot is read: what a larger file declares in its
    // first bytes may still tell why it is no camera frame.
    uint64_t size = 0;
    if (!ReadFilePrefix(files[0], kFrameSlotSize, &frame, &size, &error)) return ToolFail(2, error);
    if (std::string why = NotACameraFrame(frame); !why.empty()) return ToolFail(3, files[0] + ": " + why);
    if (size > kFrameSlotSize)
        return ToolFail(2, files[0] + ": " + std::to_string(size) + " bytes, larger than a frame slot (" +
                               std::to_string(kFrameSlotSize) + " bytes); only its first bytes were read");
    // The frame lives in a frame slot, as it does when the camera sends it.
    static uint8_t slot[kFrameSlotSize];
    std::memcpy(slot, frame.data(), frame.size());
    const uint8_t* start = slot;
    const uint8_t* end = slot + frame.size();
    if (!FrameCheck(start, end)) return ToolFail(3, files[0] + ": not a camera frame (must begin FF D8 FF E0 and end FF D9)");
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < repeat; ++i) {
        DecodeStatusFlag = 1;
        DecodeFrame(start, end);
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    if (HasRepeat(args)) ReportRepeatTiming("decode", repeat, took.count(), W, H);
    bool clean = DecodeStatusFlag == 1;
    SetBitmapFileSize();
    std::vector<uint8_t> out(26 + kPictureSize);
    std::memcpy(out.data(), BitmapHeaderTemplate, 26);
    std::memcpy(out.data() + 26, PictureBuffer, kPictureSize);
    if (!WriteWholeFile(files[1], out.data(), out.size(), &error)) return ToolFail(2, error);
    if (!clean) return ToolFail(3, files[0] + ": damaged scan or missing segments; the picture written is what could be decoded");
    return 0;
}

GLIMPY_END
