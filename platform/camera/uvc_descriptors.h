// Reads the parts of a USB configuration descriptor that a UVC camera's
// Motion-JPEG stream needs: the video streaming interface, its Motion-JPEG
// formats and frames with their intervals, and the alternate settings with
// their isochronous IN endpoints. Every length is checked against the bytes
// at hand; nothing is read past the end.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform::uvc {

inline constexpr int kMaxIntervals = 16;
inline constexpr int kMaxFrames = 32;
inline constexpr int kMaxFormats = 8;
inline constexpr int kMaxAlternates = 16;

struct FrameInfo {
    uint8_t index = 0;
    uint16_t width = 0, height = 0;
    uint32_t defaultInterval = 0;
    bool continuous = false;  // min, max and step in intervals[0..2]
    uint8_t intervalCount = 0;
    uint32_t intervals[kMaxIntervals] = {};
};

struct FormatInfo {
    uint8_t index = 0;
    uint8_t frameCount = 0;
    FrameInfo frames[kMaxFrames];
};

struct AlternateInfo {
    uint8_t alternate = 0;
    uint8_t endpoint = 0;
    uint16_t wMaxPacketSize = 0;
};

// The length of the probe and commit structure a camera of that UVC version
// takes: 26 bytes in 1.0, 34 in 1.1, 48 from 1.5 on.
constexpr uint16_t ProbeLength(uint16_t uvcVersion) {
    return uvcVersion >= 0x0150 ? 48 : uvcVersion >= 0x0110 ? 34 : 26;
}

// Bytes one microframe carries at a wMaxPacketSize word (USB 2.0 encoding).
constexpr uint32_t PacketBytes(uint16_t wMaxPacketSize) {
    return (wMaxPacketSize & 0x7FFu) * (1u + ((wMaxPacketSize >> 11) & 3u));
}

// A unit of the video control interface whose controls the class requests
// reach: the camera terminal or the processing unit, with the control bits
// of its descriptor.
struct ControlUnit {
    bool present = false;
    uint8_t id = 0;
    uint32_t bmControls = 0;  // the first 32 bits
};

struct CameraDescription {
    uint8_t configurationValue = 0;
    bool hasControl = false;
    uint8_t controlInterface = 0;
    uint16_t uvcVersion = 0;  // bcdUVC of the control interface's header (0x0100: 1.0)
    ControlUnit cameraTerminal, processingUnit;  // of that control interface
    bool hasStreaming = false;                   // a video streaming interface was found
    uint8_t streamingInterface = 0;
    bool hasInputHeader = false;
    uint8_t headerEndpoint = 0;  // the input header's bEndpointAddress
    uint8_t formatCount = 0;     // Motion-JPEG formats only
    FormatInfo formats[kMaxFormats];
    uint8_t otherFormats = 0;    // formats of other kinds, counted only
    uint8_t alternateCount = 0;  // alternate settings with an isochronous IN endpoint
    AlternateInfo alternates[kMaxAlternates];
};

enum class ParseResult {
    kOk,
    kTruncated,         // a descriptor runs past the end of the bytes
    kZeroLength,        // a descriptor length below 2
    kNotConfiguration,  // the bytes do not start with a configuration descriptor
    kNotVideo,          // no video streaming interface
    kNoInputHeader,     // a video streaming interface without its VS input header
};

// The text of a result for a refusal line.
const char* ParseResultText(ParseResult r);

// Parses a whole configuration descriptor (as wTotalLength gives it, or
// fewer bytes) into *out. The first video streaming interface with a
// Motion-JPEG format counts (the first one when none has), with the video
// control interface before it.
ParseResult ParseConfiguration(const uint8_t* data, size_t length, CameraDescription* out);

}  // namespace platform::uvc
