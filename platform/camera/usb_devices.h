// The USB devices as libusb shows them: a context, a device's configuration
// read into a camera description, and its label in messages.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/camera/uvc_descriptors.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_config_descriptor;

namespace platform {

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

// "Chicony Electronics Co., Ltd. Integrated Camera": the manufacturer and
// product strings of an open device ("" when it has neither).
std::string UsbDeviceName(libusb_device_handle* handle);

// Whether the kernel's video driver is streaming from the camera to some
// program: it holds the streaming interface and has selected an alternate
// setting other than 0 (as sysfs shows it; false when that cannot be read).
// Detaching the driver would cut that program off.
bool StreamingThroughKernel(libusb_device_handle* handle, int streamingInterface);
inline constexpr const char* kStreamingThroughKernel =
    "in use: another program is streaming from it";

}  // namespace platform
