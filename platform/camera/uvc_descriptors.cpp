/*
 * Walks the bytes of a USB configuration descriptor once, from front to back, and collects what a
 * Motion-JPEG stream and the camera's controls need. Class descriptors do not say which interface
 * they belong to, so ParseConfiguration remembers the last interface descriptor and the last
 * format and files what follows under them. The details of a control interface are held in local
 * variables until a streaming interface after it is chosen. ReadFrame and ReadControlUnit decode
 * single descriptors and rely on the caller for a minimum length.
 */
#include "platform/camera/uvc_descriptors.h"

namespace platform::uvc {

namespace {

constexpr uint8_t kConfigurationType = 0x02;
constexpr uint8_t kInterfaceType = 0x04;
constexpr uint8_t kEndpointType = 0x05;
constexpr uint8_t kClassInterfaceType = 0x24;
constexpr uint8_t kVideoClass = 0x0E;
constexpr uint8_t kVideoControl = 0x01;
constexpr uint8_t kVideoStreaming = 0x02;
constexpr uint8_t kVcHeader = 0x01;
constexpr uint8_t kVcInputTerminal = 0x02;
constexpr uint8_t kVcProcessingUnit = 0x05;
constexpr uint16_t kCameraTerminalType = 0x0201;
constexpr uint8_t kVsInputHeader = 0x01;
constexpr uint8_t kVsFormatMjpeg = 0x06;
constexpr uint8_t kVsFrameMjpeg = 0x07;
// Other format descriptors: uncompressed, MPEG-2 TS, DV, frame-based,
// stream-based.
bool IsOtherFormat(uint8_t subtype) {
    return subtype == 0x04 || subtype == 0x0A || subtype == 0x0C || subtype == 0x10 ||
           subtype == 0x12;
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// The top byte is made unsigned before the shift, as a byte of 0x80 or more would not fit a signed
// int when shifted by 24.
uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Needs at least 26 bytes, which the caller checks. Byte 25 gives the number of intervals that
// follow, or 0 for a continuous range.
void ReadFrame(const uint8_t* d, uint8_t len, FrameInfo* f) {
    f->index = d[3];
    f->width = Le16(d + 5);
    f->height = Le16(d + 7);
    f->defaultInterval = Le32(d + 21);
    const uint8_t type = d[25];
    if (type == 0) {
        // A range takes three values of four bytes from offset 26 on, so it ends at byte 38.
        if (len < 38) return;  // no interval given: the frame offers none
        f->continuous = true;
        f->intervalCount = 3;
        for (int i = 0; i < 3; ++i) f->intervals[i] = Le32(d + 26 + 4 * i);
        return;
    }
    int n = type;
    // The count is cut to what the descriptor really holds: with a length of 30 and a count of 3,
    // (30 - 26) / 4 leaves one interval.
    if (26 + 4 * n > len) n = (len - 26) / 4;
    // Further intervals are dropped, as the array has kMaxIntervals places.
    if (n > kMaxIntervals) n = kMaxIntervals;
    f->intervalCount = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i) f->intervals[i] = Le32(d + 26 + 4 * i);
}

// The camera terminal's or processing unit's descriptor: its id and up to
// 32 control bits; false when the bytes are not such a descriptor.
bool ReadControlUnit(const uint8_t* d, uint8_t len, ControlUnit* unit) {
    // Offset of the byte that tells how many bytes of control bits follow. It differs between the
    // two descriptors, and the length tests below make sure that it is there.
    size_t sizeAt = 0;
    if (d[2] == kVcInputTerminal && len >= 15 && Le16(d + 4) == kCameraTerminalType)
        sizeAt = 14;
    else if (d[2] == kVcProcessingUnit && len >= 8)
        sizeAt = 7;
    else
        return false;
    const uint8_t size = d[sizeAt];
    // The control bits must lie inside the descriptor: a processing unit of 8 bytes that announces
    // 2 would need 10 and is turned down, with *unit untouched.
    if (sizeAt + 1 + size > len) return false;
    unit->present = true;
    unit->id = d[3];
    unit->bmControls = 0;
    // The lowest byte comes first: 0A 02 02 gives 0x0002020A, that is bits 1, 3, 9 and 17. Bytes
    // after the fourth are ignored.
    for (uint8_t i = 0; i < size && i < 4; ++i)
        unit->bmControls |= static_cast<uint32_t>(d[sizeAt + 1 + i]) << (8 * i);
    return true;
}

}  // namespace

const char* ParseResultText(ParseResult r) {
    switch (r) {
        case ParseResult::kOk:
            return "descriptors read";
        case ParseResult::kTruncated:
            return "malformed descriptors (a length runs past the end)";
        case ParseResult::kZeroLength:
            return "malformed descriptors (a zero length)";
        case ParseResult::kNotConfiguration:
            return "malformed descriptors (no configuration header)";
        case ParseResult::kNotVideo:
            return "not a video camera";
        case ParseResult::kNoInputHeader:
            return "malformed descriptors (no video streaming header)";
    }
    return "?";
}

// Resets *out first, so nothing of an earlier parse remains. On an error during the walk, *out
// keeps what was read up to then; only kOk stands for a complete description.
ParseResult ParseConfiguration(const uint8_t* data, size_t length, CameraDescription* out) {
    *out = CameraDescription{};
    if (length < 9 || data[0] < 9 || data[1] != kConfigurationType)
        return ParseResult::kNotConfiguration;
    // The descriptor's own total length bounds the walk; bytes after it are ignored, and fewer
    // bytes than it promises are an error.
    size_t total = Le16(data + 2);
    if (total > length) return ParseResult::kTruncated;
    out->configurationValue = data[5];

    // Where the walk stands: the interface whose descriptors follow.
    bool inStreaming = false;  // the chosen video streaming interface
    bool inOtherStreaming = false;
    uint8_t alternate = 0;
    FormatInfo* format = nullptr;  // the Motion-JPEG format whose frames follow
    bool seenControl = false;      // the last video control interface so far
    uint8_t lastControl = 0;
    uint16_t lastVersion = 0;                // and the UVC version its header gives
    ControlUnit lastCamera, lastProcessing;  // and its units
    bool inControl = false;                  // in that interface's descriptors
    // The walk starts at the configuration descriptor itself, which matches none of the cases
    // below and is stepped over by its length.
    size_t at = 0;
    while (at < total) {
        if (total - at < 2) return ParseResult::kTruncated;
        const uint8_t* d = data + at;
        const uint8_t len = d[0], type = d[1];
        // A length of 0 would keep the walk in the same place forever.
        if (len < 2) return ParseResult::kZeroLength;
        if (len > total - at) return ParseResult::kTruncated;
        // Moving on before the descriptor is handled lets every continue below go straight to the
        // next one; d still points to the current one.
        at += len;
        if (type == kInterfaceType) {
            if (len < 9) return ParseResult::kTruncated;
            const uint8_t number = d[2], cls = d[5], sub = d[6];
            alternate = d[3];
            // Each interface descriptor ends the one before, so a frame can't be added to a format
            // of another interface or alternate setting.
            format = nullptr;
            inStreaming = false;
            inOtherStreaming = false;
            inControl = false;
            if (cls != kVideoClass) continue;
            if (sub == kVideoControl) {
                // Another alternate setting of the same control interface keeps the version and
                // units already read; a different interface starts empty.
                if (!seenControl || number != lastControl) {
                    lastVersion = 0;
                    lastCamera = lastProcessing = ControlUnit{};
                }
                lastControl = number;
                seenControl = true;
                inControl = true;
            } else if (sub == kVideoStreaming) {
                // The first streaming interface with a Motion-JPEG format
                // counts (a camera may have an infrared function first),
                // with the control interface of its function.
                if (!out->hasStreaming ||
                    (number != out->streamingInterface && out->formatCount == 0)) {
                    // Everything gathered from a streaming interface passed over, such as its
                    // alternate settings and input header, is thrown away; only the configuration
                    // value is carried over. If interface 1 has only uncompressed formats and
                    // interface 3 follows, the description starts again with 3.
                    const uint8_t configurationValue = out->configurationValue;
                    *out = CameraDescription{};
                    out->configurationValue = configurationValue;
                    out->hasStreaming = true;
                    out->streamingInterface = number;
                    // The control interface seen last before this streaming interface is taken as
                    // the one of its function.
                    out->hasControl = seenControl;
                    out->controlInterface = lastControl;
                    out->uvcVersion = lastVersion;
                    out->cameraTerminal = lastCamera;
                    out->processingUnit = lastProcessing;
                }
                // Further alternate settings of the chosen interface come here with the same
                // number and add to what is there.
                inStreaming = number == out->streamingInterface;
                inOtherStreaming = !inStreaming;
            }
            continue;
        }
        if (inControl && type == kClassInterfaceType && len >= 5 && d[2] == kVcHeader) {
            // The version is stored low byte first: 10 01 reads as 0x0110, UVC 1.1.
            lastVersion = Le16(d + 3);
            continue;
        }
        if (inControl && type == kClassInterfaceType && len >= 4) {
            ControlUnit unit;
            // Other units and terminals are skipped, since ReadControlUnit returns false for them.
            if (ReadControlUnit(d, len, &unit))
                (d[2] == kVcInputTerminal ? lastCamera : lastProcessing) = unit;
            continue;
        }
        if (inOtherStreaming) continue;
        if (type == kEndpointType && inStreaming) {
            if (len < 7) return ParseResult::kTruncated;
            const uint8_t address = d[2], attributes = d[3];
            // Bit 7 of the address marks an IN endpoint and the low two attribute bits are 1 for
            // isochronous: address 0x81 with attributes 0x05 is taken. Alternate setting 0 is left
            // out, as are settings beyond kMaxAlternates.
            if ((address & 0x80) && (attributes & 0x03) == 0x01 && alternate != 0 &&
                out->alternateCount < kMaxAlternates) {
                AlternateInfo& a = out->alternates[out->alternateCount++];
                a.alternate = alternate;
                a.endpoint = address;
                a.wMaxPacketSize = Le16(d + 4);
            }
            continue;
        }
        // Formats and frames are read from alternate setting 0 of the chosen interface only.
        if (type != kClassInterfaceType || !inStreaming || alternate != 0 || len < 3) continue;
        const uint8_t subtype = d[2];
        if (subtype == kVsInputHeader) {
            if (len < 13) return ParseResult::kTruncated;
            out->hasInputHeader = true;
            out->headerEndpoint = d[6];
        } else if (subtype == kVsFormatMjpeg) {
            if (len < 11) return ParseResult::kTruncated;
            // Cleared before the capacity test: when there is no room for another format, its
            // frames are skipped and not added to the one before.
            format = nullptr;
            if (out->formatCount < kMaxFormats) {
                format = &out->formats[out->formatCount++];
                format->index = d[3];
            }
        } else if (IsOtherFormat(subtype)) {
            // The frames after a format of another kind must not be added to the last Motion-JPEG
            // format.
            format = nullptr;
            // The count stops at 255, where a byte would wrap to 0.
            if (out->otherFormats < 255) ++out->otherFormats;
        } else if (subtype == kVsFrameMjpeg && format) {
            // ReadFrame reads up to byte 25 without a test of its own.
            if (len < 26) return ParseResult::kTruncated;
            if (format->frameCount < kMaxFrames)
                ReadFrame(d, len, &format->frames[format->frameCount++]);
        }
    }
    // Without a streaming interface nothing has copied the control interface's details yet, so
    // they are handed over here along with the refusal.
    if (!out->hasStreaming) {
        out->hasControl = seenControl;
        out->controlInterface = lastControl;
        out->uvcVersion = lastVersion;
        out->cameraTerminal = lastCamera;
        out->processingUnit = lastProcessing;
        return ParseResult::kNotVideo;
    }
    if (!out->hasInputHeader) return ParseResult::kNoInputHeader;
    return ParseResult::kOk;
}

}  // namespace platform::uvc
