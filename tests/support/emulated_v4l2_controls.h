// The emulated V4L2 camera's controls, as the kernel's UVC driver shows
// those of a laptop camera: user and camera classes, integers with ranges
// and steps, booleans, menus with gaps (auto exposure has only its manual
// and aperture priority modes), and controls made inactive by an automatic
// one (white balance temperature, exposure time). The requests are
// answered as the driver answers them: VIDIOC_QUERY_EXT_CTRL with
// V4L2_CTRL_FLAG_NEXT_CTRL, VIDIOC_QUERYMENU, VIDIOC_G_EXT_CTRLS,
// VIDIOC_TRY_EXT_CTRLS and VIDIOC_S_EXT_CTRLS (an integer rounded to its
// step and held to its range, a menu value that is no entry EINVAL, an
// inactive control EACCES as the camera's wrong state comes back). Also
// the camera's one input (VIDIOC_G_INPUT, VIDIOC_S_INPUT,
// VIDIOC_ENUMINPUT), which a capture program such as ffmpeg's asks for
// before the stream.
#pragma once
#include <cstdint>
#include <vector>

namespace glimpy_test {

class EmulatedV4l2Controls {
  public:
    EmulatedV4l2Controls();
    // Answers a control request with 0 or an errno in *error; false when
    // the request is none of the control requests.
    bool Answer(unsigned long request, void* arg, int* error);
    // The input requests, answered likewise.
    static bool AnswerInput(unsigned long request, void* arg, int* error);
    // A control's value by its id (V4L2_CID_...), -1 for no such control.
    int32_t Value(uint32_t id) const;
    // Requests that set a control, whatever they answered.
    uint64_t Sets() const { return sets_; }

    struct Control {
        uint32_t id, type;
        const char* name;
        int32_t minimum, maximum, step, defaultValue, value;
        uint32_t menuMask;     // the menu's entries, by index
        uint32_t master;       // the automatic control that makes it inactive, or 0
        int32_t masterManual;  // the master's value under which it is active
    };

  private:
    Control* Find(uint32_t id);
    bool Inactive(const Control& c) const;
    std::vector<Control> controls_;
    uint64_t sets_ = 0;
};

}  // namespace glimpy_test
