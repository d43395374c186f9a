/*
 * Cuts the simulated camera's frames into USB video payloads, one for each call of Make. The
 * microframe number picks the frame that is due, while the offset and the frame ID bit carry over
 * between calls. Microframes are therefore passed in order, and a packet not kept still uses up
 * its share of the frame.
 */
#include "platform/camera/sim_packets.h"

#include <algorithm>
#include <cstring>

#include "platform/camera/sim_scene.h"
#include "platform/uvc_payload.h"

namespace platform {

namespace {
constexpr uint64_t kMicroframesPerSecond = 8000;
namespace uvc = glimpy::uvc;
}  // namespace

// An interval of 0 becomes 666666 units of 100 ns, about 15 frames a second, which keeps Make from
// dividing by zero.
SimPacketSource::SimPacketSource(int width, int height, const std::string& source,
                                 uint32_t interval, uint32_t room, const SimPacketFaults& faults,
                                 const SimControls* controls)
    : scene_(std::make_unique<SimScene>(width, height, source, controls)),
      interval_(interval ? interval : 666666),
      room_(room),
      faults_(faults),
      rng_(faults.seed) {}

SimPacketSource::~SimPacketSource() = default;

double SimPacketSource::Chance() {
    return std::uniform_real_distribution<double>(0, 100)(rng_);
}

uint32_t SimPacketSource::Make(uint64_t mf, uint8_t* p, bool keep) {
    // With an interval of 333333 a frame lasts 266.67 microframes: microframe 266 still gives k =
    // 0, 267 gives 1.
    const uint64_t framesNum = kMicroframesPerSecond * interval_;  // mf per frame x 1e7
    uint64_t k = mf * 10000000ull / framesNum;
    // A new frame starts when due, even if the rest of the last one was never sent.
    if (k != frameNumber_ || frame_ == nullptr) {
        frameNumber_ = k;
        ++framesStarted_;
        frame_ = &scene_->Frame(k);
        offset_ = 0;
        fid_ ^= 1;
        pts_ = static_cast<uint32_t>(k * framesNum / 10000000ull * 6000);  // 48 MHz clock
    }
    const uint32_t header = uvc::kPayloadHeaderLength;
    const uint32_t room = room_ - header;
    uint32_t n = 0;
    if (offset_ < frame_->size()) n = std::min<uint32_t>(room, uint32_t(frame_->size() - offset_));
    // Once the frame is used up n stays 0, so the end-of-frame bit is not set again on the bare
    // headers that follow.
    bool last = n > 0 && offset_ + n == frame_->size();
    uint32_t L = 0;
    if (keep) {
        p[0] = static_cast<uint8_t>(header);
        p[1] =
            static_cast<uint8_t>(uvc::kEOH | uvc::kSCR | uvc::kPTS | fid_ | (last ? uvc::kEOF : 0));
        uvc::WriteLe32(p + uvc::kPresentationTimeOffset, pts_);
        // Source clock: the 48 MHz time of the microframe and its 1 kHz
        // bus frame number.
        uvc::WriteLe32(p + uvc::kSourceClockOffset, static_cast<uint32_t>(mf * 6000));
        p[10] = static_cast<uint8_t>((mf / 8) & 0xFF);
        p[11] = static_cast<uint8_t>(((mf / 8) >> 8) & 0x07);
        std::memcpy(p + header, frame_->data() + offset_, n);
        L = header + n;
        if (faults_.errorBitPercent > 0 && Chance() < faults_.errorBitPercent) p[1] |= uvc::kERR;
        // The XOR value is 1 to 255, so the byte always changes; n > 0 keeps the modulo from
        // dividing by zero.
        if (n > 0 && faults_.corruptPercent > 0 && Chance() < faults_.corruptPercent)
            p[header + rng_() % n] ^= static_cast<uint8_t>(1 + rng_() % 255);
        if (faults_.losePercent > 0 && Chance() < faults_.losePercent) L = 0;
    }
    // Moves on for lost packets too, so their bytes go missing instead of arriving late.
    offset_ += n;
    return L;
}

}  // namespace platform
