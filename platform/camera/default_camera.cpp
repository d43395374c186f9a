// The device that DosOpen("$CHICON$") creates unless a test replaces it,
// chosen by GLIMPY_CAMERA (see platform/camera/camera_select.h).
#include <cstdlib>

#include "platform/camera/camera_select.h"
#include "platform/camera_device.h"

namespace platform {

std::unique_ptr<CameraDevice> MakeDefaultCamera() {
    return SelectCamera(ParseCameraRequest(std::getenv("GLIMPY_CAMERA")));
}

}  // namespace platform
