// Settings of the camera's controls as people write them ("brightness=140",
// "power_line_frequency=50 Hz", "auto_exposure=1"), checked against the
// controls the camera has and set together: an unknown name is answered
// with the names there are, a value outside the range with the range, a
// menu value with the entries, and nothing is set then; a control the
// camera refuses gets its reason, and whatever the command set before it
// is set back, so that a failed command leaves every control as it was.
// One place for glimpy-tool controls, snap and serve's --set, serve's
// POST /controls and the driver's GLIMPY_CONTROLS.
#pragma once
#include <string>
#include <vector>

#include "platform/camera_controls.h"

namespace platform {

struct ControlSetting {
    std::string name, value;  // as given
};
using ControlSettings = std::vector<ControlSetting>;

// "NAME=VALUE" added to *settings; false with the sentence otherwise.
bool ParseControlSetting(const std::string& text, ControlSettings* settings, std::string* error);
// "NAME=VALUE,NAME=VALUE" (GLIMPY_CONTROLS): every item added, or none.
bool ParseControlSettingList(const std::string& text, ControlSettings* settings,
                             std::string* error);

// v4l2-ctl's spelling of a control's name: lower-case letters and digits,
// each run of anything else one underscore, none at the ends ("White
// Balance, Automatic" is "white_balance_automatic").
std::string ControlNameOf(const char* text);

struct ResolvedSetting {
    int index = 0;  // in the table
    int32_t value = 0;
};
// Each setting matched with its control and its value checked (a whole
// number within the range and on its steps, 0 or 1, an entry of the menu by
// name or number; not a read-only control). False with the sentence of the
// first that is not.
bool ResolveControlSettings(const ControlTable& table, const ControlSettings& settings,
                            std::vector<ResolvedSetting>* resolved, std::string* error);

enum class ControlsOutcome {
    kSet,         // every setting set (or checked)
    kBadInput,    // a name, value or range is wrong: nothing set
    kRefused,     // the camera refused one: nothing set
    kNoControls,  // the camera has none
};
struct ControlsResult {
    ControlsOutcome outcome = ControlsOutcome::kSet;
    // What was set ("brightness=140 (was 128), power_line_frequency=50 Hz
    // (was 60 Hz)"), or why nothing was.
    std::string line;
};
// The camera's controls read, the settings checked against them and set in
// order.
ControlsResult SetCameraControls(CameraControls* controls, const ControlSettings& settings);
// Only checked, for a command that sets them once the stream runs.
ControlsResult CheckCameraControls(CameraControls* controls, const ControlSettings& settings);

const char* ControlTypeName(ControlType type);
// A value as people read it: the number, and a menu entry's name after it
// ("1 (50 Hz)").
std::string ControlValueText(const ControlInfo& control, int32_t value);
// The table as glimpy-tool controls prints it: a line per control (name,
// type, range and step, default, current value, inactive or read-only) and
// a line per menu entry.
std::string ControlTableText(const ControlTable& table);

}  // namespace platform
