/*
 * Builds the descriptors of a camera terminal and processing unit, and answers class requests to
 * their controls from a table in memory. The constructor fills the table with ranges, defaults and
 * links from a control to its automatic master. Answer finds the row for a request, checks it,
 * then reads or writes the row's value. Stall leaves a code in errorCode_ for a later read of the
 * interface's own control, and a successful request to a table control clears it. The descriptors'
 * bitmaps and the table are separate lists that must agree.
 */
#include "tests/support/emulated_usb_controls.h"

#include <cerrno>
#include <cstring>

#include "tests/support/emulated_usb_camera.h"

namespace glimpy_test {

namespace {

// UVC request codes and the request error codes used here.
constexpr uint8_t kSetCur = 0x01, kGetCur = 0x81, kGetMin = 0x82, kGetMax = 0x83, kGetRes = 0x84,
                  kGetLen = 0x85, kGetInfo = 0x86, kGetDef = 0x87;
constexpr uint8_t kWrongState = 2, kOutOfRange = 4, kInvalidControl = 6, kInvalidRequest = 7;

// The camera terminal's controls: auto-exposure mode, its priority,
// exposure time; the processing unit's: brightness, contrast, hue,
// saturation, sharpness, gamma, white balance temperature, backlight
// compensation, power line frequency, white balance temperature auto.
constexpr uint8_t kTerminalBits[3] = {0x0E, 0x00, 0x00};
// Bit numbers are not selectors: bit 0 is brightness, selector 0x02 in the table, and bit 8 is
// backlight compensation, selector 0x01.
constexpr uint8_t kProcessingBits[2] = {0x7F, 0x15};

}  // namespace

std::vector<uint8_t> ControlUnitsOf(const EmulatedCameraLayout& l) {
    std::vector<uint8_t> d;
    // A terminal id of 0 drops the processing unit as well, whose source is the terminal.
    if (!l.cameraTerminalId) return d;
    d.insert(d.end(), {18, 0x24, 0x02, l.cameraTerminalId, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3});
    d.insert(d.end(), kTerminalBits, kTerminalBits + 3);
    d.insert(d.end(), {11, 0x24, 0x05, l.processingUnitId, l.cameraTerminalId, 0, 0x40, 2});
    d.insert(d.end(), kProcessingBits, kProcessingBits + 2);
    d.push_back(0);
    return d;
}

EmulatedUvcControls::EmulatedUvcControls(const EmulatedCameraLayout& l)
    : terminalId_(l.cameraTerminalId), processingId_(l.processingUnitId) {
    // Exposure time and white balance temperature start taken over: the mode is 8 where the mask
    // frees only 1 and 4, and automatic white balance is 1 where it frees only 0.
    controls_ = {
        // Auto-exposure: manual (1) and aperture priority (8), the latter on.
        {true, 0x02, 1, 0, 0, 0x09, 0x08, 0x08, 0, 0},
        {true, 0x03, 1, 0, 1, 1, 0, 0, 0, 0},
        {true, 0x04, 4, 1, 10000, 1, 156, 156, 0x02, (1u << 1) | (1u << 4)},
        {false, 0x02, 2, -64, 64, 1, 0, 0, 0, 0},
        {false, 0x03, 2, 0, 95, 1, 32, 32, 0, 0},
        {false, 0x06, 2, -2000, 2000, 1, 0, 0, 0, 0},
        {false, 0x07, 2, 0, 100, 1, 64, 64, 0, 0},
        {false, 0x08, 2, 0, 7, 1, 2, 2, 0, 0},
        {false, 0x09, 2, 100, 300, 1, 100, 100, 0, 0},
        {false, 0x0A, 2, 2800, 6500, 10, 4600, 4600, 0x0B, 1u << 0},
        {false, 0x01, 2, 0, 2, 1, 1, 1, 0, 0},
        {false, 0x05, 1, 0, 2, 1, 1, 1, 0, 0},
        {false, 0x0B, 1, 0, 1, 1, 1, 1, 0, 0},
    };
}

EmulatedUvcControls::Control* EmulatedUvcControls::Find(bool terminal, uint8_t selector) {
    for (Control& c : controls_)
        if (c.terminal == terminal && c.selector == selector) return &c;
    return nullptr;
}

bool EmulatedUvcControls::TakenOver(const Control& c) {
    if (!c.masterSelector) return false;
    const Control* m = Find(c.terminal, c.masterSelector);
    // The range test keeps the shift defined; a master value outside 0 to 31 counts as automatic.
    return m && !(m->value >= 0 && m->value < 32 && (c.masterManual & (1u << m->value)));
}

int32_t EmulatedUvcControls::Value(bool terminal, uint8_t selector) const {
    for (const Control& c : controls_)
        if (c.terminal == terminal && c.selector == selector) return c.value;
    return -1;
}

int EmulatedUvcControls::Stall(uint8_t code) {
    errorCode_ = code;
    return -EPIPE;
}

int EmulatedUvcControls::Answer(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                uint8_t* data, uint16_t length, int* actual) {
    *actual = 0;
    const uint8_t unit = static_cast<uint8_t>(index >> 8),
                  selector = static_cast<uint8_t>(value >> 8);
    // The interface's own control: why the last request failed.
    if (unit == 0) {
        if (selector != 0x02 || type != 0xA1 || length != 1) return Stall(kInvalidControl);
        if (request == kGetInfo) {
            data[0] = 0x01;
        } else if (request == kGetCur) {
            // Reading the code does not clear it, so it can be read again.
            data[0] = errorCode_;
        } else {
            return Stall(kInvalidRequest);
        }
        *actual = 1;
        return 0;
    }
    if (!terminalId_ || (unit != terminalId_ && unit != processingId_)) return -EPIPE;
    Control* c = Find(unit == terminalId_, selector);
    if (!c) return Stall(kInvalidControl);
    // Handled before the size check below, because this answer is two bytes whatever the control's
    // size.
    if (request == kGetLen) {
        if (length != 2) return Stall(kInvalidRequest);
        data[0] = c->size;
        data[1] = 0;
        *actual = 2;
        errorCode_ = 0;
        return 0;
    }
    if (length != (request == kGetInfo ? 1 : c->size)) return Stall(kInvalidRequest);
    int32_t v = 0;
    if (type == 0x21 && request == kSetCur) {
        // Counts refused values too, but not requests of the wrong length.
        ++sets_;
        for (int i = 0; i < c->size; ++i) v |= int32_t(uint32_t(data[i]) << (8 * i));
        // Two-byte controls with a negative minimum need sign extension: brightness -64 arrives as
        // C0 FF, read as 65472 until the cast.
        if (c->size == 2 && c->minimum < 0) v = int16_t(v);
        // The exposure mode is a single bit of those GET_RES gives.
        const bool mode = c->terminal && c->selector == 0x02;
        // With resolution 0x09, modes 1 and 8 pass; 9 has two bits, 2 is not offered and 0 matches
        // nothing.
        if (mode ? (v & (v - 1)) != 0 || !(v & c->resolution) : v < c->minimum || v > c->maximum)
            return Stall(kOutOfRange);
        // Checked after the range, so a bad value for a taken-over control reports out of range.
        if (TakenOver(*c)) return Stall(kWrongState);
        c->value = v;
        *actual = c->size;
        errorCode_ = 0;
        return 0;
    }
    if (type != 0xA1) return Stall(kInvalidRequest);
    switch (request) {
        case kGetInfo:
            // Get and set; "disabled due to automatic mode" while taken over.
            data[0] = static_cast<uint8_t>(0x03 | (TakenOver(*c) ? 0x04 : 0));
            *actual = 1;
            errorCode_ = 0;
            return 0;
        case kGetCur:
            v = c->value;
            break;
        case kGetMin:
            v = c->minimum;
            break;
        case kGetMax:
            v = c->maximum;
            break;
        case kGetRes:
            v = c->resolution;
            break;
        case kGetDef:
            v = c->defaultValue;
            break;
        default:
            return Stall(kInvalidRequest);
    }
    // Little-endian; the length check above ensures the caller asked for exactly this many bytes.
    for (int i = 0; i < c->size; ++i) data[i] = static_cast<uint8_t>(uint32_t(v) >> (8 * i));
    *actual = c->size;
    errorCode_ = 0;
    return 0;
}

}  // namespace glimpy_test
