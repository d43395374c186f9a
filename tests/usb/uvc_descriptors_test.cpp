// The descriptor parser and the matching of profile to camera, on the
// emulated cameras' descriptors and on damaged ones.
#include "platform/camera/uvc_descriptors.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/camera/uvc_match.h"
#include "tests/support/emulated_usb_camera.h"

using namespace platform::uvc;
using glimpy_test::EmulatedCameraLayout;

namespace {

std::vector<uint8_t> Config(const EmulatedCameraLayout& l) {
    return glimpy_test::ConfigurationOf(l);
}

TEST(UvcDescriptors, ReadsTheEmulatedCameras) {
    CameraDescription d;
    auto chicony = Config(EmulatedCameraLayout::Chicony());
    ASSERT_EQ(ParseConfiguration(chicony.data(), chicony.size(), &d), ParseResult::kOk);
    EXPECT_EQ(d.streamingInterface, 1);
    EXPECT_EQ(d.controlInterface, 0);
    EXPECT_EQ(d.headerEndpoint, 0x82);
    ASSERT_EQ(d.formatCount, 1);  // the YUY2 format is counted apart
    EXPECT_EQ(d.otherFormats, 1);
    EXPECT_EQ(d.formats[0].index, 2);
    ASSERT_EQ(d.formats[0].frameCount, 7);
    EXPECT_EQ(d.formats[0].frames[1].width, 640);
    EXPECT_EQ(d.formats[0].frames[1].height, 360);
    EXPECT_EQ(d.formats[0].frames[1].intervals[0], 666666u);
    ASSERT_EQ(d.alternateCount, 4);
    EXPECT_EQ(d.alternates[3].alternate, 4);
    EXPECT_EQ(d.alternates[3].wMaxPacketSize, 0x0C00);

    EXPECT_EQ(d.uvcVersion, 0x0100);

    EmulatedCameraLayout renumbered = EmulatedCameraLayout::Renumbered();
    renumbered.uvcVersion = 0x0150;
    auto other = Config(renumbered);
    ASSERT_EQ(ParseConfiguration(other.data(), other.size(), &d), ParseResult::kOk);
    EXPECT_EQ(d.streamingInterface, 3);
    EXPECT_EQ(d.uvcVersion, 0x0150);  // from the header of the control interface before it
    FrameChoice c = FindFrame(d, 640, 360);
    ASSERT_TRUE(c.frame);
    EXPECT_EQ(c.format->index, 1);
    EXPECT_EQ(c.frame->index, 3);
    EXPECT_EQ(NearestInterval(*c.frame, 666666), 333333u);   // no 15 fps: the nearest
    EXPECT_EQ(ChooseAlternate(d, 800, 1024)->alternate, 3);  // 896 bytes carry 800
    EXPECT_EQ(ChooseAlternate(d, 3072, 1024)->alternate,
              4);                                          // none carries it: the largest that fits
    EXPECT_EQ(ChooseAlternate(d, 0, 1024)->alternate, 4);  // no payload size answered: likewise
    EXPECT_EQ(ChooseAlternate(d, 0, 100), nullptr);
    EXPECT_EQ(WhyNotServed(d, 640, 360, 1024), "");
    EXPECT_EQ(WhyNotServed(d, 800, 448, 1024),
              "no 800x448 Motion-JPEG frame (offers 1280x720, 320x240, 640x360, 640x480)");
}

// The camera terminal and processing unit with their control bits; a unit
// whose control bits run past its length is none.
TEST(UvcDescriptors, UnitsOfTheControlInterface) {
    CameraDescription d;
    auto bytes = Config(EmulatedCameraLayout::Renumbered());
    ASSERT_EQ(ParseConfiguration(bytes.data(), bytes.size(), &d), ParseResult::kOk);
    EXPECT_TRUE(d.cameraTerminal.present);
    EXPECT_EQ(d.cameraTerminal.id, 4);
    EXPECT_EQ(d.cameraTerminal.bmControls, 0x0Eu);
    EXPECT_TRUE(d.processingUnit.present);
    EXPECT_EQ(d.processingUnit.id, 9);
    EXPECT_EQ(d.processingUnit.bmControls, 0x157Fu);
    // The camera terminal: 18 bytes, bControlSize at 14.
    for (size_t at = 0; at + 15 <= bytes.size(); at += bytes[at])
        if (bytes[at + 1] == 0x24 && bytes[at + 2] == 0x02) bytes[at + 14] = 4;
    ASSERT_EQ(ParseConfiguration(bytes.data(), bytes.size(), &d), ParseResult::kOk);
    EXPECT_FALSE(d.cameraTerminal.present);
    EXPECT_TRUE(d.processingUnit.present);
}

TEST(UvcDescriptors, TheMotionJpegFunctionOfTwo) {
    // An infrared function (uncompressed only) before the colour camera.
    EmulatedCameraLayout ir = EmulatedCameraLayout::Chicony();
    ir.mjpeg = false;
    EmulatedCameraLayout colour = EmulatedCameraLayout::Renumbered();  // interfaces 2 and 3
    auto a = Config(ir), b = Config(colour);
    std::vector<uint8_t> both(a);
    both.insert(both.end(), b.begin() + 9, b.end());
    both[2] = static_cast<uint8_t>(both.size());
    both[3] = static_cast<uint8_t>(both.size() >> 8);
    both[4] = 4;
    CameraDescription d;
    ASSERT_EQ(ParseConfiguration(both.data(), both.size(), &d), ParseResult::kOk);
    EXPECT_EQ(d.controlInterface, 2);
    EXPECT_EQ(d.streamingInterface, 3);
    EXPECT_EQ(d.formatCount, 1);
    EXPECT_EQ(d.alternateCount, colour.alternates.size());
    EXPECT_EQ(d.otherFormats, 0);
    // Alone, the infrared function is read, and has nothing to offer.
    ASSERT_EQ(ParseConfiguration(a.data(), a.size(), &d), ParseResult::kOk);
    EXPECT_EQ(d.streamingInterface, 1);
    EXPECT_EQ(d.formatCount, 0);
    EXPECT_EQ(WhyNotServed(d, 640, 360, 1024), "no Motion-JPEG format");
}

// A camera's whole configuration as it sends it, written out byte by byte,
// with every field of the two frame descriptors distinct from its
// neighbours: a field read from another offset shows as a wrong value.
TEST(UvcDescriptors, FieldsOfRealFrameDescriptors) {
    // clang-format off
    std::vector<uint8_t> c = {
        0x09, 0x02, 0x00, 0x00, 0x02, 0x01, 0x00, 0x80, 0xFA,  // configuration 1, two interfaces
        0x09, 0x04, 0x00, 0x00, 0x00, 0x0E, 0x01, 0x00, 0x00,  // interface 0: video control
        0x0D, 0x24, 0x01, 0x00, 0x01, 0x0D, 0x00,              // VC header: UVC 1.00, 13 bytes
        0x00, 0x6C, 0xDC, 0x02, 0x01, 0x01,                    // 48 MHz clock, streaming interface 1
        0x09, 0x04, 0x01, 0x00, 0x00, 0x0E, 0x02, 0x00, 0x00,  // interface 1, alternate setting 0: streaming
        0x0E, 0x24, 0x01, 0x01, 0x65, 0x00, 0x82, 0x00,        // VS input header: one format, endpoint 0x82
        0x00, 0x00, 0x00, 0x00, 0x01, 0x00,                    //   terminal, still, trigger, one control byte
        0x0B, 0x24, 0x06, 0x01, 0x02, 0x01, 0x01, 0x00,        // Motion-JPEG format 1, two frames
        0x00, 0x00, 0x00,                                      //   aspect ratio, interlace, copy protection
        // Frame 1: 640 x 360, three discrete intervals, the default the second.
        0x26, 0x24, 0x07, 0x01, 0x00, 0x80, 0x02, 0x68, 0x01,  // index 1, 640 x 360
        0x00, 0x80, 0x70, 0x00,                                // dwMinBitRate 7372800
        0x00, 0x00, 0xA5, 0x0D,                                // dwMaxBitRate 228917248
        0x00, 0x10, 0x07, 0x00,                                // dwMaxVideoFrameBufferSize 462848
        0x80, 0x1A, 0x06, 0x00,                                // dwDefaultFrameInterval 400000
        0x03,                                                  // three intervals
        0x15, 0x16, 0x05, 0x00, 0x80, 0x1A, 0x06, 0x00, 0x2A, 0x2C, 0x0A, 0x00,  // 333333, 400000, 666666
        // Frame 2: 1280 x 720, a continuous range.
        0x26, 0x24, 0x07, 0x02, 0x00, 0x00, 0x05, 0xD0, 0x02,  // index 2, 1280 x 720
        0x00, 0x40, 0x65, 0x01, 0x00, 0x00, 0x4B, 0x2F, 0x00, 0x20, 0x1C, 0x00,  // bit rates, buffer size
        0x2A, 0x2C, 0x0A, 0x00,                                // dwDefaultFrameInterval 666666
        0x00,                                                  // continuous
        0x15, 0x16, 0x05, 0x00, 0x80, 0x96, 0x98, 0x00, 0xA0, 0x86, 0x01, 0x00,  // 333333 to 10000000 by 100000
        0x09, 0x04, 0x01, 0x01, 0x01, 0x0E, 0x02, 0x00, 0x00,  // interface 1, alternate setting 1
        0x07, 0x05, 0x82, 0x05, 0x00, 0x0C, 0x01,              // isochronous IN 0x82, 2 x 1024 bytes
    };
    // clang-format on
    c[2] = static_cast<uint8_t>(c.size());
    c[3] = static_cast<uint8_t>(c.size() >> 8);
    CameraDescription d;
    ASSERT_EQ(ParseConfiguration(c.data(), c.size(), &d), ParseResult::kOk);
    EXPECT_EQ(d.uvcVersion, 0x0100);
    EXPECT_EQ(d.controlInterface, 0);
    EXPECT_EQ(d.streamingInterface, 1);
    EXPECT_EQ(d.headerEndpoint, 0x82);
    ASSERT_EQ(d.formatCount, 1);
    EXPECT_EQ(d.formats[0].index, 1);
    ASSERT_EQ(d.formats[0].frameCount, 2);
    const FrameInfo& a = d.formats[0].frames[0];
    EXPECT_EQ(a.index, 1);
    EXPECT_EQ(a.width, 640);
    EXPECT_EQ(a.height, 360);
    EXPECT_EQ(a.defaultInterval, 400000u);
    EXPECT_FALSE(a.continuous);
    ASSERT_EQ(a.intervalCount, 3);
    EXPECT_EQ(a.intervals[0], 333333u);
    EXPECT_EQ(a.intervals[1], 400000u);
    EXPECT_EQ(a.intervals[2], 666666u);
    const FrameInfo& b = d.formats[0].frames[1];
    EXPECT_EQ(b.index, 2);
    EXPECT_EQ(b.width, 1280);
    EXPECT_EQ(b.height, 720);
    EXPECT_EQ(b.defaultInterval, 666666u);
    EXPECT_TRUE(b.continuous);
    EXPECT_EQ(b.intervals[0], 333333u);
    EXPECT_EQ(b.intervals[1], 10000000u);
    EXPECT_EQ(b.intervals[2], 100000u);
    EXPECT_EQ(NearestInterval(b, 666666), 633333u);  // on the range's steps
    ASSERT_EQ(d.alternateCount, 1);
    EXPECT_EQ(d.alternates[0].alternate, 1);
    EXPECT_EQ(d.alternates[0].wMaxPacketSize, 0x0C00);
    // A frame that names no interval of its own streams at its default.
    c[c.size() - 16 - 38 - 38 + 25] =
        0;  // frame 1's bFrameIntervalType: continuous, but no range given
    ASSERT_EQ(c[c.size() - 16 - 38 - 38], 0x26);
    c[c.size() - 16 - 38 - 38] = 26;  // frame 1 ends after its type byte
    std::vector<uint8_t> cut(c.begin(), c.end() - 16 - 38 - 12);
    cut.insert(cut.end(), c.end() - 16 - 38, c.end());
    cut[2] = static_cast<uint8_t>(cut.size());
    ASSERT_EQ(ParseConfiguration(cut.data(), cut.size(), &d), ParseResult::kOk);
    ASSERT_EQ(d.formats[0].frameCount, 2);
    EXPECT_EQ(d.formats[0].frames[0].intervalCount, 0);
    EXPECT_EQ(NearestInterval(d.formats[0].frames[0], 666666), 400000u);
}

TEST(UvcDescriptors, IntervalsOfAContinuousFrame) {
    FrameInfo f;
    f.continuous = true;
    f.intervalCount = 3;
    f.intervals[0] = 333333;
    f.intervals[1] = 2000000;
    f.intervals[2] = 333333;
    EXPECT_EQ(NearestInterval(f, 666666), 666666u);
    EXPECT_EQ(NearestInterval(f, 100000), 333333u);
    EXPECT_EQ(NearestInterval(f, 9000000), 2000000u);
    FrameInfo none;
    none.defaultInterval = 400000;
    EXPECT_EQ(NearestInterval(none, 666666), 400000u);
}

TEST(UvcDescriptors, DamagedDescriptorsAreRefused) {
    const auto good = Config(EmulatedCameraLayout::Chicony());
    // The offset of the first class-specific video streaming descriptor.
    size_t vsHeader = 0;
    for (size_t at = 0; at < good.size(); at += good[at])
        if (good[at + 1] == 0x24 && good[at + 2] == 0x01 && good[at] != 13) {
            vsHeader = at;
            break;
        }
    ASSERT_NE(vsHeader, 0u);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        ParseResult want;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"cut short of wTotalLength", {good.begin(), good.begin() + 60}, ParseResult::kTruncated});
    auto longer = good;
    longer[vsHeader] = 0xF0;  // runs past the end
    cases.push_back({"a length past the end", longer, ParseResult::kTruncated});
    auto zero = good;
    zero[vsHeader] = 0;
    cases.push_back({"a zero length", zero, ParseResult::kZeroLength});
    auto one = good;
    one[vsHeader] = 1;
    cases.push_back({"a length of one", one, ParseResult::kZeroLength});
    auto noHeader = good;
    noHeader[vsHeader + 2] = 0x7F;  // no longer an input header
    cases.push_back({"no VS input header", noHeader, ParseResult::kNoInputHeader});
    cases.push_back(
        {"not a configuration", {good.begin() + 9, good.end()}, ParseResult::kNotConfiguration});
    cases.push_back({"empty", {}, ParseResult::kNotConfiguration});
    std::vector<uint8_t> keyboard = {9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 1, 3, 1, 1, 0};
    cases.push_back({"no video interface", keyboard, ParseResult::kNotVideo});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly the bytes at hand: whatever the parser reads beyond is a fault.
        std::vector<uint8_t> exact(c.bytes);
        CameraDescription d;
        EXPECT_EQ(ParseConfiguration(exact.data(), exact.size(), &d), c.want);
        EXPECT_STRNE(ParseResultText(c.want), "?");
    }
}

TEST(UvcDescriptors, FrameListWithoutTheSize) {
    EmulatedCameraLayout l = EmulatedCameraLayout::Chicony();
    l.frames = {{1, 1280, 720, {666666}}, {2, 320, 240, {}}};
    auto bytes = Config(l);
    CameraDescription d;
    ASSERT_EQ(ParseConfiguration(bytes.data(), bytes.size(), &d), ParseResult::kOk);
    EXPECT_EQ(WhyNotServed(d, 640, 360, 1024),
              "no 640x360 Motion-JPEG frame (offers 1280x720, 320x240)");
    EXPECT_EQ(WhyNotServed(d, 1280, 720, 512),
              "no isochronous alternate setting with packets of at most 512 bytes (offers 960, "
              "1024, 1536, 2048)");
    l.frames.clear();
    bytes = Config(l);
    ASSERT_EQ(ParseConfiguration(bytes.data(), bytes.size(), &d), ParseResult::kOk);
    EXPECT_EQ(WhyNotServed(d, 640, 360, 1024), "no 640x360 Motion-JPEG frame (offers none)");
}

}  // namespace
