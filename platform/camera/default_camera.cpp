// The device that DosOpen("$CHICON$") creates unless a test replaces it,
// chosen by GLIMPY_CAMERA (see platform/camera/camera_select.h).
#include <cstdlib>
#include <mutex>

#include "platform/camera/camera_select.h"
#include "platform/camera/controls_setting.h"
#include "platform/camera_device.h"
#include "platform/program_lines.h"

namespace platform {

namespace {
std::mutex keptMutex;
bool keep = false;        // (keptMutex)
CameraChoiceReport kept;  // (keptMutex)
}  // namespace

std::unique_ptr<CameraDevice> MakeDefaultCamera() {
    CameraChoice choice = ChooseCamera(ParseCameraRequest(std::getenv("GLIMPY_CAMERA")));
    choice.device = WithControlsSetting(std::move(choice.device));
    {
        // Taken only after the camera is chosen and wrapped, so slow device work never holds up
        // the other users of keptMutex.
        std::lock_guard<std::mutex> lock(keptMutex);
        if (keep) {
            // Replaces any report not yet taken, so only the latest open's choice is kept.
            kept = CameraChoiceReport{choice.camera, choice.lines};
            return std::move(choice.device);
        }
    }
    for (const std::string& line : choice.lines) Say(line);
    return std::move(choice.device);
}

void KeepCameraChoice(bool on) {
    std::lock_guard<std::mutex> lock(keptMutex);
    keep = on;
    // Cleared whether turning on or off, so a report from before the switch cannot be taken after
    // it.
    kept = {};
}

CameraChoiceReport TakeCameraChoice() {
    std::lock_guard<std::mutex> lock(keptMutex);
    CameraChoiceReport report;
    // The swap empties kept, so a second call before another open gets an empty report.
    std::swap(report, kept);
    return report;
}

}  // namespace platform
