// The simulated camera's picture source: a setting that gives no pictures
// says so in one line on standard error and the test scene plays; a
// directory of pictures the toolkit reads (WebP included) plays silently.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/camera/sim_scene.h"

namespace fs = std::filesystem;

namespace {

TEST(SimulatedSource, SettingsThatGiveNoPicturesSaySo) {
    fs::path base = fs::path(::testing::TempDir()) / ("glimpy-source-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "empty");
    fs::create_directories(base / "text");
    std::ofstream(base / "text" / "notes.txt") << "not a picture\n";
    fs::create_directories(base / "webp");
    fs::create_symlink("/usr/share/backgrounds/gnome/adwaita-l.webp", base / "webp" / "a.webp");
    struct Case {
        std::string source;
        const char* says;  // nullptr: nothing
    };
    const Case cases[] = {
        {"scene", nullptr},
        {"dir:" + (base / "webp").string(), nullptr},
        {"dir:" + (base / "missing").string(), "no such directory; showing the test scene"},
        {"dir:" + (base / "empty").string(), "no files in the directory; showing the test scene"},
        {"dir:" + (base / "text").string(),
         "no picture the toolkit can read among its 1 files; showing the test scene"},
        {"camera", "unknown source (scene or dir:DIRECTORY); showing the test scene"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        ::testing::internal::CaptureStderr();
        {
            platform::SimScene scene(320, 240, c.source);
            EXPECT_GT(scene.Frame(0).size(), 600u);  // a picture either way
        }
        std::string err = ::testing::internal::GetCapturedStderr();
        if (c.says)
            EXPECT_EQ(err, "glimpy: GLIMPY_SIM_SOURCE=" + c.source + ": " + c.says + "\n");
        else
            EXPECT_EQ(err, "");
    }
    fs::remove_all(base);
}

}  // namespace
