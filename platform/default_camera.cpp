// The device that DosOpen("$CHICON$") creates unless a test replaces it.
#include <cstdlib>
#include <cstring>

#include "platform/camera_device.h"

namespace platform {

std::unique_ptr<CameraDevice> MakeDefaultCamera() {
    const char* which = std::getenv("GLIMPY_CAMERA");
    if (which && std::strcmp(which, "none") == 0) return nullptr;
    return nullptr;  // no camera back end is built in yet
}

}  // namespace platform
