/*
 * Keeps three picture settings as atomics indexed by control id and applies them to a picture in
 * place. Reading and writing the controls share the range 0 to 255. Adjust takes the values last
 * stored, without a lock.
 */
#include "platform/camera/sim_controls.h"

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

constexpr const char* kNames[3] = {"brightness", "contrast", "saturation"};
constexpr int32_t kDefault = 128;  // of each: the picture unchanged

uint8_t Clamped(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

}  // namespace

APIRET SimControls::ReadControls(ControlTable* table) {
    table->count = 3;
    for (int i = 0; i < 3; ++i) {
        ControlInfo& c = table->controls[i];
        c = ControlInfo{};
        c.id = static_cast<uint32_t>(i);
        std::snprintf(c.name, sizeof c.name, "%s", kNames[i]);
        c.minimum = 0;
        c.maximum = 255;
        c.defaultValue = kDefault;
        c.value = values_[i].load();
    }
    return NO_ERROR;
}

APIRET SimControls::WriteControl(const ControlInfo& control, int32_t value, std::string* why) {
    // Checked before the id serves as an index; a refused write leaves the old value standing.
    if (control.id >= 3 || value < 0 || value > 255) {
        *why = kControlOutOfRange;
        return ERROR_INVALID_PARAMETER;
    }
    values_[control.id] = value;
    return NO_ERROR;
}

// Saturation scales each pel's distance from its grey, contrast the
// distance from mid-grey, brightness adds; each in 128ths.
void SimControls::Adjust(uint8_t* rgb, int width, int height) const {
    // Each value is loaded once, so a write midway through cannot split the picture.
    const int brightness = values_[0].load() - kDefault;
    const int contrast = values_[1].load(), saturation = values_[2].load();
    if (brightness == 0 && contrast == kDefault && saturation == kDefault) return;
    uint8_t* end = rgb + size_t(width) * height * 3;
    for (uint8_t* p = rgb; p < end; p += 3) {
        // The weights add up to 256, so the shift by 8 keeps grey within 0 to 255.
        const int grey = (77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8;
        for (int k = 0; k < 3; ++k) {
            const int saturated = grey + (p[k] - grey) * saturation / kDefault;
            // Only the final result is clamped. With grey 100, a value of 200, saturation 192 and
            // contrast 64, saturated is 250 and the result 122 * 64 / 128 + 128 = 189.
            p[k] = Clamped((saturated - 128) * contrast / kDefault + 128 + brightness);
        }
    }
}

}  // namespace platform
