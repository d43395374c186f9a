// libFuzzer target: the Supply Thread's frame check and the decoder on
// arbitrary bytes, held in a buffer of exactly their size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder/decoder_buffers.h"
#include "decoder/frame_decoder.h"
#include "decoder/frame_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace glimpy;
    if (size > kFrameSlotSize) return 0;
    std::vector<uint8_t> frame(data, data + size);
    if (!FrameCheck(frame.data(), frame.data() + frame.size())) return 0;
    DecodeStatusFlag = 1;
    DecodeFrame(frame.data(), frame.data() + frame.size());
    return 0;
}
