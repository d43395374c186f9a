// The camera's controls beside the back ends: names spelled as v4l2-ctl
// spells them, GLIMPY_CONTROLS's lists, and the simulated camera's
// brightness, contrast and saturation as they show in its pictures (decoded
// by libjpeg-turbo).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "platform/camera/sim_controls.h"
#include "platform/camera/sim_scene.h"
#include "platform/control_settings.h"
#include "tests/support/jpeg_peer.h"

namespace {

// The expected names fix the spelling rule: letters go to lower case, digits stay, and a run of
// other characters becomes one underscore, with none at either end. So the comma and space in
// "White Balance, Automatic" give a single underscore, and "  Gain  " gives plain "gain".
TEST(ControlSettings, NamesAsV4l2CtlSpellsThem) {
    const struct {
        const char* driver;
        const char* name;
    } cases[] = {
        {"Brightness", "brightness"},
        {"White Balance, Automatic", "white_balance_automatic"},
        {"Exposure Time, Absolute", "exposure_time_absolute"},
        {"Focus (absolute)", "focus_absolute"},
        {"  Gain  ", "gain"},
        {"Power Line Frequency", "power_line_frequency"},
        {"3A Lock", "3a_lock"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ControlNameOf(c.driver), c.name) << c.driver;
}

// Spaces around a name or value are dropped but kept inside a value ("50 Hz"), and empty items
// between commas are skipped, so an empty list parses to no settings.
TEST(ControlSettings, ListsAreTakenWholeOrNotAtAll) {
    const struct {
        const char* text;
        bool ok;
        std::string parsed;  // "name=value;..." or a part of the error
    } cases[] = {
        {"brightness=140,white_balance_automatic=0", true,
         "brightness=140;white_balance_automatic=0;"},
        {" brightness = 140 , power_line_frequency=50 Hz ", true,
         "brightness=140;power_line_frequency=50 Hz;"},
        {"contrast=1,,", true, "contrast=1;"},
        {"", true, ""},
        {"brightness=140,contrast", false, "'contrast' is not NAME=VALUE"},
        {"=5", false, "'=5' is not NAME=VALUE"},
        {"brightness=", false, "is not NAME=VALUE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        platform::ControlSettings settings;
        std::string error;
        EXPECT_EQ(platform::ParseControlSettingList(c.text, &settings, &error), c.ok);
        std::string parsed;
        // The semicolon after every pair makes the comparison cover the order and number of
        // settings as well as their text.
        for (const auto& s : settings) parsed += s.name + "=" + s.value + ";";
        if (c.ok) {
            EXPECT_EQ(parsed, c.parsed);
        } else {
            // In "brightness=140,contrast" the first item is good, yet it must not be left behind
            // when the second is refused.
            EXPECT_TRUE(settings.empty());
            EXPECT_NE(error.find(c.parsed), std::string::npos) << error;
        }
    }
}

struct Measures {
    double luma = 0, spread = 0, colour = 0;  // mean, standard deviation, mean |R-G| + |G-B|
};

// Takes all three figures in one pass over the decoded pixels. The picture needs at least one
// pixel, since each mean divides by n.
Measures Measure(const std::vector<uint8_t>& jpeg) {
    int w = 0, h = 0;
    const std::vector<uint8_t> bgr = glimpy_test::DecodeBgr(jpeg, &w, &h);
    Measures m;
    const size_t n = size_t(w) * h;
    // Doubles, because the squares outgrow 32 bits: 320 x 240 pixels of luma 255 add up to
    // 4,993,920,000.
    double sum = 0, squares = 0, colour = 0;
    for (size_t i = 0; i < n; ++i) {
        const int b = bgr[3 * i], g = bgr[3 * i + 1], r = bgr[3 * i + 2];
        // The weights add up to 1, so a grey pixel's luma is its own value.
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        sum += y;
        squares += y * y;
        // A grey pixel adds 0 and a pure red one 255, so the mean falls towards 0 as colour is
        // taken away.
        colour += std::abs(r - g) + std::abs(g - b);
    }
    m.luma = sum / n;
    // Variance as the mean of the squares less the square of the mean, which needs m.luma set
    // first.
    m.spread = std::sqrt(squares / n - m.luma * m.luma);
    m.colour = colour / n;
    return m;
}

TEST(SimulatedCameraControls, ShowInThePicture) {
    // Margins are wide where a control must show and 0.01 where brightness=128 must match the
    // default. The saturation case also asks for colour above 40 beforehand, or a grey scene would
    // pass it.
    const struct {
        const char* setting;
        std::function<bool(const Measures& before, const Measures& after)> holds;
    } cases[] = {
        {"brightness=228", [](auto& a, auto& b) { return b.luma > a.luma + 50; }},
        {"brightness=28", [](auto& a, auto& b) { return b.luma < a.luma - 50; }},
        {"contrast=0", [](auto&, auto& b) { return b.spread < 3 && std::abs(b.luma - 128) < 3; }},
        {"contrast=255", [](auto& a, auto& b) { return b.spread > a.spread * 1.15; }},
        {"saturation=0", [](auto& a, auto& b) { return b.colour < 4 && a.colour > 40; }},
        {"brightness=128", [](auto& a, auto& b) { return std::abs(b.luma - a.luma) < 0.01; }},
    };
    platform::SimControls defaults;
    const Measures before = Measure(platform::SimScene(320, 240, "scene", &defaults).Frame(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // Fresh controls for each case, so no earlier setting carries over; with the same scene
        // and frame number as the baseline, the one setting is what differs.
        platform::SimControls controls;
        platform::ControlSettings settings;
        std::string error;
        ASSERT_TRUE(platform::ParseControlSetting(c.setting, &settings, &error));
        const platform::ControlsResult r = platform::SetCameraControls(&controls, settings);
        ASSERT_EQ(r.outcome, platform::ControlsOutcome::kSet) << r.line;
        const Measures after = Measure(platform::SimScene(320, 240, "scene", &controls).Frame(0));
        EXPECT_TRUE(c.holds(before, after))
            << "luma " << before.luma << " to " << after.luma << ", spread " << before.spread
            << " to " << after.spread << ", colour " << before.colour << " to " << after.colour;
    }
}

}  // namespace
