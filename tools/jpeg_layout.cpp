/*
 * Walks a JPEG header segment by segment and puts what it declares into words. ReadJpegLayout
 * fills a JpegLayout, SamplingText writes out its component factors, and SamplingName compares
 * that text with the common patterns. The walk ends at the scan, the end of image or a segment
 * that does not fit the file, and keeps what it had read by then.
 */
#include "tools/jpeg_layout.h"

namespace glimpy {

JpegLayout ReadJpegLayout(const std::vector<uint8_t>& f) {
    JpegLayout l;
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return l;
    l.jpeg = true;
    size_t at = 2;
    while (at + 4 <= f.size()) {
        if (f[at] != 0xFF) {
            // Not a marker; the program steps over any two bytes and a length.
            if (!l.oddMarkerAt) {
                l.oddMarkerAt = at;
                l.oddMarker[0] = f[at];
                l.oddMarker[1] = f[at + 1];
            }
        } else if (f[at + 1] == 0xFF) {  // fill byte
            // Moves one byte only, as the second FF may itself begin the marker.
            ++at;
            continue;
        } else if (f[at + 1] == 0xD9 || f[at + 1] == 0xDA) {
            return l;  // end of image or the scan: the header is over
        }
        const uint8_t marker = f[at + 1];
        // Big-endian, and counts its own two bytes: 00 11 at offset 2 is 17, so the next marker is
        // at 21.
        const size_t length = size_t(f[at + 2]) << 8 | f[at + 3];
        if (length < 2 || at + 2 + length > f.size()) return l;
        const bool sof = f[at] == 0xFF && marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                         marker != 0xC8 && marker != 0xCC;
        if (sof && length >= 8 && !l.frameFound) {
            const uint8_t* p = &f[at + 4];
            l.frameFound = true;
            l.frameMarker = marker;
            l.precision = p[0];
            l.height = p[1] << 8 | p[2];
            l.width = p[3] << 8 | p[4];
            int count = p[5];
            // Stops at the segment's end whatever count claims: length 17 holds three entries, 8 +
            // 3 * 2 + 3 = 17.
            for (int i = 0; i < count && 8 + 3 * size_t(i) + 3 <= length; ++i)
                l.sampling.push_back({p[6 + 3 * i + 1] >> 4, p[6 + 3 * i + 1] & 15});
        }
        at += 2 + length;
    }
    return l;
}

std::string FrameKind(uint8_t marker) {
    switch (marker) {
        case 0xC0:
            return "baseline";
        case 0xC1:
            return "extended sequential";
        case 0xC2:
            return "progressive";
        case 0xC3:
            return "lossless";
        default:
            // ReadJpegLayout never stores C4, C8 or CC, so hierarchical means C5 to C7 here.
            return marker >= 0xC9 ? "arithmetic-coded" : "hierarchical";
    }
}

std::string SamplingText(const JpegLayout& l) {
    std::string s;
    for (const auto& [h, v] : l.sampling) {
        if (!s.empty()) s += ",";
        s += std::to_string(h) + "x" + std::to_string(v);
    }
    return s.empty() ? "none" : s;
}

std::string SamplingName(const JpegLayout& l) {
    const std::string s = SamplingText(l);
    if (s == "2x1,1x1,1x1") return "4:2:2";
    if (s == "1x1,1x1,1x1") return "4:4:4";
    if (s == "2x2,1x1,1x1") return "4:2:0";
    if (s == "1x2,1x1,1x1") return "4:4:0";
    if (s == "4x1,1x1,1x1") return "4:1:1";
    if (l.sampling.size() == 1) return "grey";
    return s;
}

}  // namespace glimpy
