// glimpy-tool decode: one camera frame through the frame check and the
// program's own decoder, written as the program's bitmap file. The verdict
// is the program's: the decoder reads no frame header and steps over
// segments by their length, so what a file declares is only a note beside
// what the program makes of it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/decoder_buffers.h"
#include "decoder/frame_check.h"
#include "decoder/frame_decoder.h"
#include "decoder/picture_buffer.h"
#include "platform/camera/jpeg_frame.h"
#include "platform/program_lines.h"
#include "snapshot/bitmap_writer.h"
#include "snapshot/jpeg_writer.h"
#include "tools/tool_commands.h"
#include "tools/tool_util.h"

GLIMPY_BEGIN

namespace {

// Why the frame check turns the file away, in its terms; empty when it
// passes. Of a file read only in part (`whole` false) just the first bytes
// are judged.
std::string Rejection(const std::vector<uint8_t>& f, bool whole) {
    const char* check =
        "rejected by the frame check (a camera frame begins FF D8 FF E0 and ends FF D9): ";
    if (f.size() >= 4 && !(f[0] == 0xFF && f[1] == 0xD8 && f[2] == 0xFF && f[3] == 0xE0)) {
        if (f[0] == 0xFF && f[1] == 0xD8) {
            // The cause, where the walk finds the frame: no APP0 first.
            const platform::JpegFrame l = platform::WalkJpegFrame(f.data(), f.size());
            return check + ("a JPEG file that begins " + platform::HexBytes(f.data(), 4) +
                            (l.frameFound ? platform::FrameWords{}.App0(l) : ""));
        }
        return check + std::string(f[0] == 'B' && f[1] == 'M' ? "not a JPEG file but a bitmap"
                                                              : "not a JPEG file");
    }
    if (!whole || FrameCheck(f.data(), f.data() + f.size())) return "";
    if (f.size() < 6) return check + ("only " + std::to_string(f.size()) + " bytes");
    return check + ("it ends " + platform::HexBytes(f.data() + f.size() - 2, 2));
}

// The program's own snapshot file: its JFIF header and the comment after it.
bool IsSnapshotFile(const std::vector<uint8_t>& f) {
    constexpr size_t kMark = 36;  // APP0 and the COM segment that names the program
    return f.size() > kMark && std::memcmp(f.data(), JpegHeaderTemplate.bytes, kMark) == 0;
}

// How the file's own header differs from the frames the program reads
// (baseline, 8 bits, W x H, 4:2:2, the standard Huffman tables); empty
// when it does not.
std::string DeclarationNote(const std::vector<uint8_t>& f) {
    const platform::JpegFrame l = platform::WalkJpegFrame(f.data(), f.size());
    const std::string reads = std::to_string(W) + "x" + std::to_string(H) + " 4:2:2";
    std::string declares = platform::DeclaredShape(l);
    const bool same = l.frameFound && declares == reads;
    if (IsSnapshotFile(f)) declares += " (a snapshot's glimpy.jpg, not a camera frame)";
    const std::string own = platform::FrameWords{}.OwnTables(l, f.data());
    std::string odd;
    if (l.oddMarkerAt)
        odd = "; its segment at byte " + std::to_string(l.oddMarkerAt) + " begins " +
              platform::HexBytes(l.oddMarker, 2) +
              ", not a marker FF xx, and is stepped over by its length";
    if (same && own.empty() && odd.empty()) return "";
    return "the frame declares " + declares + own + odd + "; the program reads it as a " + reads +
           " frame" + (own.empty() ? "" : " with the standard Huffman tables");
}

}  // namespace

int ToolDecode(const ToolArgs& args) {
    long repeat = 1;
    std::vector<std::string> files;
    std::string error;
    if (!ParseRepeatAndFiles(args, &repeat, &files, &error))
        return ToolFail(
            2, error + "; usage: glimpy-tool decode --profile WxH [--repeat N] IN.jpg OUT.bmp");
    const std::string& in = files[0];
    std::vector<uint8_t> frame;
    // No more than a frame slot is read: the first bytes of a larger file
    // still show when it is no JPEG file at all.
    uint64_t size = 0;
    if (!ReadFilePrefix(in, kFrameSlotSize, &frame, &size, &error)) return ToolFail(2, error);
    const bool whole = size <= kFrameSlotSize;
    if (std::string why = Rejection(frame, whole); !why.empty())
        return ToolFail(3, in + ": " + why);
    if (!whole)
        return ToolFail(2, in + ": " + std::to_string(size) + " bytes, larger than a frame slot (" +
                               std::to_string(kFrameSlotSize) +
                               " bytes); only its first bytes were read");
    if (std::string note = DeclarationNote(frame); !note.empty())
        platform::SayLine("glimpy-tool", in + ": note: " + note);
    // The frame lives in a frame slot, as it does when the camera sends it.
    static uint8_t slot[kFrameSlotSize];
    std::memcpy(slot, frame.data(), frame.size());
    const uint8_t* start = slot;
    const uint8_t* end = slot + frame.size();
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
    if (!clean)
        return ToolFail(
            3,
            in +
                ": damaged scan or missing segments; the picture written is what could be decoded");
    return 0;
}

GLIMPY_END
