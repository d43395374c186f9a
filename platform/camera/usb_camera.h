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

#include "platform/camera/uvc_descriptors.h"
#include "platform/camera_device.h"

struct libusb_context;
struct libusb_device;
struct libusb_config_descriptor;

namespace platform {

// The capture profile the driver serves: the program's frame size and
// packet stride. A size of 0 means unknown; the probe then tells it.
struct CameraProfile {
    uint16_t width = 0, height = 0;
    uint32_t stride = 0;
};
void SetCameraProfile(uint16_t width, uint16_t height, uint16_t wMaxPacketSize);
CameraProfile CurrentCameraProfile();

using UsbContext = std::shared_ptr<libusb_context>;
// A libusb context (null when USB is out of reach).
UsbContext MakeUsbContext();

// The configuration descriptor's bytes, rebuilt in their order from
// libusb's parsed form.
std::vector<uint8_t> ConfigurationBytes(const libusb_config_descriptor* config);
// Reads a device's active (or first) configuration into *out.
uvc::ParseResult DescribeUsbDevice(libusb_device* device, uvc::CameraDescription* out);

// "04f2:b083 on bus 1 address 7", from the device descriptor alone.
std::string UsbDeviceLabel(libusb_device* device);

struct UsbOpenResult {
    std::unique_ptr<CameraDevice> device;  // null when the open failed
    std::string name;                      // from the string descriptors
    std::string why;                       // why the open failed
};
// Opens the camera for the current profile: detaches the kernel driver of
// its video interfaces and claims them.
UsbOpenResult OpenUsbCamera(const UsbContext& context, libusb_device* device,
                            const uvc::CameraDescription& description);

}  // namespace platform
