// libFuzzer target: the Supply Thread's frame check and the decoder on
// arbitrary bytes, held in a buffer of exactly their size. Every frame that
// passes the check is decoded twice, with the vector forms where the
// processor has them and with the plain forms, which must give the same
// picture and the same decode status.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/decoder_buffers.h"
#include "decoder/frame_check.h"
#include "decoder/frame_decoder.h"
#include "decoder/picture_buffer.h"
#include "jpeg/codec_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace glimpy;
    if (size > kFrameSlotSize) return 0;
    std::vector<uint8_t> frame(data, data + size);
    if (!FrameCheck(frame.data(), frame.data() + frame.size())) return 0;
    // Both decodes start from the same picture: a frame the parse gives up
    // on leaves it as it was.
    static std::vector<uint8_t> before(kPictureSize), vectorPicture(kPictureSize);
    std::memcpy(before.data(), PictureBuffer, kPictureSize);
    avx2::SetEnabled(true);
    DecodeStatusFlag = 1;
    DecodeFrame(frame.data(), frame.data() + frame.size());
    const uint8_t vectorFlag = DecodeStatusFlag;
    std::memcpy(vectorPicture.data(), PictureBuffer, kPictureSize);
    avx2::SetEnabled(false);
    std::memcpy(PictureBuffer, before.data(), kPictureSize);
    DecodeStatusFlag = 1;
    DecodeFrame(frame.data(), frame.data() + frame.size());
    avx2::SetEnabled(true);
    if (DecodeStatusFlag != vectorFlag) std::abort();
    if (std::memcmp(vectorPicture.data(), PictureBuffer, kPictureSize) != 0) std::abort();
    return 0;
}
