#include "platform/camera/camera_profile.h"

#include <mutex>

#include "platform/camera/uvc_descriptors.h"

namespace platform {

namespace {
std::mutex g_profileMutex;
CameraProfile g_profile;
}  // namespace

void SetCameraProfile(uint16_t width, uint16_t height, uint16_t wMaxPacketSize) {
    std::lock_guard<std::mutex> lock(g_profileMutex);
    g_profile = {width, height, uvc::PacketBytes(wMaxPacketSize)};
}

CameraProfile CurrentCameraProfile() {
    std::lock_guard<std::mutex> lock(g_profileMutex);
    return g_profile;
}

}  // namespace platform
