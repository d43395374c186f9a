// The camera's own controls (brightness, white balance, exposure, focus, ...),
// beside the driver calls the program makes: a device that has them hands
// out this interface, which the tools, serve and the driver's own setting
// use; the program never does. Each back end reads and sets them in its own
// way (V4L2's control ioctls, the UVC class requests of the camera terminal
// and the processing unit, the simulated camera's scene); all of them name
// the controls as v4l2-ctl spells them ("brightness",
// "white_balance_automatic", "exposure_time_absolute").
#pragma once
#include <cstdint>
#include <string>

#include "platform/os2_types.h"

namespace platform {

inline constexpr int kMaxControls = 48;
inline constexpr int kMaxMenuEntries = 16;
inline constexpr int kControlNameSize = 40;
inline constexpr int kMenuNameSize = 32;

enum class ControlType : uint8_t { kInteger, kBoolean, kMenu };

struct ControlMenuEntry {
    int32_t value = 0;
    char name[kMenuNameSize] = "";  // "50 Hz", "Manual Mode"
};

struct ControlInfo {
    uint32_t id = 0;                   // the back end's own number for it
    char name[kControlNameSize] = "";  // "brightness"
    ControlType type = ControlType::kInteger;
    int32_t minimum = 0, maximum = 0, step = 1, defaultValue = 0;
    int32_t value = 0;  // current, when the table was read
    uint8_t menuCount = 0;
    ControlMenuEntry menu[kMaxMenuEntries];
    // The camera sets it itself for now (exposure time while exposure is
    // automatic): a value set is refused or has no effect.
    bool inactive = false;
    bool readOnly = false;
};

struct ControlTable {
    int count = 0;
    ControlInfo controls[kMaxControls];
};

class CameraControls {
  public:
    virtual ~CameraControls() = default;
    // Every control the camera has, with its current value and state.
    virtual APIRET ReadControls(ControlTable* table) = 0;
    // One control set to a value within its range; a refusal says the
    // camera's reason in *why ("busy", "inactive: ...").
    virtual APIRET WriteControl(const ControlInfo& control, int32_t value, std::string* why) = 0;
};

// A camera's reasons for refusing a control, as every back end words them.
inline constexpr const char* kControlInactive =
    "inactive: the camera sets it itself while its automatic mode is on";
inline constexpr const char* kControlBusy = "busy: another program or the camera holds it";
inline constexpr const char* kControlOutOfRange = "outside the range the camera takes";
inline constexpr const char* kControlBadValue = "a value the camera does not take";
inline constexpr const char* kControlGone = "the camera is gone";

// The controls of the camera device open as hf (DosOpen("$CHICON$")), valid
// until its DosClose; null when the device has none or hf is no camera.
CameraControls* CameraControlsOf(HFILE hf);

}  // namespace platform
