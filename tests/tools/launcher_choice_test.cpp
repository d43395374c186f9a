// The launcher's choice of picture size from the profiles the camera serves
// and the screen's work area: the largest served picture whose full-size
// window (client W x (H + 1), menu bar and a title bar as tall) fits; and
// snap's without --profile, the largest served.
#include "tools/launcher_choice.h"

#include <gtest/gtest.h>

#include <string>

#include "profile/profile_table.h"

namespace glimpy {
namespace {

platform::ProfileSet Served(const std::string& tags) {
    platform::ProfileSet set{};
    for (size_t p = 0; p < set.size(); ++p)
        set[p] = (" " + tags + " ").find(std::string(" ") + kProfileRows[p].tag + " ") !=
                 std::string::npos;
    return set;
}

TEST(LauncherChoice, LargestServedThatFits) {
    const std::string all = "640x360 640x480 1280x720 960x544 352x288 800x448 320x240";
    struct Case {
        const char* name;
        std::string served;
        platform::ScreenArea screen;
        bool measured;
        const char* chosen;
    };
    const Case cases[] = {
        {"all, large screen", all, {1280, 1024, 20}, true, "1280x720"},
        {"exactly fits: 721 + 2 x 20", all, {1280, 761, 20}, true, "1280x720"},
        {"one pel too low", all, {1280, 760, 20}, true, "960x544"},
        {"one pel too narrow", all, {1279, 1024, 20}, true, "960x544"},
        {"a camera of 640x480 and 320x240", "640x480 320x240", {1920, 1080, 20}, true, "640x480"},
        {"its larger one does not fit", "640x480 320x240", {640, 500, 20}, true, "320x240"},
        {"none served", "", {1920, 1080, 20}, true, "640x360"},
        {"none fits", all, {300, 200, 20}, true, "640x360"},
        {"no screen to ask", all, {}, false, "640x360"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(
            kProfileRows[ChooseLauncherProfile(Served(c.served), c.measured ? &c.screen : nullptr)]
                .tag,
            c.chosen);
    }
}

TEST(LauncherChoice, SnapTakesTheLargestServed) {
    struct Case {
        const char* served;
        const char* chosen;  // null: none
    };
    const Case cases[] = {
        {"640x360 640x480 1280x720 960x544 352x288 800x448 320x240", "1280x720"},
        {"640x480 320x240", "640x480"},
        {"352x288 320x240", "352x288"},
        {"800x448 640x480", "800x448"},  // 358,400 pels against 307,200
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.served);
        size_t row = 99;
        const bool any = LargestServedProfile(Served(c.served), &row);
        EXPECT_EQ(any, c.chosen != nullptr);
        if (c.chosen && any) {
            EXPECT_STREQ(kProfileRows[row].tag, c.chosen);
        }
    }
}

}  // namespace
}  // namespace glimpy
