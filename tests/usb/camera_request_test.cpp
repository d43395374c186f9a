// GLIMPY_CAMERA as the driver reads it, and the line a value it cannot use
// or "none" gives.
#include <gtest/gtest.h>

#include "platform/camera/camera_select.h"

namespace {

// Checks how a camera request string is parsed and what is reported when it selects no camera. The
// table sends each text through ParseCameraRequest and compares the kind, the addressing form and
// its values. The second test passes the parsed request on to SelectCamera and expects a null
// camera with one exact line on standard error.
TEST(CameraRequest, Table) {
    using K = platform::CameraRequest;
    struct Case {
        const char* text;
        K::Kind kind;
        bool byId, byAddress;
        // Vendor and product when byId is set, bus and address when byAddress is set; otherwise
        // they are not compared.
        unsigned a, b;
        const char* node;
    };
    // Vendor and product are read as hexadecimal in either case, bus and address as decimal: 1-7
    // gives 1 and 7, 3-120 gives 3 and 120. Trailing text, a five-digit vendor, a missing address
    // and an address of 300 each make the whole request invalid.
    const Case cases[] = {
        {nullptr, K::kAuto, false, false, 0, 0, ""},
        {"", K::kAuto, false, false, 0, 0, ""},
        {"auto", K::kAuto, false, false, 0, 0, ""},
        {"usb", K::kUsb, false, false, 0, 0, ""},
        {"sim", K::kSim, false, false, 0, 0, ""},
        {"none", K::kNone, false, false, 0, 0, ""},
        {"v4l2", K::kV4l2, false, false, 0, 0, ""},
        {"v4l2:/dev/video2", K::kV4l2, false, false, 0, 0, "/dev/video2"},
        {"v4l2:/dev/v4l/by-id/usb-Chicony-video-index0", K::kV4l2, false, false, 0, 0,
         "/dev/v4l/by-id/usb-Chicony-video-index0"},
        {"v4l2:", K::kInvalid, false, false, 0, 0, ""},
        {"v4l2:video0", K::kInvalid, false, false, 0, 0, ""},
        {"v4l", K::kInvalid, false, false, 0, 0, ""},
        {"usb:046d:0825", K::kUsb, true, false, 0x046D, 0x0825, ""},
        {"usb:04F2:B083", K::kUsb, true, false, 0x04F2, 0xB083, ""},
        {"usb:1-7", K::kUsb, false, true, 1, 7, ""},
        {"usb:3-120", K::kUsb, false, true, 3, 120, ""},
        {"usb:046d:0825x", K::kInvalid, false, false, 0, 0, ""},
        {"usb:12345:1", K::kInvalid, false, false, 0, 0, ""},
        {"usb:1-", K::kInvalid, false, false, 0, 0, ""},
        {"usb:1-300", K::kInvalid, false, false, 0, 0, ""},
        {"usb:", K::kInvalid, false, false, 0, 0, ""},
        {"webcam", K::kInvalid, false, false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        platform::CameraRequest r = platform::ParseCameraRequest(c.text);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.byId, c.byId);
        EXPECT_EQ(r.byAddress, c.byAddress);
        // Compared for every kind, so a refused v4l2:video0 must leave the node empty too.
        EXPECT_EQ(r.node, c.node);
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

// No camera either way, and one line that says why, naming the value.
TEST(CameraRequest, NoCameraSaysWhy) {
    struct Case {
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"bogus",
         "glimpy: GLIMPY_CAMERA=bogus: not auto, v4l2, v4l2:NODE, usb, usb:VID:PID, usb:BUS-ADDR, "
         "sim or "
         "none; no camera is opened\n"},
        {"none", "glimpy: camera: no camera is opened (GLIMPY_CAMERA=none)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ::testing::internal::CaptureStderr();
        // The parse result goes straight in, so the invalid request has to keep its text for the
        // message to name it.
        EXPECT_EQ(platform::SelectCamera(platform::ParseCameraRequest(c.text)), nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
}

}  // namespace
