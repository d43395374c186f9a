// libFuzzer target: arbitrary transfer halves through the program's own
// streaming loop and frame ring, with the consumer of glimpy-tool replay
// (it takes and releases every frame and never lets one drop). The input is
// cut into halves of 0x7FFF bytes, the last one padded with zeros. The frames
// taken must be exactly those of a plain model of the packet walk below.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/uvc_payload.h"
#include "tools/capture_harness.h"

namespace {
using namespace glimpy;
using platform::uvc::ReadLe16;
using platform::uvc::ReadLe32;

// The walk over every packet of every half, one frame buffer, no ring.
std::vector<std::vector<uint8_t>> ModelFrames(const std::vector<Half>& halves) {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> frame;
    uint32_t last = 0;
    for (const Half& half : halves) {
        for (uint32_t i = 0; i < N; ++i) {
            uint32_t length = ReadLe16(half.data() + kLengthTableOffset + 2 * i);
            if (length > kPacketStride) length = kPacketStride;
            if (length < 12) continue;
            const uint8_t* p = half.data() + i * kPacketStride;
            if (p[0] != 12 || (p[1] & 0xFC) != 0x8C) continue;
            uint32_t pts = ReadLe32(p + 2);
            if (pts != last) {
                last = pts;
                frame.clear();
            }
            if (frame.size() + (length - 12) > kFrameSlotSize) frame.clear();
            frame.insert(frame.end(), p + 12, p + length);
            size_t n = frame.size();
            if (n >= 2 && frame[n - 2] == 0xFF && frame[n - 1] == 0xD9) {
                frames.push_back(frame);
                frame.clear();
            }
        }
    }
    return frames;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 8 * size_t{kHalfSize}) return 0;
    std::vector<Half> halves;
    for (size_t off = 0; off < size; off += kHalfSize) {
        Half h(kHalfSize, 0);
        std::memcpy(h.data(), data + off, std::min<size_t>(kHalfSize, size - off));
        halves.push_back(std::move(h));
    }
    CaptureRun run = RunCapture(OnePacketPerHalf(halves), Consumer::KeepsUp);
    if (run.rc != kEndOfCapture) std::abort();
    if (run.frames != ModelFrames(halves)) std::abort();
    for (const auto& f : run.frames)
        if (f.size() < 2 || f.size() > kFrameSlotSize || f[f.size() - 2] != 0xFF ||
            f.back() != 0xD9)
            std::abort();
    return 0;
}
