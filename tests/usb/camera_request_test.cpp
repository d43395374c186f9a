// GLIMPY_CAMERA as the driver reads it.
#include <gtest/gtest.h>

#include "platform/camera/camera_select.h"

namespace {

TEST(CameraRequest, Table) {
    using K = platform::CameraRequest;
    struct Case {
        const char* text;
        K::Kind kind;
        bool byId, byAddress;
        unsigned a, b;
    };
    const Case cases[] = {
        {nullptr, K::kAuto, false, false, 0, 0},   {"", K::kAuto, false, false, 0, 0},
        {"auto", K::kAuto, false, false, 0, 0},    {"usb", K::kUsb, false, false, 0, 0},
        {"sim", K::kSim, false, false, 0, 0},      {"none", K::kNone, false, false, 0, 0},
        {"usb:046d:0825", K::kUsb, true, false, 0x046D, 0x0825},
        {"usb:04F2:B083", K::kUsb, true, false, 0x04F2, 0xB083},
        {"usb:1-7", K::kUsb, false, true, 1, 7},   {"usb:3-120", K::kUsb, false, true, 3, 120},
        {"usb:046d:0825x", K::kInvalid, false, false, 0, 0}, {"usb:12345:1", K::kInvalid, false, false, 0, 0},
        {"usb:1-", K::kInvalid, false, false, 0, 0}, {"usb:1-300", K::kInvalid, false, false, 0, 0},
        {"usb:", K::kInvalid, false, false, 0, 0}, {"webcam", K::kInvalid, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        platform::CameraRequest r = platform::ParseCameraRequest(c.text);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.byId, c.byId);
        EXPECT_EQ(r.byAddress, c.byAddress);
        if (c.byId) {
            EXPECT_EQ(r.vendor, c.a);
            EXPECT_EQ(r.product, c.b);
        }
        if (c.byAddress) {
            EXPECT_EQ(r.bus, c.a);
            EXPECT_EQ(r.address, c.b);
        }
    }
}

}  // namespace
