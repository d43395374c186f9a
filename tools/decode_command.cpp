// glimpy-tool decode: one camera frame through the frame check and the
// program's own decoder, written as the program's bitmap file.
#include <cstring>

#include "decoder/decoder_buffers.h"
#include "decoder/picture_buffer.h"
#include "decoder/frame_decoder.h"
#include "decoder/frame_check.h"
#include "snapshot/bitmap_writer.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"

GLIMPY_BEGIN

int ToolDecode(const ToolArgs& args) {
    long repeat = 1;
    std::vector<std::string> files;
    std::string error;
    if (!ParseRepeatAndFiles(args, &repeat, &files, &error))
        return ToolFail(2, error + "; usage: glimpy-tool decode --profile WxH [--repeat N] IN.jpg OUT.bmp");
    std::vector<uint8_t> frame;
    if (!ReadWholeFile(files[0], &frame, &error)) return ToolFail(2, error);
    if (frame.size() > kFrameSlotSize)
        return ToolFail(3, files[0] + ": frame larger than a frame slot (" +
                               std::to_string(kFrameSlotSize) + " bytes)");
    // The frame lives in a frame slot, as it does when the camera sends it.
    static uint8_t slot[kFrameSlotSize];
    std::memcpy(slot, frame.data(), frame.size());
    const uint8_t* start = slot;
    const uint8_t* end = slot + frame.size();
    if (!FrameCheck(start, end)) return ToolFail(3, files[0] + ": not a camera frame (must begin FF D8 FF E0 and end FF D9)");
    for (long i = 0; i < repeat; ++i) {
        DecodeStatusFlag = 1;
        DecodeFrame(start, end);
    }
    bool clean = DecodeStatusFlag == 1;
    SetBitmapFileSize();
    std::vector<uint8_t> out(BitmapHeaderTemplate, BitmapHeaderTemplate + 26);
    out.insert(out.end(), PictureBuffer, PictureBuffer + kPictureSize);
    if (!WriteWholeFile(files[1], out.data(), out.size(), &error)) return ToolFail(2, error);
    if (!clean) return ToolFail(3, files[0] + ": damaged scan or missing segments");
    return 0;
}

GLIMPY_END
