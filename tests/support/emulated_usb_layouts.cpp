// The emulated cameras' layouts and the descriptors they show.
#include "tests/support/emulated_usb_camera.h"
#include "tests/support/emulated_usb_controls.h"

namespace glimpy_test {

namespace {
// Descriptor fields are little-endian whatever the host's byte order: 0x0B00 is stored as 00 0B.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
}  // namespace

EmulatedCameraLayout EmulatedCameraLayout::Chicony() {
    EmulatedCameraLayout l;
    l.frames = {{1, 640, 480, {666666}}, {2, 640, 360, {666666}}, {3, 352, 288, {666666}},
                {4, 320, 240, {666666}}, {5, 800, 448, {666666}}, {6, 960, 544, {666666}},
                {7, 1280, 720, {666666}}};
    // Bits 11 and 12 count extra transactions per microframe, so these are not plain sizes: 0x0B00
    // is 2 x 768 = 1536 bytes and 0x0C00 is 2 x 1024 = 2048.
    l.alternates = {0x03C0, 0x0400, 0x0B00, 0x0C00};
    return l;
}

EmulatedCameraLayout EmulatedCameraLayout::Renumbered() {
    EmulatedCameraLayout l;
    l.vendor = 0x046D;
    l.product = 0x0825;
    l.manufacturer = "Emulated";
    l.productName = "Renumbered Webcam";
    l.address = 9;
    l.controlInterface = 2;
    l.streamingInterface = 3;
    l.uncompressedFirst = false;
    l.mjpegFormatIndex = 1;
    l.frames = {{1, 1280, 720, {333333, 1000000}},
                {2, 320, 240, {333333, 666666}},
                {3, 640, 360, {333333, 1000000}},
                {4, 640, 480, {333333, 666666}}};
    // The last is 3 x 1024 = 3072 bytes. The payload of 800 set below first fits the third
    // setting, 0x0380 or 896 bytes.
    l.alternates = {0x0080, 0x0200, 0x0380, 0x0400, 0x1400};
    l.payloadAnswer = 800;
    l.cameraTerminalId = 4;
    l.processingUnitId = 9;
    return l;
}

std::vector<uint8_t> ConfigurationOf(const EmulatedCameraLayout& l) {
    // Returned untouched: not even the total length is patched, so the bytes must already be
    // consistent.
    if (!l.configuration.empty()) return l.configuration;
    std::vector<uint8_t> c = {9, 2, 0, 0, 2, 1, 0, 0x80, 0xFA};
    // Video control: interface, header naming the streaming interface, the
    // units.
    const std::vector<uint8_t> units = ControlUnitsOf(l);
    c.insert(c.end(), {9, 4, l.controlInterface, 0, 0, 0x0E, 1, 0, 0});
    // The length here covers this header and the units after it, 13 + 18 + 11 = 42 with both units
    // and 13 without; it must not count the interface descriptor.
    c.insert(c.end(),
             {13, 0x24, 1, static_cast<uint8_t>(l.uvcVersion),
              static_cast<uint8_t>(l.uvcVersion >> 8), static_cast<uint8_t>(13 + units.size()), 0});
    Put32(c, 48000000);
    c.insert(c.end(), {1, l.streamingInterface});
    c.insert(c.end(), units.begin(), units.end());
    // Video streaming, alternate setting 0: header, formats, frames.
    c.insert(c.end(), {9, 4, l.streamingInterface, 0, 0, 0x0E, 2, 0, 0});
    const uint8_t formats = static_cast<uint8_t>((l.uncompressedFirst ? 1 : 0) + (l.mjpeg ? 1 : 0));
    // One control byte per format follows the 13 fixed bytes, so the length grows with the format
    // count.
    c.insert(c.end(),
             {static_cast<uint8_t>(13 + formats), 0x24, 1, formats, 0, 0, 0x82, 0, 2, 0, 0, 0, 1});
    for (int i = 0; i < formats; ++i) c.push_back(0);
    if (l.uncompressedFirst) {
        // Takes whichever of 1 and 2 the Motion-JPEG format leaves free, since format indices must
        // differ within the interface.
        const uint8_t yuy2 = l.mjpegFormatIndex == 1 ? 2 : 1;
        c.insert(c.end(), {27, 0x24, 4, yuy2, 1});
        c.insert(c.end(),
                 {'Y', 'U', 'Y', '2', 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
        c.insert(c.end(), {16, 1, 0, 0, 0, 0});
        c.insert(c.end(), {30, 0x24, 5, 1, 0});
        Put16(c, 640);
        Put16(c, 480);
        Put32(c, 1000000);
        Put32(c, 100000000);
        Put32(c, 614400);
        Put32(c, 333333);
        c.push_back(1);
        Put32(c, 333333);
    }
    if (l.mjpeg) {
        c.insert(c.end(), {11, 0x24, 6, l.mjpegFormatIndex, static_cast<uint8_t>(l.frames.size()),
                           1, 1, 0, 0, 0, 0});
        for (const EmulatedFrame& f : l.frames) {
            // 26 fixed bytes plus four per interval: one interval gives 30, none gives 26 and an
            // interval count of 0 below.
            c.insert(c.end(),
                     {static_cast<uint8_t>(26 + 4 * f.intervals.size()), 0x24, 7, f.index, 0});
            Put16(c, f.width);
            Put16(c, f.height);
            Put32(c, 1000000);
            Put32(c, 100000000);
            // The largest frame is sized at two bytes a pixel, 1843200 for 1280 x 720.
            Put32(c, uint32_t(f.width) * f.height * 2);
            Put32(c, f.defaultInterval     ? f.defaultInterval
                     : f.intervals.empty() ? 666666
                                           : f.intervals[0]);
            c.push_back(static_cast<uint8_t>(f.intervals.size()));
            for (uint32_t i : f.intervals) Put32(c, i);
        }
    }
    // Setting 0 above has no endpoint and so takes no bandwidth; the list therefore starts at
    // setting 1, each entry with its own packet size on the same endpoint, 0x82.
    for (size_t a = 0; a < l.alternates.size(); ++a) {
        c.insert(c.end(),
                 {9, 4, l.streamingInterface, static_cast<uint8_t>(a + 1), 1, 0x0E, 2, 0, 0});
        c.insert(c.end(), {7, 5, 0x82, 0x05});
        Put16(c, l.alternates[a]);
        c.push_back(1);
    }
    // The total length is known only now, so it replaces the zeros written at the start; anything
    // appended must come before this. The Chicony layout comes to 426 bytes, stored as AA 01.
    c[2] = static_cast<uint8_t>(c.size());
    c[3] = static_cast<uint8_t>(c.size() >> 8);
    return c;
}

std::vector<uint8_t> DescriptorsOf(const EmulatedCameraLayout& layout) {
    std::vector<uint8_t> d = {18, 1, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40};
    Put16(d, layout.vendor);
    Put16(d, layout.product);
    // Device release, then string indices 1 and 2 for manufacturer and product, 0 for no serial
    // number, and one configuration. This completes the 18 bytes declared at the start.
    d.insert(d.end(), {0x00, 0x01, 1, 2, 0, 1});
    std::vector<uint8_t> c = ConfigurationOf(layout);
    d.insert(d.end(), c.begin(), c.end());
    return d;
}

}  // namespace glimpy_test
