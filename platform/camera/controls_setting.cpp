/*
 * Applies control settings from an environment variable to a camera whose stream has just started.
 * WithControlsSetting parses the text and returns the device unwrapped when there is nothing valid
 * to apply. The wrapper owns the inner device and forwards each call to it, adding work only in
 * Start.
 */
#include "platform/camera/controls_setting.h"

#include <cstdlib>
#include <string>

#include "platform/control_settings.h"
#include "platform/program_lines.h"

namespace platform {

namespace {

constexpr const char* kVariable = "GLIMPY_CONTROLS";

class ControlsSettingCamera : public CameraDevice {
  public:
    ControlsSettingCamera(std::unique_ptr<CameraDevice> device, std::string text,
                          ControlSettings settings)
        : device_(std::move(device)), text_(std::move(text)), settings_(std::move(settings)) {}

    APIRET Open(ULONG openFlags, ULONG openMode) override {
        return device_->Open(openFlags, openMode);
    }
    APIRET Control(uint8_t* packet, ULONG length) override {
        return device_->Control(packet, length);
    }
    APIRET Start(const uint8_t* parm, ULONG parmLength, uint8_t* transfer,
                 ULONG transferLength) override {
        const APIRET rc = device_->Start(parm, parmLength, transfer, transferLength);
        // A failed start leaves applied_ false, so the next one tries again. Once set it stays
        // set, even if the controls are refused: that outcome changes only the printed line, and
        // the caller still gets the start's own rc.
        if (rc == NO_ERROR && !applied_) {
            // Before the program walks a half of this stream: its frames
            // come with the settings made.
            applied_ = true;
            const ControlsResult r = SetCameraControls(device_->Controls(), settings_);
            Say(std::string(kVariable) + "=" + text_ + ": " +
                (r.outcome == ControlsOutcome::kSet ? "set " : "") + r.line);
        }
        return rc;
    }
    APIRET Stop() override { return device_->Stop(); }
    APIRET Release() override { return device_->Release(); }
    APIRET Close() override { return device_->Close(); }
    CameraControls* Controls() override { return device_->Controls(); }

  private:
    std::unique_ptr<CameraDevice> device_;
    std::string text_;
    ControlSettings settings_;
    bool applied_ = false;  // once per open: the program asks for the start twice
};

}  // namespace

std::unique_ptr<CameraDevice> WithControlsSetting(std::unique_ptr<CameraDevice> device) {
    const char* text = std::getenv(kVariable);
    // A null device passes through as null, so the caller can still tell that no camera was
    // chosen.
    if (!device || !text || !*text) return device;
    ControlSettings settings;
    std::string error;
    if (!ParseControlSettingList(text, &settings, &error)) {
        // Said once, however often the camera is opened again.
        static bool said = false;
        if (!said) Say(std::string(kVariable) + "=" + text + ": " + error + "; no control is set");
        said = true;
        return device;
    }
    // The wrapper keeps its own copy of text, since the buffer getenv returns may change with a
    // later setenv.
    return std::make_unique<ControlsSettingCamera>(std::move(device), text, std::move(settings));
}

}  // namespace platform
