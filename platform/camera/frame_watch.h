// The frames a camera driver passes on packet by packet, judged as they
// pass: the libusb back end lays the camera's packets into the halves as
// they arrive and never holds a whole frame, so it cannot make a frame the
// program reads (FrameNormaliser does that where a driver holds the frame).
// The watch reads each frame as the program's streaming loop gathers it
// (accepted packets, a new frame at each new presentation time, complete at
// FF D9) and keeps its first bytes up to the scan. A frame of another size,
// or one the program's decoder would read wrongly (another sampling,
// precision or coding, its own Huffman tables), gets the error bit on its
// packets from the one that completes its header on, so that the program
// drops it rather than show a scrambled picture; why frames keep being
// refused is noted in the frame report, in glimpy-tool decode's words.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/camera/jpeg_frame.h"

namespace platform {

class FrameWatch {
  public:
    // A stream of width x height frames begins.
    void Begin(uint16_t width, uint16_t height);
    // One packet as it lies in a half, its 12-byte payload header first,
    // `length` bytes; its error bit is set when its frame is one the
    // program must not read.
    void Packet(uint8_t* packet, uint32_t length);

  private:
    void NewFrame();
    void Judge();
    void Ended(bool completed);

    static constexpr size_t kHeadBytes = 16384;  // segments up to the scan, as frames carry them
    uint16_t width_ = 0, height_ = 0;
    bool started_ = false;
    uint32_t pts_ = 0;
    uint8_t head_[kHeadBytes] = {};
    size_t headBytes_ = 0, gathered_ = 0;
    uint8_t last_[2] = {};
    // What the frame's header says: not yet known, a frame the program
    // reads, one it refuses itself (its frame check), one it must not read.
    enum class Verdict { kOpen, kReads, kRefused, kDropped } verdict_ = Verdict::kOpen;
    const std::string* refusal_ = nullptr;
    RefusalWords headerWords_, endWords_;
};

}  // namespace platform
