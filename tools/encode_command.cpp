// glimpy-tool encode: a 24-bit bitmap through the program's own encoder,
// written with exactly the bytes a snapshot writes as glimpy.jpg.
#include <chrono>
#include <cstring>

#include "decoder/picture_buffer.h"
#include "jpeg/codec_buffers.h"
#include "snapshot/jpeg_encoder.h"
#include "snapshot/jpeg_writer.h"
#include "tools/bitmap_reader.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"

// Turns a bitmap file into a JPEG file by way of the program's shared buffers: the reader fills
// PictureBuffer, the encoder takes no arguments and leaves its result in Writer and ScanBuffer,
// and the file is the fixed header followed by the scan. The steps depend on that order, since
// each one works on what the one before left behind.
GLIMPY_BEGIN

int ToolEncode(const ToolArgs& args) {
    long repeat = 1;
    std::vector<std::string> files;
    std::string error;
    if (!ParseRepeatAndFiles(args, &repeat, &files, &error))
        return ToolFail(
            2, error + "; usage: glimpy-tool encode --profile WxH [--repeat N] IN.bmp OUT.jpg");
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(files[0], &bytes, &error, BitmapFileLimit(W, H),
                       "a bitmap of the profile's size"))
        return ToolFail(2, error);
    if (!ReadBitmap(bytes.data(), bytes.size(), W, H, PictureBuffer, &error))
        return ToolFail(2, files[0] + ": " + error);
    auto t0 = std::chrono::steady_clock::now();
    // Only the encoder runs between the two clock readings, so file work is not timed. The scan
    // written is that of the last run.
    for (long i = 0; i < repeat; ++i) EncodeSnapshotJpeg();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    if (HasRepeat(args)) ReportRepeatTiming("encode", repeat, took.count(), W, H);
    // Tested before anything is written, so that a scan cut short never replaces the output file.
    if (Writer.overflow) return ToolFail(2, "the scan does not fit the scan buffer");
    uint32_t scan = CompleteScan();
    std::vector<uint8_t> out(JpegHeaderTemplate.bytes, JpegHeaderTemplate.bytes + kJpegHeaderSize);
    out.insert(out.end(), ScanBuffer, ScanBuffer + scan);
    if (!WriteWholeFile(files[1], out.data(), out.size(), &error)) return ToolFail(2, error);
    return 0;
}

GLIMPY_END
