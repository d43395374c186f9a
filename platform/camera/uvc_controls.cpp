/*
 * Reads and sets a camera's controls by class requests, driven by one constant table of rows.
 * ReadControls walks the rows, keeps those the unit's descriptor bits announce and the camera
 * answers for, and hands out each row's index as the control's id. WriteControl takes that id back
 * to its row, encodes the value and sends it. In between, values change from the kernel driver's
 * numbering to the camera's bytes and back. After a stalled set, Refusal asks the camera for the
 * reason, so that query has to follow the failed request directly.
 */
#include "platform/camera/uvc_controls.h"

#include <libusb.h>

#include <cstdio>
#include <cstring>

#include "platform/control_settings.h"

namespace platform::uvc {

namespace {

// Decides whose bmControls a row's bit is tested in and whose id goes into the request.
enum class Unit : uint8_t { kTerminal, kProcessing };

// The two numberings differ for the exposure modes only: kernel value 3 is wire bit 0x08. For the
// power line frequency they are the same.
struct MenuEntry {
    int32_t value;  // as the kernel's driver numbers it
    uint8_t wire;   // as the camera does (auto-exposure: a bit of GET_RES)
    const char* name;
};

// A control of the camera terminal or processing unit: its bit in
// bmControls, selector and size, and what the kernel's driver makes of it.
struct Row {
    const char* name;
    Unit unit;
    uint8_t bit, selector, size;
    bool isSigned;
    ControlType type;
    const MenuEntry* menu;  // for a menu
    uint8_t menuCount;
    // The automatic control that makes this one inactive while it is on:
    // its row, and its values that mean "not automatic" (a mask of 1 << value).
    int master;
    // Used only when master names a row. Exposure time has bits 1 and 2 set, so it stays active in
    // manual and shutter priority mode and is inactive in modes 0 and 3.
    uint32_t manualValues;
};

constexpr MenuEntry kPowerLine[] = {
    {0, 0, "Disabled"}, {1, 1, "50 Hz"}, {2, 2, "60 Hz"}, {3, 3, "Auto"}};
// The auto-exposure mode is a bitmap on the wire; GET_RES gives the modes
// the camera has.
constexpr MenuEntry kExposureModes[] = {{0, 0x02, "Auto Mode"},
                                        {1, 0x01, "Manual Mode"},
                                        {2, 0x04, "Shutter Priority Mode"},
                                        {3, 0x08, "Aperture Priority Mode"}};

constexpr int kNoMaster = -1;
// Rows that others name as their master: their indexes below.
constexpr int kHueAuto = 10, kWhiteBalanceAuto = 11, kAutoExposure = 12, kFocusAuto = 17;

// A row's index is the id callers get in ControlInfo and pass back to WriteControl, and the master
// constants above are indexes too. Moving or inserting a row means adjusting those constants.
constexpr Row kRows[] = {
    {"brightness", Unit::kProcessing, 0, 0x02, 2, true, ControlType::kInteger, nullptr, 0,
     kNoMaster, 0},
    {"contrast", Unit::kProcessing, 1, 0x03, 2, false, ControlType::kInteger, nullptr, 0, kNoMaster,
     0},
    {"hue", Unit::kProcessing, 2, 0x06, 2, true, ControlType::kInteger, nullptr, 0, kHueAuto,
     1u << 0},
    {"saturation", Unit::kProcessing, 3, 0x07, 2, false, ControlType::kInteger, nullptr, 0,
     kNoMaster, 0},
    {"sharpness", Unit::kProcessing, 4, 0x08, 2, false, ControlType::kInteger, nullptr, 0,
     kNoMaster, 0},
    {"gamma", Unit::kProcessing, 5, 0x09, 2, false, ControlType::kInteger, nullptr, 0, kNoMaster,
     0},
    {"white_balance_temperature", Unit::kProcessing, 6, 0x0A, 2, false, ControlType::kInteger,
     nullptr, 0, kWhiteBalanceAuto, 1u << 0},
    {"backlight_compensation", Unit::kProcessing, 8, 0x01, 2, false, ControlType::kInteger, nullptr,
     0, kNoMaster, 0},
    {"gain", Unit::kProcessing, 9, 0x04, 2, false, ControlType::kInteger, nullptr, 0, kNoMaster, 0},
    {"power_line_frequency", Unit::kProcessing, 10, 0x05, 1, false, ControlType::kMenu, kPowerLine,
     4, kNoMaster, 0},
    {"hue_automatic", Unit::kProcessing, 11, 0x10, 1, false, ControlType::kBoolean, nullptr, 0,
     kNoMaster, 0},
    {"white_balance_automatic", Unit::kProcessing, 12, 0x0B, 1, false, ControlType::kBoolean,
     nullptr, 0, kNoMaster, 0},
    {"auto_exposure", Unit::kTerminal, 1, 0x02, 1, false, ControlType::kMenu, kExposureModes, 4,
     kNoMaster, 0},
    {"exposure_dynamic_framerate", Unit::kTerminal, 2, 0x03, 1, false, ControlType::kBoolean,
     nullptr, 0, kNoMaster, 0},
    {"exposure_time_absolute", Unit::kTerminal, 3, 0x04, 4, false, ControlType::kInteger, nullptr,
     0, kAutoExposure, (1u << 1) | (1u << 2)},
    {"focus_absolute", Unit::kTerminal, 5, 0x06, 2, false, ControlType::kInteger, nullptr, 0,
     kFocusAuto, 1u << 0},
    {"iris_absolute", Unit::kTerminal, 7, 0x09, 2, false, ControlType::kInteger, nullptr, 0,
     kNoMaster, 0},
    {"focus_automatic_continuous", Unit::kTerminal, 17, 0x08, 1, false, ControlType::kBoolean,
     nullptr, 0, kNoMaster, 0},
    {"zoom_absolute", Unit::kTerminal, 9, 0x0B, 2, false, ControlType::kInteger, nullptr, 0,
     kNoMaster, 0},
    {"privacy", Unit::kTerminal, 18, 0x11, 1, false, ControlType::kBoolean, nullptr, 0, kNoMaster,
     0},
};
constexpr int kRowCount = sizeof kRows / sizeof kRows[0];
// Stops the build when a row was inserted or moved and the selectors at the master indexes no
// longer match.
static_assert(kRows[kHueAuto].selector == 0x10 && kRows[kWhiteBalanceAuto].selector == 0x0B &&
                  kRows[kAutoExposure].selector == 0x02 && kRows[kFocusAuto].selector == 0x08,
              "a master's index names its row");

// GET_INFO's bits.
constexpr uint8_t kInfoGet = 0x01, kInfoSet = 0x02, kInfoAutomatic = 0x04;

// Puts the little-endian bytes together and extends the sign by hand for signed controls shorter
// than four bytes. For brightness, the bytes F6 FF give 0xFFF6; bit 15 is set, so the upper half
// is filled with ones and the result is -10.
int32_t Decode(const Row& r, const uint8_t* d) {
    uint32_t v = 0;
    for (int i = 0; i < r.size; ++i) v |= static_cast<uint32_t>(d[i]) << (8 * i);
    // The size test comes first because shifting a 32-bit value by 32 would be undefined.
    if (r.isSigned && r.size < 4 && (v & (1u << (8 * r.size - 1)))) v |= ~0u << (8 * r.size);
    return static_cast<int32_t>(v);
}

// Writes only the row's size in bytes, lowest first; higher bytes of the value are dropped. A
// value of -10 in two bytes becomes F6 FF.
void Encode(const Row& r, int32_t value, uint8_t* d) {
    for (int i = 0; i < r.size; ++i) d[i] = static_cast<uint8_t>(uint32_t(value) >> (8 * i));
}

// A menu value from the wire (the exposure mode's bit) and back.
int32_t MenuValueOf(const Row& r, int32_t wire) {
    for (int i = 0; i < r.menuCount; ++i)
        if (r.menu[i].wire == wire) return r.menu[i].value;
    // A wire value that is not in the menu passes through unchanged, as does every value of a row
    // without a menu.
    return wire;
}
int32_t WireOf(const Row& r, int32_t value) {
    for (int i = 0; i < r.menuCount; ++i)
        if (r.menu[i].value == value) return r.menu[i].wire;
    return value;
}

}  // namespace

// Codes without a case of their own, among them the 0xFF that Refusal uses when no code could be
// read, get the general text at the end.
const char* RequestErrorText(uint8_t code) {
    switch (code) {
        case 1:
            return kControlBusy;
        case 2:
            return kControlInactive;
        case 3:
            return "the camera lacks the power for it now";
        case 4:
            return kControlOutOfRange;
        case 5:
        case 6:
        case 7:
            return "not a control the camera takes";
        case 8:
            return kControlBadValue;
        default:
            return "the camera stalls it";
    }
}

// Keeps its own copies of the two units, so the description need not outlive this object.
UvcControls::UvcControls(const CameraDescription& d, uint8_t controlInterface, ClassRequest request)
    : terminal_(d.cameraTerminal),
      processing_(d.processingUnit),
      interface_(controlInterface),
      request_(std::move(request)) {}

// Sends one GET request for a row and returns LIBUSB_SUCCESS or a negative error. data must have
// room for four bytes, as they are cleared first whatever the control's size.
int UvcControls::Get(uint8_t request, int row, uint8_t* data) {
    const Row& r = kRows[row];
    const ControlUnit& unit = r.unit == Unit::kTerminal ? terminal_ : processing_;
    // GET_INFO answers with one byte of flags, however long the control's value is.
    const uint8_t size = request == kGetInfo ? 1 : r.size;
    std::memset(data, 0, 4);
    // The selector goes into the high byte of wValue, the unit's id into the high byte of wIndex
    // and the interface number into the low one: brightness of unit 3 on interface 0 has wValue
    // 0x0200 and wIndex 0x0300.
    const int got = request_(0xA1, request, static_cast<uint16_t>(r.selector << 8),
                             static_cast<uint16_t>(unit.id << 8 | interface_), data, size);
    // A short answer counts as an I/O error, so callers never decode a partly filled value.
    return got < 0 ? got : got == size ? LIBUSB_SUCCESS : LIBUSB_ERROR_IO;
}

// Fills the table in two passes: the first asks the camera about each announced control, the
// second marks those whose automatic control is on. The second needs the finished table, since a
// master's row may come after the row that depends on it, as with hue and focus.
APIRET UvcControls::ReadControls(ControlTable* table) {
    table->count = 0;
    // Runs parallel to table->controls: the row each entry came from.
    int rowOf[kMaxControls] = {};
    for (int k = 0; k < kRowCount && table->count < kMaxControls; ++k) {
        const Row& r = kRows[k];
        const ControlUnit& unit = r.unit == Unit::kTerminal ? terminal_ : processing_;
        if (!unit.present || !(unit.bmControls & (1u << r.bit))) continue;
        uint8_t d[4];
        // A camera without GET_INFO is taken to get and set the control.
        int e = Get(kGetInfo, k, d);
        // A lost camera ends the reading; the table then holds just the controls completed so far.
        if (e == LIBUSB_ERROR_NO_DEVICE) return ERROR_NOT_READY;
        const uint8_t info = e == LIBUSB_SUCCESS ? d[0] : kInfoGet | kInfoSet;
        if (!(info & kInfoGet)) continue;
        ControlInfo& c = table->controls[table->count];
        // The entry is counted only at the end of the loop body. A continue before that leaves the
        // slot to the next row, so it has to be reset here.
        c = ControlInfo{};
        c.id = static_cast<uint32_t>(k);
        std::snprintf(c.name, sizeof c.name, "%s", r.name);
        c.type = r.type;
        c.readOnly = !(info & kInfoSet);
        // An info byte of 0x07, for example, gives a control that can be read and set but is
        // inactive for now.
        c.inactive = info & kInfoAutomatic;
        if (Get(kGetCur, k, d) != LIBUSB_SUCCESS) continue;
        c.value = Decode(r, d);
        // Without GET_DEF the current value serves as the default.
        c.defaultValue = Get(kGetDef, k, d) == LIBUSB_SUCCESS ? Decode(r, d) : c.value;
        if (r.type == ControlType::kBoolean) {
            c.minimum = 0;
            c.maximum = 1;
        } else if (r.menu == kExposureModes) {
            // The modes the camera has are the bits of GET_RES.
            const uint8_t modes = Get(kGetRes, k, d) == LIBUSB_SUCCESS ? d[0] : 0x0F;
            // Both values are still mode bits here: a current value of 0x08 becomes menu value 3.
            c.value = MenuValueOf(r, c.value);
            c.defaultValue = MenuValueOf(r, c.defaultValue);
            c.minimum = 0;
            c.maximum = 3;
            for (int i = 0; i < r.menuCount; ++i)
                if (modes & r.menu[i].wire) c.menu[c.menuCount++] = {r.menu[i].value, ""};
        } else {
            if (Get(kGetMin, k, d) != LIBUSB_SUCCESS) {
                // An integer control without limits is left out of the table; a menu falls back to
                // fixed limits instead.
                if (r.type == ControlType::kInteger) continue;  // no range
                d[0] = 0;
            }
            c.minimum = Decode(r, d);
            if (Get(kGetMax, k, d) != LIBUSB_SUCCESS) {
                if (r.type == ControlType::kInteger) continue;
                d[0] = 2;  // a power line frequency without a range: the three of UVC 1.1
            }
            c.maximum = Decode(r, d);
            // Without a positive GET_RES the step keeps the value ControlInfo starts with.
            if (r.type == ControlType::kInteger && Get(kGetRes, k, d) == LIBUSB_SUCCESS &&
                Decode(r, d) > 0)
                c.step = Decode(r, d);
            if (r.type == ControlType::kMenu)
                for (int i = 0; i < r.menuCount; ++i)
                    if (r.menu[i].value >= c.minimum && r.menu[i].value <= c.maximum)
                        c.menu[c.menuCount++] = {r.menu[i].value, ""};
        }
        // The entries were added with empty names; the text is looked up by value, as the camera
        // may have only some of the row's menu.
        for (int i = 0; i < c.menuCount; ++i)
            for (int m = 0; m < r.menuCount; ++m)
                if (r.menu[m].value == c.menu[i].value)
                    std::snprintf(c.menu[i].name, sizeof c.menu[i].name, "%s", r.menu[m].name);
        rowOf[table->count++] = k;
    }
    // Inactive while the automatic control above it is on.
    for (int i = 0; i < table->count; ++i) {
        const Row& r = kRows[rowOf[i]];
        // A control whose master is missing from the table keeps the state GET_INFO gave it.
        if (r.master == kNoMaster) continue;
        for (int m = 0; m < table->count; ++m) {
            // The value is checked to be 0 to 31 before it is used as a shift count; anything
            // outside counts as automatic. Focus has mask 1, so a focus_automatic_continuous of 0
            // leaves it active and 1 makes it inactive.
            const int32_t v = table->controls[m].value;
            if (rowOf[m] == r.master && !(v >= 0 && v < 32 && (r.manualValues & (1u << v))))
                table->controls[i].inactive = true;
        }
    }
    return NO_ERROR;
}

// Only a stall (LIBUSB_ERROR_PIPE) is a refusal by the camera itself, so only then is it asked for
// a code; other errors are explained from the libusb error alone.
std::string UvcControls::Refusal(int error) {
    if (error == LIBUSB_ERROR_NO_DEVICE) return kControlGone;
    if (error == LIBUSB_ERROR_TIMEOUT) return "the camera does not answer";
    if (error != LIBUSB_ERROR_PIPE) return libusb_error_name(error);
    uint8_t code = 0xFF;
    // wIndex holds just the interface number, with unit id 0, because this control belongs to the
    // interface and not to a unit.
    const int got = request_(0xA1, kGetCur, static_cast<uint16_t>(kRequestErrorCodeControl << 8),
                             interface_, &code, 1);
    return RequestErrorText(got == 1 ? code : 0xFF);
}

// Sends SET_CUR for a control from ReadControls and fills *why only on failure. The value is not
// compared with the control's limits here.
APIRET UvcControls::WriteControl(const ControlInfo& control, int32_t value, std::string* why) {
    if (control.id >= static_cast<uint32_t>(kRowCount)) {
        *why = "not a control of this camera";
        return ERROR_INVALID_PARAMETER;
    }
    const Row& r = kRows[control.id];
    const ControlUnit& unit = r.unit == Unit::kTerminal ? terminal_ : processing_;
    uint8_t d[4] = {};
    // Menu values go back to the camera's numbering first: exposure mode 3 is sent as 0x08. Other
    // types are encoded as they are.
    Encode(r, r.type == ControlType::kMenu ? WireOf(r, value) : value, d);
    const int got = request_(0x21, kSetCur, static_cast<uint16_t>(r.selector << 8),
                             static_cast<uint16_t>(unit.id << 8 | interface_), d, r.size);
    if (got == r.size) return NO_ERROR;
    // A transfer that was too short has no libusb error of its own and is reported as an I/O
    // error.
    const int error = got < 0 ? got : LIBUSB_ERROR_IO;
    *why = Refusal(error);
    switch (error) {
        case LIBUSB_ERROR_NO_DEVICE:
            return ERROR_NOT_READY;
        case LIBUSB_ERROR_TIMEOUT:
            return ERROR_TIMEOUT;
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace platform::uvc
