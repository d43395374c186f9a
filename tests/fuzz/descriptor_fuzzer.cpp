// libFuzzer target: the UVC descriptor parser and the matching of every
// capture profile against what it read, on arbitrary bytes. The input is
// copied to a buffer of exactly its size, so a read past the end is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/camera/uvc_descriptors.h"
#include "platform/camera/uvc_match.h"
#include "profile/profile_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    platform::uvc::CameraDescription d;
    platform::uvc::ParseResult r =
        platform::uvc::ParseConfiguration(bytes.data(), bytes.size(), &d);
    if (r != platform::uvc::ParseResult::kOk) return 0;
    if (d.formatCount > platform::uvc::kMaxFormats ||
        d.alternateCount > platform::uvc::kMaxAlternates)
        std::abort();
    for (const glimpy::ProfileRow& row : glimpy::kProfileRows) {
        const uint32_t stride = glimpy::PacketStrideOf(row.wMaxPacketSize);
        platform::uvc::WhyNotServed(d, row.W, row.H, stride);
        platform::uvc::FrameChoice c = platform::uvc::FindFrame(d, row.W, row.H);
        if (c.frame) {
            if (c.frame->width != row.W || c.frame->height != row.H) std::abort();
            platform::uvc::NearestInterval(*c.frame, 666666);
        }
        const platform::uvc::AlternateInfo* a = platform::uvc::ChooseAlternate(d, 3072, stride);
        if (a && platform::uvc::PacketBytes(a->wMaxPacketSize) > stride) std::abort();
    }
    platform::uvc::DescribeFrames(d, true);
    return 0;
}
