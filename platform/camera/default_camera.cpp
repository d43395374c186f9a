// The device that DosOpen("$CHICON$") creates unless a test replaces it:
// the simulated camera, or none at all with GLIMPY_CAMERA=none.
#include <cstdlib>
#include <cstring>

#include "platform/camera_device.h"
#include "platform/camera/simulated_camera.h"

namespace platform {

std::unique_ptr<CameraDevice> MakeDefaultCamera() {
    const char* which = std::getenv("GLIMPY_CAMERA");
    if (which && std::strcmp(which, "none") == 0) return nullptr;
    return MakeSimulatedCamera(SimulatedCameraSettingsFromEnvironment());
}

}  // namespace platform
