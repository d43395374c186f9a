// libFuzzer target: the Supply Thread's frame check and the decoder on
// arbitrary bytes, held in a buffer of exactly their size. Every frame that
// passes the check is decoded twice, with the vector forms where the
// processor has them and with the plain forms, which must give the same
// picture and the same decode status; and judged without its picture by
// the walk of its scan, whose verdict must be that decode status. Before that, the camera drivers'
// frame normaliser and frame watch take the same bytes as a camera's
// frame: what the normaliser hands on must be a frame in the program's
// camera's layout, up to its EOI, which the decoder then reads.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder/decoder_buffers.h"
#include "decoder/frame_check.h"
#include "decoder/frame_decoder.h"
#include "decoder/picture_buffer.h"
#include "jpeg/codec_forms.h"
#include "platform/camera/frame_normaliser.h"
#include "platform/camera/frame_watch.h"
#include "platform/uvc_payload.h"

namespace {

void Normalised(const std::vector<uint8_t>& frame) {
    using namespace glimpy;
    static platform::FrameNormaliser normaliser;
    static bool begun = false;
    if (!begun) normaliser.Begin(W, H);
    begun = true;
    const platform::FrameNormaliser::Frame made = normaliser.Normalise(frame.data(), frame.size());
    if (made.damaged) return;
    std::vector<uint8_t> out(made.bytes, made.bytes + made.size);
    const platform::JpegFrame walked = platform::WalkJpegFrame(out.data(), out.size());
    if (platform::FitOf(walked, out.data(), W, H) != platform::FrameFit::kAsSent ||
        walked.end != out.size() || !FrameCheck(out.data(), out.data() + out.size()))
        std::abort();
    DecodeStatusFlag = 1;
    DecodeFrame(out.data(), out.data() + out.size());
}

// The bytes as the libusb driver passes them: packets of a payload's room,
// one presentation time, then one packet of the next frame. The watch
// changes nothing but the error bit.
void Watched(const std::vector<uint8_t>& frame) {
    using namespace glimpy;
    static platform::FrameWatch watch;
    watch.Begin(W, H);
    const uint32_t room = kPacketStride - platform::uvc::kPayloadHeaderLength;
    std::vector<uint8_t> packet(kPacketStride);
    for (size_t at = 0; at <= frame.size(); at += room) {
        const size_t n = at == frame.size() ? 0 : std::min<size_t>(room, frame.size() - at);
        packet[0] = platform::uvc::kPayloadHeaderLength;
        packet[1] = platform::uvc::kAcceptedInfo;
        platform::uvc::WriteLe32(packet.data() + 2, at == frame.size() ? 2 : 1);
        if (n) std::memcpy(packet.data() + 12, frame.data() + at, n);
        const std::vector<uint8_t> before = packet;
        watch.Packet(packet.data(), uint32_t(12 + n));
        packet[1] &= uint8_t(~platform::uvc::kERR);
        if (packet != before) std::abort();
        if (n == 0) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace glimpy;
    if (size > kFrameSlotSize) return 0;
    std::vector<uint8_t> frame(data, data + size);
    Normalised(frame);
    Watched(frame);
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
    DecodeStatusFlag = 1;
    JudgeFrame(frame.data(), frame.data() + frame.size());
    if (DecodeStatusFlag != vectorFlag) std::abort();
    return 0;
}
