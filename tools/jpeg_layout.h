// What a JPEG file declares in its frame header and how its segments are
// laid out, read from its markers, so that the tools can say how a file
// differs from the frames the program reads.
#pragma once
#include <cstddef>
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
    // The first segment whose two marker bytes are not FF xx (0: none). The
    // walk steps over it by its length, as the program's own walk does.
    size_t oddMarkerAt = 0;
    uint8_t oddMarker[2] = {0, 0};
};

JpegLayout ReadJpegLayout(const std::vector<uint8_t>& file);
// "baseline", "progressive", "lossless", ... for an SOFn marker.
std::string FrameKind(uint8_t marker);
// "2x1,1x1,1x1"
std::string SamplingText(const JpegLayout& layout);
// "4:2:2", "4:4:4", "4:2:0", "grey", else the factors ("2x1,1x2,1x1").
std::string SamplingName(const JpegLayout& layout);

}  // namespace glimpy
