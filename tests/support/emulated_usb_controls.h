// The emulated USB camera's camera terminal and processing unit: their
// descriptors (for the configuration the camera shows) and their controls,
// answered to the class requests of the video control interface as a
// laptop camera answers them: GET_INFO, GET_MIN, GET_MAX, GET_RES, GET_DEF,
// GET_CUR and SET_CUR by selector, a stall for a value out of range, for
// an unknown selector and for a control its automatic one has taken over
// (white balance temperature, exposure time; GET_INFO says so), each with
// its code in the interface's request error code control.
#pragma once
#include <cstdint>
#include <vector>

namespace glimpy_test {

struct EmulatedCameraLayout;

// The camera terminal's and processing unit's descriptors, to follow the
// video control header; empty for a layout without them.
std::vector<uint8_t> ControlUnitsOf(const EmulatedCameraLayout& layout);

class EmulatedUvcControls {
  public:
    explicit EmulatedUvcControls(const EmulatedCameraLayout& layout);
    // A class request to the video control interface: 0 with the bytes of
    // the answer in *actual, or -EPIPE for a stall.
    int Answer(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
               uint16_t length, int* actual);
    // The current value of a unit's control by selector (-1: none).
    int32_t Value(bool terminal, uint8_t selector) const;
    uint64_t Sets() const { return sets_; }

    struct Control {
        bool terminal;
        uint8_t selector, size;
        int32_t minimum, maximum, resolution, defaultValue, value;
        uint8_t masterSelector;  // the automatic control (same unit) that takes it over, or 0
        uint32_t masterManual;   // the master's values (a mask of 1 << value) leaving it to us
    };

  private:
    Control* Find(bool terminal, uint8_t selector);
    bool TakenOver(const Control& c);
    int Stall(uint8_t code);
    uint8_t terminalId_, processingId_;
    std::vector<Control> controls_;
    uint8_t errorCode_ = 0;
    uint64_t sets_ = 0;
};

}  // namespace glimpy_test
