// The frames real webcams send, made from the frame the program's camera
// sends (baseline 4:2:2 JFIF of the stream's size): the emulated V4L2 camera
// hands them over in their place, as a camera of that kind would.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace glimpy_test {

enum class FrameShape {
    kCamera,            // the program's camera's frame
    kZeroPadded,        // zeros after FF D9
    kFillPadded,        // FF fill bytes after FF D9
    kGarbagePadded,     // garbage after FF D9, an FF D9 of its own among it
    kWholeBuffer,       // the buffer used whole: zeros up to its size
    kNoApp0,            // FF D8 FF DB ...
    kApp1First,         // an Exif APP1 before the APP0
    k420,               // Y sampled 2x2
    k444,               // Y sampled 1x1
    kOwnHuffman,        // the encoder's own Huffman tables (libjpeg's optimised coding)
    kOtherSize,         // every frame of another size than the stream's
    kOtherSizeAtTimes,  // every fourth frame of another size
    kOversized,         // larger than the buffer: the kernel's driver marks them damaged
};

// "zero-padded", "4:2:0", ...: the names GLIMPY_EMULATED_SHAPE takes.
std::string FrameShapeName(FrameShape shape);
bool FrameShapeNamed(const std::string& name, FrameShape* shape);

// The frame with sequence number `sequence` of a camera of that shape, made
// from `camera`, the program's camera's frame of width x height; `buffer`
// is the size of the buffer the frame goes into. The latest frames made
// are kept, so that a picture sent again is not made again.
class FrameShaper {
  public:
    FrameShaper(FrameShape shape, int width, int height) : shape_(shape), w_(width), h_(height) {}
    std::vector<uint8_t> Shape(const std::vector<uint8_t>& camera, uint64_t sequence,
                               size_t buffer);

  private:
    std::vector<uint8_t> Recoded(const std::vector<uint8_t>& camera);
    FrameShape shape_;
    int w_, h_;
    std::vector<uint8_t> lastCamera_, lastRecoded_, otherSize_;
};

}  // namespace glimpy_test
