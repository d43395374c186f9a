// The frames a real camera sends made into the frame the program's own
// camera would send, in the camera driver, before the frame is laid into
// the transfer halves: the program above reads only that camera's layout
// (FF D8 FF E0 first, FF D9 last, baseline 4:2:2 with the standard tables)
// and stays as it is. A frame already in that layout goes on byte for byte;
// bytes after its EOI (padding, a buffer used whole) are cut off, the EOI
// found by walking the segments and the scan, since padding can hold an
// FF D9; a frame without APP0 first gets its own APP0, or the camera's,
// right after SOI; a frame the program cannot read (another sampling, its
// own Huffman tables, progressive) is converted (FrameConverter). A frame of
// another size than the stream's, or one nothing can be made of, goes on as
// damaged: its packets carry the error bit, and the program drops it, as it
// drops any damaged frame. Nothing is allocated per frame but what the
// library allocates while it converts one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/camera/frame_converter.h"
#include "platform/camera/jpeg_frame.h"

namespace platform {

class FrameNormaliser {
  public:
    struct Frame {
        const uint8_t* bytes = nullptr;  // the frame's own bytes or the normaliser's
        size_t size = 0;
        bool damaged = false;  // to be sent with the error bit
    };
    // For a stream of width x height: the room for the frames it makes
    // (as large as a frame slot), taken before the stream runs.
    void Begin(uint16_t width, uint16_t height);
    // One frame as the camera sent it, `size` the bytes the camera used;
    // valid until the next call.
    Frame Normalise(const uint8_t* frame, size_t size);
    // For the frame just normalised, when it is the first of its kind in
    // the stream: what the camera sends and what is done with it ("frames
    // are 4:2:0 Motion-JPEG: converted for the program"); else empty.
    const std::string& Line() const { return line_; }
    // For a frame gone on as damaged: why, as glimpy-tool decode words it
    // ("the frames declare 640x480 4:2:2"); else empty.
    const std::string& Refusal() const { return refusal_; }
    // Whether a line of this stream has said that refusal already.
    bool RefusalSaid() const { return refusalSaid_; }

  private:
    void Once(unsigned kind, const std::string& line);

    uint16_t width_ = 0, height_ = 0;
    std::vector<uint8_t> out_;
    FrameConverter converter_;
    unsigned said_ = 0;  // the kinds of line said in this stream
    // The shape of the frames last said to be converted.
    struct ShapeKey {
        uint8_t marker, precision;
        bool standardTables;
        char sampling[24];
    };
    ShapeKey converted_{};
    bool convertedSaid_ = false;
    std::string line_, refusal_;
    bool refusalSaid_ = false;
    RefusalWords words_;
};

}  // namespace platform
