// The V4L2 back end's controls on the emulated node: the listing as the
// kernel's driver gives it (classes left out, menus with their gaps,
// inactive controls), and the settings of tests/support/control_cases.h,
// each on a camera fresh at its defaults, checked against what the
// emulation holds afterwards.
#include <linux/videodev2.h>

#include <map>
#include <memory>
#include <string>

#include "platform/camera_controls.h"
#include "tests/support/control_cases.h"
#include "tests/support/emulated_v4l2_camera.h"
#include "tests/usb/emulated_camera_fixture.h"

namespace {

using glimpy_test::EmulatedV4l2Camera;

const std::map<std::string, uint32_t> kIds = {
    {"brightness", V4L2_CID_BRIGHTNESS},
    {"contrast", V4L2_CID_CONTRAST},
    {"saturation", V4L2_CID_SATURATION},
    {"gamma", V4L2_CID_GAMMA},
    {"white_balance_automatic", V4L2_CID_AUTO_WHITE_BALANCE},
    {"white_balance_temperature", V4L2_CID_WHITE_BALANCE_TEMPERATURE},
    {"power_line_frequency", V4L2_CID_POWER_LINE_FREQUENCY},
    {"auto_exposure", V4L2_CID_EXPOSURE_AUTO},
    {"exposure_time_absolute", V4L2_CID_EXPOSURE_ABSOLUTE},
    {"exposure_dynamic_framerate", V4L2_CID_EXPOSURE_AUTO_PRIORITY},
};

class V4l2ControlsTest : public glimpy_test::EmulatedCameraTest {
  protected:
    void TearDown() override {
        if (open_) Close();
        EmulatedCameraTest::TearDown();
        camera_.reset();
    }
    // A camera at its defaults, opened; its controls.
    platform::CameraControls* Fresh() {
        if (open_) Close();
        camera_.reset();
        camera_ = std::make_unique<EmulatedV4l2Camera>();
        if (Open("v4l2") != NO_ERROR) return nullptr;
        return platform::CameraControlsOf(glimpy::CameraHandle);
    }
    std::unique_ptr<EmulatedV4l2Camera> camera_;
};

TEST_F(V4l2ControlsTest, ListedAsTheDriverGivesThem) {
    platform::CameraControls* controls = Fresh();
    ASSERT_NE(controls, nullptr);
    platform::ControlTable table;
    ASSERT_EQ(controls->ReadControls(&table), NO_ERROR);
    glimpy_test::ExpectListing(table);
}

// The listing as glimpy-tool controls prints it (the README shows it).
TEST_F(V4l2ControlsTest, ListingText) {
    platform::CameraControls* controls = Fresh();
    ASSERT_NE(controls, nullptr);
    platform::ControlTable table;
    ASSERT_EQ(controls->ReadControls(&table), NO_ERROR);
    const std::string text = platform::ControlTableText(table);
    for (const char* line : {
             "NAME                         TYPE     RANGE                DEFAULT  VALUE\n",
             "\nwhite_balance_temperature    integer  2800..6500 step 10   4600     4600  "
             "inactive\n",
             "\npower_line_frequency         menu     0..2                 1        1 (50 Hz)\n"
             "                             0: Disabled\n"
             "                             1: 50 Hz\n"
             "                             2: 60 Hz\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
}

TEST_F(V4l2ControlsTest, SettingsAreMadeAllOrNone) {
    for (const glimpy_test::ControlCase& c : glimpy_test::ControlCases()) {
        platform::CameraControls* controls = Fresh();
        ASSERT_NE(controls, nullptr);
        glimpy_test::RunControlCase(c, controls, [&](const char* name) {
            auto it = kIds.find(name);
            return it == kIds.end() ? -1 : camera_->ControlValue(it->second);
        });
    }
}

// A control read once the camera is closed fails, rather than asking a
// descriptor number that may be another file's by then.
TEST_F(V4l2ControlsTest, ClosedCameraAnswersNothing) {
    platform::CameraControls* controls = Fresh();
    ASSERT_NE(controls, nullptr);
    EXPECT_EQ(platform::CameraControlsOf(glimpy::CameraHandle), controls);
    Close();
    EXPECT_EQ(platform::CameraControlsOf(glimpy::CameraHandle), nullptr);
}

}  // namespace
