/*
 * Answers what a parsed camera description can offer for a wanted size, interval or packet stride,
 * and words the reason when it offers nothing fitting. The refusal texts run the same lookups that
 * make the choice, so the two agree. Frames, formats and alternates are returned as pointers into
 * the description passed in, which must outlive them.
 */
#include "platform/camera/uvc_match.h"

#include <cstdio>

namespace platform::uvc {

namespace {
uint32_t Distance(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

// Intervals count 100 ns units, 1e7 to the second: 333333 gives "30", 1333333 gives "7.5".
std::string Rate(uint32_t interval) {
    char b[32];
    if (interval == 0) return "?";
    double fps = 1e7 / interval;
    if (fps >= 10)
        std::snprintf(b, sizeof b, "%.0f", fps);
    else
        std::snprintf(b, sizeof b, "%.1f", fps);
    return b;
}
}  // namespace

FrameChoice FindFrame(const CameraDescription& d, uint16_t width, uint16_t height) {
    for (int i = 0; i < d.formatCount; ++i)
        for (int j = 0; j < d.formats[i].frameCount; ++j) {
            const FrameInfo& f = d.formats[i].frames[j];
            if (f.width == width && f.height == height) return {&d.formats[i], &f};
        }
    return {};
}

uint32_t NearestInterval(const FrameInfo& f, uint32_t wanted) {
    if (f.continuous) {
        uint32_t lo = f.intervals[0], hi = f.intervals[1], step = f.intervals[2];
        // A maximum below the minimum leaves the minimum as the only choice.
        if (hi < lo) hi = lo;
        if (wanted <= lo) return lo;
        if (wanted >= hi) return hi;
        if (step == 0) return wanted;
        // Half a step is added to round to the nearest one: from 333333 in steps of 333333, 800000
        // gives k = 1 and so 666666.
        uint32_t k = (wanted - lo + step / 2) / step;
        uint64_t v = lo + uint64_t(k) * step;
        // Rounding up can pass the maximum when the range is no whole number of steps: 100000 to
        // 260000 by 100000, asked for 255000, reaches 300000 and is cut to 260000.
        return v > hi ? hi : static_cast<uint32_t>(v);
    }
    if (f.intervalCount == 0) return f.defaultInterval ? f.defaultInterval : wanted;
    uint32_t best = f.intervals[0];
    // Strictly nearer, so the earlier entry wins a tie.
    for (int i = 1; i < f.intervalCount; ++i)
        if (Distance(f.intervals[i], wanted) < Distance(best, wanted)) best = f.intervals[i];
    return best;
}

const AlternateInfo* ChooseAlternate(const CameraDescription& d, uint32_t payloadSize,
                                     uint32_t stride) {
    // One pass keeps two candidates. With packets of 512, 1024 and 3072 bytes and a stride of
    // 3072, a payload of 800 picks 1024; a payload of 4000 is carried by none and falls back to
    // 3072.
    const AlternateInfo* carrying = nullptr;
    const AlternateInfo* largest = nullptr;
    for (int i = 0; i < d.alternateCount; ++i) {
        const AlternateInfo& a = d.alternates[i];
        uint32_t bytes = PacketBytes(a.wMaxPacketSize);
        if (bytes == 0 || bytes > stride) continue;
        if (bytes >= payloadSize && (!carrying || bytes < PacketBytes(carrying->wMaxPacketSize)))
            carrying = &a;
        if (!largest || bytes > PacketBytes(largest->wMaxPacketSize)) largest = &a;
    }
    // A payload size of 0 tells nothing: the most the stride allows.
    return carrying && payloadSize > 0 ? carrying : largest;
}

std::string DescribeFrames(const CameraDescription& d, bool withRates) {
    std::string s;
    for (int i = 0; i < d.formatCount; ++i)
        for (int j = 0; j < d.formats[i].frameCount; ++j) {
            const FrameInfo& f = d.formats[i].frames[j];
            if (!s.empty()) s += ", ";
            s += std::to_string(f.width) + "x" + std::to_string(f.height);
            if (!withRates) continue;
            s += " (";
            if (f.continuous) {
                // The longest interval is the lowest rate, so the maximum comes first: 333333 to
                // 2000000 reads "5.0-30".
                s += Rate(f.intervals[1]) + "-" + Rate(f.intervals[0]);
            } else {
                for (int k = 0; k < f.intervalCount; ++k)
                    s += (k ? ", " : "") + Rate(f.intervals[k]);
            }
            s += " fps)";
        }
    return s;
}

std::string WhyNoFrame(const CameraDescription& d, uint16_t width, uint16_t height) {
    if (d.formatCount == 0) return "no Motion-JPEG format";
    if (!FindFrame(d, width, height).frame) {
        std::string offers = DescribeFrames(d, false);
        return "no " + std::to_string(width) + "x" + std::to_string(height) +
               " Motion-JPEG frame (offers " + (offers.empty() ? "none" : offers) + ")";
    }
    return "";
}

std::string WhyNotServed(const CameraDescription& d, uint16_t width, uint16_t height,
                         uint32_t stride) {
    if (std::string why = WhyNoFrame(d, width, height); !why.empty()) return why;
    // A payload size of 0 asks only whether some setting fits the stride; the result is null just
    // when none does.
    if (!ChooseAlternate(d, 0, stride)) {
        std::string have;
        // Lists the settings that were too large as well, in decoded bytes: a word of 0x1400 shows
        // as 3 x 1024 = 3072.
        for (int i = 0; i < d.alternateCount; ++i)
            have += (i ? ", " : "") + std::to_string(PacketBytes(d.alternates[i].wMaxPacketSize));
        return "no isochronous alternate setting with packets of at most " +
               std::to_string(stride) + " bytes (offers " + (have.empty() ? "none" : have) + ")";
    }
    return "";
}

}  // namespace platform::uvc
