// The camera driver on a real USB Video Class camera through libusb. The
// program's requests are those of the camera its profiles were made for;
// this driver sends them to the camera at hand, translating only the
// numbers that differ (format, frame and interval in the probe, the
// alternate setting in SET_INTERFACE, the interface numbers).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/camera/camera_profile.h"
#include "platform/camera/usb_devices.h"
#include "platform/camera/uvc_descriptors.h"
#include "platform/camera_device.h"

struct libusb_device;

namespace platform {

struct UsbOpenResult {
    std::unique_ptr<CameraDevice> device;  // null when the open failed
    std::string name;                      // from the string descriptors
    std::string why;                       // why the open failed
};
// Opens the camera for the current profile and claims its video
// interfaces, detaching their kernel driver when mayDetach allows it;
// otherwise a camera the kernel's driver holds is refused with
// kHeldByKernelDriver.
UsbOpenResult OpenUsbCamera(const UsbContext& context, libusb_device* device,
                            const uvc::CameraDescription& description, bool mayDetach);
inline constexpr const char* kHeldByKernelDriver = "the kernel's video driver holds it";

}  // namespace platform
