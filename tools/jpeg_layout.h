// What a JPEG file declares in its frame header, read from its markers, so
// that the tools can say why a file is not a camera frame.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace glimpy {

struct JpegLayout {
    bool jpeg = false;        // begins with SOI
    bool frameFound = false;  // an SOFn marker before the scan
    uint8_t frameMarker = 0;  // 0xC0 baseline, 0xC1 extended, 0xC2 progressive, ...
    int precision = 0;        // bits per sample
    int width = 0, height = 0;
    std::vector<std::pair<int, int>> sampling;  // per component: horizontal, vertical
};

JpegLayout ReadJpegLayout(const std::vector<uint8_t>& file);
// "baseline", "progressive", "lossless", ... for an SOFn marker.
std::string FrameKind(uint8_t marker);
// "2x1,1x1,1x1"
std::string SamplingText(const JpegLayout& layout);

}  // namespace glimpy
