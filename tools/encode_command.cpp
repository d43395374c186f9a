// glimpy-tool encode: a 24-bit bitmap through the program's own encoder,
// written with exactly the bytes a snapshot writes as glimpy.jpg.
#include <chrono>
#include <cstring>

#include "jpeg/codec_buffers.h"
#include "decoder/picture_buffer.h"
#include "snapshot/jpeg_encoder.h"
#include "platform/uvc_payload.h"
#include "snapshot/jpeg_writer.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"

GLIMPY_BEGIN

namespace {
using uvc::ReadLe16;
using uvc::ReadLe32;

// Loads an OS/2 1.x or Windows 24-bit bitmap of the profile's size into the
// picture buffer (bottom-up blue-green-red).
bool LoadBitmap(const std::vector<uint8_t>& f, std::string* error) {
    if (f.size() < 26 || f[0] != 'B' || f[1] != 'M') {
        *error = "not a bitmap file";
        return false;
    }
    uint32_t offBits = ReadLe32(&f[10]);
    uint32_t cbFix = ReadLe32(&f[14]);
    int64_t width, height;
    uint32_t planes, bits, compression = 0;
    if (cbFix == 12) {
        width = ReadLe16(&f[18]);
        height = ReadLe16(&f[20]);
        planes = ReadLe16(&f[22]);
        bits = ReadLe16(&f[24]);
    } else if (cbFix >= 40 && f.size() >= 14 + size_t(cbFix)) {
        width = static_cast<int32_t>(ReadLe32(&f[18]));
        height = static_cast<int32_t>(ReadLe32(&f[22]));
        planes = ReadLe16(&f[26]);
        bits = ReadLe16(&f[28]);
        compression = ReadLe32(&f[30]);
    } else {
        *error = "unknown bitmap header";
        return false;
    }
    if (planes != 1 || bits != 24 || compression != 0) {
        *error = "not an uncompressed 24-bit bitmap";
        return false;
    }
    bool topDown = height < 0;
    if (topDown) height = -height;
    if (width != W || height != H) {
        *error = "bitmap is " + std::to_string(width) + "x" + std::to_string(height) + ", not " +
                 std::to_string(W) + "x" + std::to_string(H);
        return false;
    }
    size_t stride = (size_t(W) * 3 + 3) & ~size_t{3};
    if (offBits > f.size() || f.size() - offBits < stride * H) {
        *error = "bitmap file is truncated";
        return false;
    }
    for (uint32_t r = 0; r < H; ++r) {
        uint32_t src = topDown ? H - 1 - r : r;
        std::memcpy(PictureBuffer + size_t(r) * kPictureRow, &f[offBits + src * stride], kPictureRow);
    }
    return true;
}
}  // namespace

int ToolEncode(const ToolArgs& args) {
    long repeat = 1;
    std::vector<std::string> files;
    std::string error;
    if (!ParseRepeatAndFiles(args, &repeat, &files, &error))
        return ToolFail(2, error + "; usage: glimpy-tool encode --profile WxH [--repeat N] IN.bmp OUT.jpg");
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(files[0], &bytes, &error)) return ToolFail(2, error);
    if (!LoadBitmap(bytes, &error)) return ToolFail(2, files[0] + ": " + error);
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < repeat; ++i) EncodeSnapshotJpeg();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    if (HasRepeat(args)) ReportRepeatTiming("encode", repeat, took.count(), W, H);
    if (Writer.overflow) return ToolFail(2, "the scan does not fit the scan buffer");
    uint32_t scan = CompleteScan();
    std::vector<uint8_t> out(JpegHeaderTemplate.bytes, JpegHeaderTemplate.bytes + kJpegHeaderSize);
    out.insert(out.end(), ScanBuffer, ScanBuffer + scan);
    if (!WriteWholeFile(files[1], out.data(), out.size(), &error)) return ToolFail(2, error);
    return 0;
}

GLIMPY_END
