/*
 * Walks each frame, asks how it fits the stream, and answers with the caller's own bytes, a frame
 * rebuilt in out_, or the converter's output, so the result holds only while those buffers stay
 * untouched. Begin must run first: it sizes the buffers and forgets what was said for the stream
 * before. Each call resets the line and the refusal and fills them along the way; a bit mask lets
 * most kinds of line through once a stream, while conversions are tracked by shape. What cannot be
 * made to fit leaves as the original bytes, marked damaged.
 */
#include "platform/camera/frame_normaliser.h"

#include <cstring>

namespace platform {

namespace {

// One bit for each kind, so that said_ can hold them together: 1 | 8 = 9 once a trimmed frame and
// one of another size have been reported. Conversions have no bit here.
enum Kind : unsigned {
    kTrimmed = 1,
    kApp0Given = 2,
    kApp0Moved = 4,
    kOtherSize = 8,
    kUnconvertible = 16,
};

std::string Size(uint16_t w, uint16_t h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

}  // namespace

void FrameNormaliser::Begin(uint16_t width, uint16_t height) {
    width_ = width;
    height_ = height;
    const size_t slot = size_t(width) * height * 2;  // what a frame slot of the program holds
    out_.assign(slot, 0);
    converter_.Begin(width, height, slot);
    said_ = 0;
    convertedSaid_ = false;
    words_ = RefusalWords();
}

void FrameNormaliser::Once(unsigned kind, const std::string& line) {
    if (said_ & kind) return;
    said_ |= kind;
    line_ = line;
}

FrameNormaliser::Frame FrameNormaliser::Normalise(const uint8_t* frame, size_t size) {
    line_.clear();
    refusal_.clear();
    refusalSaid_ = false;
    const JpegFrame f = WalkJpegFrame(frame, size);
    switch (FitOf(f, frame, width_, height_)) {
        case FrameFit::kAsSent:
            if (f.end < size)
                Once(kTrimmed,
                     "frames carry bytes after their end (FF D9): cut off for the program");
            return {frame, f.end, false};
        case FrameFit::kApp0Elsewhere: {
            // SOI, the frame's own APP0 or the camera's, then the rest.
            const size_t own =
                f.app0At ? 2 + (size_t(frame[f.app0At + 2]) << 8 | frame[f.app0At + 3]) : 0;
            // The length field leaves out the marker's two bytes, hence the 2 added in own: a
            // field of 00 10 gives 18. Without an APP0 the frame grows by the camera's 18 bytes. A
            // result larger than out_ leaves the switch and is refused below.
            const size_t total = f.end + (own ? 0 : sizeof kCameraApp0);
            if (total > out_.size()) break;
            uint8_t* o = out_.data();
            o[0] = 0xFF;
            o[1] = 0xD8;
            size_t n = 2;
            if (own) {
                // Three pieces follow the SOI: the APP0, what stood before it, and what came after
                // it. With the SOI they add up to f.end, so the bytes change only their order.
                std::memcpy(o + n, frame + f.app0At, own);
                n += own;
                std::memcpy(o + n, frame + 2, f.app0At - 2);
                n += f.app0At - 2;
                std::memcpy(o + n, frame + f.app0At + own, f.end - f.app0At - own);
                n += f.end - f.app0At - own;
                Once(kApp0Moved, "frames begin " + HexBytes(frame, 4) +
                                     ", their APP0 later: APP0 put first for the program");
            } else {
                std::memcpy(o + n, kCameraApp0, sizeof kCameraApp0);
                n += sizeof kCameraApp0;
                std::memcpy(o + n, frame + 2, f.end - 2);
                n += f.end - 2;
                Once(kApp0Given, "frames begin " + HexBytes(frame, 4) +
                                     ", without APP0: given the camera's APP0 for the program");
            }
            return {o, n, false};
        }
        case FrameFit::kRecode: {
            const size_t n = converter_.Convert(frame, size, f);
            if (n) {
                // Said again only when the frames change their shape.
                ShapeKey key;
                // Clears the padding as well, because the keys are compared with memcmp. A stream
                // that goes from 4:2:0 to 4:4:4 gets a second line.
                std::memset(&key, 0, sizeof key);
                key.marker = f.frameMarker;
                key.precision = f.precision;
                key.standardTables = HasStandardHuffmanTables(f, frame);
                std::memcpy(key.sampling, f.sampling, sizeof key.sampling);
                if (!convertedSaid_ || std::memcmp(&key, &converted_, sizeof key) != 0) {
                    line_ = "frames are " + RecodeShape(f, frame) + ": converted for the program";
                    converted_ = key;
                    convertedSaid_ = true;
                }
                return {converter_.Output(), n, false};
            }
            refusal_ = words_.For(RefusalWords::Of::kFrame, f, frame, size, width_, height_,
                                  converter_.Why());
            // A damaged frame warns as the library reads it; a frame it
            // cannot read at all is the camera's kind of frame.
            if (std::strncmp(converter_.Why(), "Corrupt", 7) != 0 &&
                std::strncmp(converter_.Why(), "Premature", 9) != 0) {
                Once(kUnconvertible, "frames are " + RecodeShape(f, frame) +
                                         ", which cannot be converted (" + converter_.Why() +
                                         "): dropped as damaged");
                // A warning about damage leaves this false, so that the report may still say the
                // reason.
                refusalSaid_ = true;
            }
            return {frame, size, true};
        }
        case FrameFit::kOtherSize:
            refusal_ = words_.For(RefusalWords::Of::kFrame, f, frame, size, width_, height_);
            Once(kOtherSize, "frames declare " + DeclaredShape(f) + " where " +
                                 Size(width_, height_) + " was negotiated: dropped as damaged");
            refusalSaid_ = true;
            return {frame, size, true};
        case FrameFit::kUnreadable:
            break;
    }
    // Reached by unreadable frames and by those whose copy with APP0 first does not fit out_.
    refusal_ = words_.For(RefusalWords::Of::kFrame, f, frame, size, width_, height_);
    return {frame, size, true};
}

}  // namespace platform
