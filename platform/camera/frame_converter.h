// Frames the program's decoder cannot read as they are (another sampling,
// their own Huffman tables, progressive or arithmetic coding, tables laid
// out otherwise) converted with libjpeg-turbo into frames laid out as the
// program's camera lays them out: SOI, the camera's APP0, one DQT segment
// for luminance and one for chrominance, baseline 4:2:2 at the frame's own
// size, the standard Huffman tables, one scan, EOI. A 4:2:2 frame keeps its
// coefficients (only the coding changes, so the picture is exactly the
// frame's); another sampling is decoded and compressed again with the
// frame's own quantisation tables (limited to 8 bits), so that the quality
// stays the frame's. The converter keeps its libjpeg-turbo objects and its
// output for a whole stream; the library's own working memory is its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/camera/jpeg_frame.h"

namespace platform {

class FrameConverter {
  public:
    FrameConverter();
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // For frames of width x height: room for a converted frame of at most
    // `capacity` bytes, taken before the stream runs.
    void Begin(uint16_t width, uint16_t height, size_t capacity);
    // Converts the frame, walked as `shape`; the converted frame's size in
    // Output(), or 0 when libjpeg-turbo cannot read it or finds it damaged
    // (Why() says what it found) or the result does not fit.
    size_t Convert(const uint8_t* frame, size_t size, const JpegFrame& shape);
    const uint8_t* Output() const { return out_.data(); }
    const char* Why() const { return why_; }

    struct Codec;  // the library's objects

  private:
    std::unique_ptr<Codec> codec_;
    std::vector<uint8_t> out_;
    std::vector<uint8_t> rows_;  // a band of decoded rows
    uint16_t width_ = 0, height_ = 0;
    char why_[200] = {};
};

// The APP0 segment the program's camera sends right after SOI: JFIF 1.01,
// no units, a pixel aspect of 1:1, no thumbnail.
inline constexpr uint8_t kCameraApp0[18] = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                            0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};

}  // namespace platform
