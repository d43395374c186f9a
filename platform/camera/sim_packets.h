// The simulated camera's isochronous stream: the packet each microframe
// carries (12-byte UVC payload header, then a piece of the current JPEG
// frame from the scene), with the packet faults the settings ask for. The
// in-process simulated camera and the emulated USB camera of the tests both
// send what it makes.
#pragma once
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace platform {

class SimScene;
class SimControls;

struct SimPacketFaults {
    double losePercent = 0;      // packets that never arrive (length 0)
    double errorBitPercent = 0;  // packets with the error bit set
    double corruptPercent = 0;   // packets with a damaged payload byte
    uint32_t seed = 1;
};

class SimPacketSource {
  public:
    // interval in units of 100 ns; room is the packet size in bytes.
    SimPacketSource(int width, int height, const std::string& source, uint32_t interval,
                    uint32_t room, const SimPacketFaults& faults,
                    const SimControls* controls = nullptr);
    ~SimPacketSource();
    // Microframe mf's packet written to p (room bytes) when keep is set; the
    // stream advances either way. Returns the packet's length, 0 if lost.
    uint32_t Make(uint64_t mf, uint8_t* p, bool keep);
    uint64_t FramesStarted() const { return framesStarted_; }

  private:
    double Chance();
    std::unique_ptr<SimScene> scene_;
    uint32_t interval_, room_;
    SimPacketFaults faults_;
    std::mt19937 rng_;
    const std::vector<uint8_t>* frame_ = nullptr;
    uint64_t frameNumber_ = 0;
    size_t offset_ = 0;
    uint8_t fid_ = 0;
    uint32_t pts_ = 0;
    uint64_t framesStarted_ = 0;
};

}  // namespace platform
