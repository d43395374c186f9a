/*
 * Turns libusb's view of a USB device into what the camera code works with. A shared context comes
 * first, since device lookups and open handles depend on it. From a device that is not yet open,
 * the parsed configuration is flattened back into descriptor bytes and handed to the UVC parser,
 * and a label is formatted from the IDs and bus position. With an open handle, the name strings
 * can be read and sysfs consulted for a stream running through the kernel's driver.
 */
#include "platform/camera/usb_devices.h"

#include <libusb.h>

#include <cstdio>
#include <fstream>

namespace platform {

namespace {
void Append(std::vector<uint8_t>& out, const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}
}  // namespace

UsbContext MakeUsbContext() {
    libusb_context* ctx = nullptr;
    // On failure there is nothing to release, so the null pointer carries no deleter.
    if (libusb_init(&ctx) != LIBUSB_SUCCESS) return nullptr;
    // libusb_exit runs when the last copy goes; each UsbCamera keeps one, so the context outlives
    // its device handle.
    return UsbContext(ctx, [](libusb_context* c) { libusb_exit(c); });
}

std::vector<uint8_t> ConfigurationBytes(const libusb_config_descriptor* c) {
    std::vector<uint8_t> out;
    // clang-format off
    uint8_t head[9] = {9, LIBUSB_DT_CONFIG, 0, 0, c->bNumInterfaces, c->bConfigurationValue,
                       c->iConfiguration, c->bmAttributes, c->MaxPower};
    // clang-format on
    Append(out, head, 9);
    // The extra bytes are the descriptors libusb does not parse, class-specific ones among them.
    // Each run goes right after the descriptor it followed, because position tells which interface
    // or endpoint it belongs to.
    Append(out, c->extra, static_cast<size_t>(c->extra_length));
    for (int i = 0; i < c->bNumInterfaces; ++i) {
        const libusb_interface& itf = c->interface[i];
        for (int a = 0; a < itf.num_altsetting; ++a) {
            const libusb_interface_descriptor& s = itf.altsetting[a];
            // clang-format off
            uint8_t d[9] = {9, LIBUSB_DT_INTERFACE, s.bInterfaceNumber, s.bAlternateSetting,
                            s.bNumEndpoints, s.bInterfaceClass, s.bInterfaceSubClass,
                            s.bInterfaceProtocol, s.iInterface};
            // clang-format on
            Append(out, d, 9);
            Append(out, s.extra, static_cast<size_t>(s.extra_length));
            for (int e = 0; e < s.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = s.endpoint[e];
                // clang-format off
                uint8_t x[7] = {7, LIBUSB_DT_ENDPOINT, ep.bEndpointAddress, ep.bmAttributes,
                                static_cast<uint8_t>(ep.wMaxPacketSize),
                                static_cast<uint8_t>(ep.wMaxPacketSize >> 8), ep.bInterval};
                // clang-format on
                Append(out, x, 7);
                Append(out, ep.extra, static_cast<size_t>(ep.extra_length));
            }
        }
    }
    // The total length, left 0 in the header above, is known only now. It is a 16-bit
    // little-endian field: 0x0234 bytes give 0x34, then 0x02. A larger total is capped in the
    // field, while the vector keeps all its bytes.
    const size_t total = out.size() > 0xFFFF ? 0xFFFF : out.size();
    out[2] = static_cast<uint8_t>(total);
    out[3] = static_cast<uint8_t>(total >> 8);
    return out;
}

uvc::ParseResult DescribeUsbDevice(libusb_device* device, uvc::CameraDescription* out) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS &&
        libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) {
        *out = uvc::CameraDescription{};
        return uvc::ParseResult::kNotConfiguration;
    }
    // The bytes are a copy, so libusb's descriptor can be freed before parsing.
    std::vector<uint8_t> bytes = ConfigurationBytes(config);
    libusb_free_config_descriptor(config);
    return uvc::ParseConfiguration(bytes.data(), bytes.size(), out);
}

std::string UsbDeviceLabel(libusb_device* device) {
    libusb_device_descriptor dd{};
    libusb_get_device_descriptor(device, &dd);
    char b[64];
    std::snprintf(b, sizeof b, "%04x:%04x on bus %u address %u", dd.idVendor, dd.idProduct,
                  libusb_get_bus_number(device), libusb_get_device_address(device));
    return b;
}

std::string UsbDeviceName(libusb_device_handle* h) {
    libusb_device_descriptor dd{};
    libusb_get_device_descriptor(libusb_get_device(h), &dd);
    unsigned char text[128];
    std::string name;
    // String index 0 means the device has no such string; a failed read is likewise skipped,
    // leaving the other string alone without a leading space.
    if (dd.iManufacturer &&
        libusb_get_string_descriptor_ascii(h, dd.iManufacturer, text, sizeof text) > 0)
        name = reinterpret_cast<char*>(text);
    if (dd.iProduct && libusb_get_string_descriptor_ascii(h, dd.iProduct, text, sizeof text) > 0)
        name += (name.empty() ? "" : " ") + std::string(reinterpret_cast<char*>(text));
    return name;
}

bool StreamingThroughKernel(libusb_device_handle* h, int streamingInterface) {
    if (libusb_kernel_driver_active(h, streamingInterface) != 1) return false;
    // The device's sysfs name is its bus and port path, "1-7" or "2-1.4".
    libusb_device* device = libusb_get_device(h);
    uint8_t ports[8];
    int count = libusb_get_port_numbers(device, ports, sizeof ports);
    if (count <= 0) return false;
    std::string dir = "/sys/bus/usb/devices/" + std::to_string(libusb_get_bus_number(device));
    for (int i = 0; i < count; ++i) dir += (i ? "." : "-") + std::to_string(ports[i]);
    int configuration = -1, alternate = -1;
    std::ifstream(dir + "/bConfigurationValue") >> configuration;
    // A file that cannot be opened leaves the -1 in place. With configuration 1 and interface 1,
    // device "1-7" leads to "1-7:1.1/bAlternateSetting".
    if (configuration < 0) return false;
    std::ifstream(dir + ":" + std::to_string(configuration) + "." +
                  std::to_string(streamingInterface) + "/bAlternateSetting") >>
        alternate;
    return alternate > 0;
}

}  // namespace platform
