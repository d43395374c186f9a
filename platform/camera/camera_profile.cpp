/*
 * Keeps one process-wide capture profile behind a mutex, so that a reader on another thread gets
 * width, height and stride from the same SetCameraProfile call.
 */
#include "platform/camera/camera_profile.h"

#include <mutex>

#include "platform/camera/uvc_descriptors.h"

namespace platform {

namespace {
std::mutex profileMutex;
CameraProfile hintedProfile;
}  // namespace

void SetCameraProfile(uint16_t width, uint16_t height, uint16_t wMaxPacketSize) {
    std::lock_guard<std::mutex> lock(profileMutex);
    hintedProfile = {width, height, uvc::PacketBytes(wMaxPacketSize)};
}

CameraProfile CurrentCameraProfile() {
    std::lock_guard<std::mutex> lock(profileMutex);
    return hintedProfile;
}

}  // namespace platform
