// The cases every back end's controls are tested with, on the emulated
// cameras (the V4L2 node and the USB camera emulate the same laptop camera's
// controls, with the same ranges, defaults and automatic modes): what the
// listing shows, and settings with their outcome, a part of the line, and
// the values the camera holds afterwards, read from the emulation itself.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/camera_controls.h"
#include "platform/control_settings.h"

namespace glimpy_test {

// One expected row of the listing. It has no column for the current value: ExpectListing compares
// that with defaultValue too, so the rows fit a camera whose controls nobody has changed yet.
struct ListedControl {
    const char* name;
    platform::ControlType type;
    int32_t minimum, maximum, step, defaultValue;
    // True where an automatic control, on by default, holds the value: white_balance_temperature
    // under white_balance_automatic=1, exposure_time_absolute under auto_exposure=3.
    bool inactive;
    const char* menu;  // "1 Manual Mode, 3 Aperture Priority Mode"; "" for none
};

inline const std::vector<ListedControl>& ListedControls() {
    using T = platform::ControlType;
    // Built at the first call and shared by reference afterwards. ExpectListing compares the
    // number of rows with the camera's, so a control added to the emulation needs a row here as
    // well. A menu's range does not show its gaps: auto_exposure runs 0..3 but has entries for 1
    // and 3 alone.
    static const std::vector<ListedControl> listed = {
        {"brightness", T::kInteger, -64, 64, 1, 0, false, ""},
        {"contrast", T::kInteger, 0, 95, 1, 32, false, ""},
        {"saturation", T::kInteger, 0, 100, 1, 64, false, ""},
        {"hue", T::kInteger, -2000, 2000, 1, 0, false, ""},
        {"gamma", T::kInteger, 100, 300, 1, 100, false, ""},
        {"sharpness", T::kInteger, 0, 7, 1, 2, false, ""},
        {"backlight_compensation", T::kInteger, 0, 2, 1, 1, false, ""},
        {"white_balance_automatic", T::kBoolean, 0, 1, 1, 1, false, ""},
        {"white_balance_temperature", T::kInteger, 2800, 6500, 10, 4600, true, ""},
        {"power_line_frequency", T::kMenu, 0, 2, 1, 1, false, "0 Disabled, 1 50 Hz, 2 60 Hz"},
        {"auto_exposure", T::kMenu, 0, 3, 1, 3, false, "1 Manual Mode, 3 Aperture Priority Mode"},
        {"exposure_time_absolute", T::kInteger, 1, 10000, 1, 156, true, ""},
        {"exposure_dynamic_framerate", T::kBoolean, 0, 1, 1, 0, false, ""},
    };
    return listed;
}

// One command and what must come of it. The settings go to the camera together and in this order,
// which lets an earlier one make a later one active and a refusal undo the earlier ones.
struct ControlCase {
    const char* what;
    std::vector<std::string> settings;  // NAME=VALUE, as --set takes them
    platform::ControlsOutcome outcome;
    const char* line;                                    // a part of the line
    // In the failing cases these are the defaults, which must still be there although part of the
    // command was good.
    std::vector<std::pair<const char*, int32_t>> after;  // values the camera holds
};

inline const std::vector<ControlCase>& ControlCases() {
    using O = platform::ControlsOutcome;
    // The "(was ...)" texts and the values after a failure come from the defaults in
    // ListedControls, so the two tables change together. What the listing alone can rule out is
    // kBadInput: 2805 lies 5 past 2800 where the step is 10. What needs the camera's own answer,
    // such as a setting for an inactive control, is kRefused.
    static const std::vector<ControlCase> cases = {
        {"an integer",
         {"brightness=-10"},
         O::kSet,
         "brightness=-10 (was 0)",
         {{"brightness", -10}}},
        {"a menu by entry name",
         {"power_line_frequency=60 Hz"},
         O::kSet,
         "power_line_frequency=60 Hz (was 50 Hz)",
         {{"power_line_frequency", 2}}},
        {"a menu by number",
         {"power_line_frequency=0"},
         O::kSet,
         "=Disabled",
         {{"power_line_frequency", 0}}},
        {"a switch by the driver's own spelling",
         {"White Balance, Automatic=off"},
         O::kSet,
         "white_balance_automatic=0 (was 1)",
         {{"white_balance_automatic", 0}}},
        {"an inactive control made active by the setting before it",
         {"auto_exposure=manual mode", "exposure_time_absolute=300"},
         O::kSet,
         "auto_exposure=Manual Mode (was Aperture Priority Mode), exposure_time_absolute=300",
         {{"auto_exposure", 1}, {"exposure_time_absolute", 300}}},
        {"an inactive control",
         {"white_balance_temperature=5000"},
         O::kRefused,
         "white_balance_temperature=5000: the camera refuses it (inactive: the camera sets it "
         "itself while its automatic mode is on); nothing set",
         {{"white_balance_temperature", 4600}}},
        {"a refusal sets back what the command set before it",
         {"brightness=20", "contrast=10", "exposure_time_absolute=300"},
         O::kRefused,
         "exposure_time_absolute=300: the camera refuses it (inactive",
         {{"brightness", 0}, {"contrast", 32}, {"exposure_time_absolute", 156}}},
        {"above the range",
         {"brightness=65"},
         O::kBadInput,
         "brightness=65 is outside -64..64; nothing set",
         {{"brightness", 0}}},
        {"off the steps",
         {"white_balance_automatic=0", "white_balance_temperature=2805"},
         O::kBadInput,
         "white_balance_temperature=2805 is outside 2800..6500 in steps of 10",
         {{"white_balance_automatic", 1}}},
        {"an unknown name after a good one",
         {"brightness=5", "brightnes=6"},
         O::kBadInput,
         "no control 'brightnes' on this camera; it has brightness, contrast, ",
         {{"brightness", 0}}},
        {"a menu value that is no entry",
         {"auto_exposure=2"},
         O::kBadInput,
         "auto_exposure=2 is not one of its entries: 1 Manual Mode, 3 Aperture Priority Mode",
         {{"auto_exposure", 3}}},
        {"a switch given a word",
         {"exposure_dynamic_framerate=maybe"},
         O::kBadInput,
         "is not 0 or 1",
         {{"exposure_dynamic_framerate", 0}}},
        {"not a number",
         {"gamma=1e2"},
         O::kBadInput,
         "gamma=1e2 is not a whole number (100..300)",
         {{"gamma", 100}}},
    };
    return cases;
}

// The listing checked against ListedControls (in any order, nothing else).
inline void ExpectListing(const platform::ControlTable& table) {
    // With the counts equal and each of the distinct names found below, no further control can be
    // in the table. A failed ASSERT leaves this function only; the calling test goes on.
    ASSERT_EQ(table.count, static_cast<int>(ListedControls().size()));
    for (const ListedControl& l : ListedControls()) {
        SCOPED_TRACE(l.name);
        const platform::ControlInfo* c = nullptr;
        for (int i = 0; i < table.count; ++i)
            if (std::string(table.controls[i].name) == l.name) c = &table.controls[i];
        // A missing name ends the check here, since the lines below read through c.
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->type, l.type);
        EXPECT_EQ(c->minimum, l.minimum);
        EXPECT_EQ(c->maximum, l.maximum);
        EXPECT_EQ(c->step, l.step);
        EXPECT_EQ(c->defaultValue, l.defaultValue);
        EXPECT_EQ(c->value, l.defaultValue);
        EXPECT_EQ(c->inactive, l.inactive);
        EXPECT_FALSE(c->readOnly);
        // The entries are joined into the form of ListedControl::menu: 1 and 3 with their names
        // become "1 Manual Mode, 3 Aperture Priority Mode". A control without entries leaves the
        // string empty, which matches "".
        std::string menu;
        for (int k = 0; k < c->menuCount; ++k)
            menu += (k ? ", " : "") + std::to_string(c->menu[k].value) + " " + c->menu[k].name;
        EXPECT_EQ(menu, l.menu);
    }
}

// One case on a camera fresh at its defaults: `open` gives its controls,
// `held` the value the emulation holds for a control's name.
inline void RunControlCase(const ControlCase& c, platform::CameraControls* controls,
                           const std::function<int32_t(const char*)>& held) {
    SCOPED_TRACE(c.what);
    platform::ControlSettings settings;
    std::string error;
    // Parsing has to accept the settings of the failing cases too: "gamma=1e2" and "brightnes=6"
    // are proper NAME=VALUE texts, and it is SetCameraControls, with the camera at hand, that must
    // turn them down. A text that does not parse ends the case before the camera is touched.
    for (const std::string& s : c.settings)
        ASSERT_TRUE(platform::ParseControlSetting(s, &settings, &error)) << error;
    const platform::ControlsResult r = platform::SetCameraControls(controls, settings);
    EXPECT_EQ(r.outcome, c.outcome) << r.line;
    EXPECT_NE(r.line.find(c.line), std::string::npos) << r.line;
    // Asked of the emulation rather than read back through controls, so that a reported kSet
    // without a change, or a refusal that left something behind, fails here.
    for (const auto& [name, value] : c.after) EXPECT_EQ(held(name), value) << name;
}

}  // namespace glimpy_test
