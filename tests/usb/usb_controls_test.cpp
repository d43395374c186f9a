// The libusb back end's controls on the emulated USB camera, through the
// UVC class requests of its camera terminal and processing unit: the
// listing found from the descriptors' bmControls (in two layouts, with the
// units numbered differently), and the settings of
// tests/support/control_cases.h, each on a camera fresh at its defaults,
// checked against what the emulation holds afterwards.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/camera_controls.h"
#include "tests/support/control_cases.h"
#include "tests/support/emulated_usb_camera.h"
#include "tests/usb/emulated_camera_fixture.h"

namespace {

using glimpy_test::EmulatedCameraLayout;
using glimpy_test::EmulatedUsbCamera;

// By unit (true: the camera terminal) and selector.
const std::map<std::string, std::pair<bool, uint8_t>> kSelectors = {
    {"brightness", {false, 0x02}},
    {"contrast", {false, 0x03}},
    {"saturation", {false, 0x07}},
    {"gamma", {false, 0x09}},
    {"white_balance_temperature", {false, 0x0A}},
    {"white_balance_automatic", {false, 0x0B}},
    {"power_line_frequency", {false, 0x05}},
    {"auto_exposure", {true, 0x02}},
    {"exposure_time_absolute", {true, 0x04}},
    {"exposure_dynamic_framerate", {true, 0x03}},
};

class UsbControlsTest : public glimpy_test::EmulatedCameraTest {
  protected:
    void TearDown() override {
        if (open_) Close();
        EmulatedCameraTest::TearDown();
        camera_.reset();
    }
    platform::CameraControls* Fresh(const EmulatedCameraLayout& layout) {
        if (open_) Close();
        camera_.reset();
        EmulatedCameraLayout l = layout;
        l.kernelDriverBound = false;
        camera_ = std::make_unique<EmulatedUsbCamera>(l);
        if (Open("usb") != NO_ERROR) return nullptr;
        return platform::CameraControlsOf(glimpy::CameraHandle);
    }
    // The value as the kernel's driver numbers it: the exposure mode's bit
    // as its menu entry.
    int32_t Held(const char* name) {
        auto it = kSelectors.find(name);
        if (it == kSelectors.end()) return -1;
        const int32_t v = camera_->ControlValue(it->second.first, it->second.second);
        if (std::string(name) == "auto_exposure") return v == 1 ? 1 : v == 8 ? 3 : v == 2 ? 0 : 2;
        return v;
    }
    std::unique_ptr<EmulatedUsbCamera> camera_;
};

TEST_F(UsbControlsTest, FoundFromTheUnitsControlBits) {
    for (const EmulatedCameraLayout& layout :
         {EmulatedCameraLayout::Chicony(), EmulatedCameraLayout::Renumbered()}) {
        SCOPED_TRACE(layout.productName);
        platform::CameraControls* controls = Fresh(layout);
        ASSERT_NE(controls, nullptr);
        platform::ControlTable table;
        ASSERT_EQ(controls->ReadControls(&table), NO_ERROR);
        glimpy_test::ExpectListing(table);
    }
    // A camera whose descriptors name no unit has none.
    EmulatedCameraLayout bare = EmulatedCameraLayout::Chicony();
    bare.cameraTerminalId = 0;
    EXPECT_EQ(Fresh(bare), nullptr);
}

TEST_F(UsbControlsTest, SettingsAreMadeAllOrNone) {
    for (const glimpy_test::ControlCase& c : glimpy_test::ControlCases()) {
        platform::CameraControls* controls = Fresh(EmulatedCameraLayout::Renumbered());
        ASSERT_NE(controls, nullptr);
        glimpy_test::RunControlCase(c, controls, [&](const char* name) { return Held(name); });
    }
}

}  // namespace
