/*
 * Answers V4L2 control and input requests, keeping the controls in a table and writing results
 * into the caller's own structures. In Answer, a query or menu request is finished inside the
 * switch, while get, try and set share the code after it: one pass checks the listed controls, a
 * second reads or stores them. Answer and AnswerInput return whether they know the request and put
 * its outcome in *error, so a refused request still returns true. Whether a control is inactive is
 * worked out from its master's stored value at each check, so it changes as soon as the master is
 * set.
 */
#include "tests/support/emulated_v4l2_controls.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace glimpy_test {

namespace {

const char* const kPowerLine[] = {"Disabled", "50 Hz", "60 Hz"};
// Indexed by the menu value itself, so entries the camera lacks keep their place here and are
// hidden by the control's menuMask.
const char* const kExposure[] = {"Auto Mode", "Manual Mode", "Shutter Priority Mode",
                                 "Aperture Priority Mode"};

}  // namespace

EmulatedV4l2Controls::EmulatedV4l2Controls() {
    const uint32_t kInt = V4L2_CTRL_TYPE_INTEGER, kBool = V4L2_CTRL_TYPE_BOOLEAN,
                   kMenu = V4L2_CTRL_TYPE_MENU, kClass = V4L2_CTRL_TYPE_CTRL_CLASS;
    // Rows follow the field order of Control. A menuMask has one bit per entry: 0x7 offers entries
    // 0, 1 and 2, while 0xA offers only 1 and 3. Both masters start in an automatic mode, so the
    // two controls that depend on them start inactive.
    controls_ = {
        {V4L2_CID_USER_CLASS, kClass, "User Controls", 0, 0, 0, 0, 0, 0, 0, 0},
        {V4L2_CID_BRIGHTNESS, kInt, "Brightness", -64, 64, 1, 0, 0, 0, 0, 0},
        {V4L2_CID_CONTRAST, kInt, "Contrast", 0, 95, 1, 32, 32, 0, 0, 0},
        {V4L2_CID_SATURATION, kInt, "Saturation", 0, 100, 1, 64, 64, 0, 0, 0},
        {V4L2_CID_HUE, kInt, "Hue", -2000, 2000, 1, 0, 0, 0, 0, 0},
        {V4L2_CID_AUTO_WHITE_BALANCE, kBool, "White Balance, Automatic", 0, 1, 1, 1, 1, 0, 0, 0},
        {V4L2_CID_GAMMA, kInt, "Gamma", 100, 300, 1, 100, 100, 0, 0, 0},
        {V4L2_CID_POWER_LINE_FREQUENCY, kMenu, "Power Line Frequency", 0, 2, 1, 1, 1, 0x7, 0, 0},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, kInt, "White Balance Temperature", 2800, 6500, 10,
         4600, 4600, 0, V4L2_CID_AUTO_WHITE_BALANCE, 0},
        {V4L2_CID_SHARPNESS, kInt, "Sharpness", 0, 7, 1, 2, 2, 0, 0, 0},
        {V4L2_CID_BACKLIGHT_COMPENSATION, kInt, "Backlight Compensation", 0, 2, 1, 1, 1, 0, 0, 0},
        {V4L2_CID_CAMERA_CLASS, kClass, "Camera Controls", 0, 0, 0, 0, 0, 0, 0, 0},
        {V4L2_CID_EXPOSURE_AUTO, kMenu, "Auto Exposure", 0, 3, 1, 3, 3, 0xA, 0, 0},
        {V4L2_CID_EXPOSURE_ABSOLUTE, kInt, "Exposure Time, Absolute", 1, 10000, 1, 156, 156, 0,
         V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
        {V4L2_CID_EXPOSURE_AUTO_PRIORITY, kBool, "Exposure, Dynamic Framerate", 0, 1, 1, 0, 0, 0, 0,
         0},
    };
    // The query for the next control takes the first one with a greater id, which is the right one
    // only while the table is in ascending order.
    std::sort(controls_.begin(), controls_.end(),
              [](const Control& a, const Control& b) { return a.id < b.id; });
}

EmulatedV4l2Controls::Control* EmulatedV4l2Controls::Find(uint32_t id) {
    for (Control& c : controls_)
        if (c.id == id) return &c;
    return nullptr;
}

bool EmulatedV4l2Controls::Inactive(const Control& c) const {
    if (!c.master) return false;
    for (const Control& m : controls_)
        if (m.id == c.master) return m.value != c.masterManual;
    return false;
}

bool EmulatedV4l2Controls::AnswerInput(unsigned long request, void* arg, int* error) {
    *error = 0;
    switch (request) {
        case VIDIOC_G_INPUT:
            *static_cast<int*>(arg) = 0;
            return true;
        case VIDIOC_S_INPUT:
            if (*static_cast<int*>(arg) != 0) *error = EINVAL;
            return true;
        case VIDIOC_ENUMINPUT: {
            auto* input = static_cast<v4l2_input*>(arg);
            if (input->index != 0) {
                *error = EINVAL;
                return true;
            }
            *input = v4l2_input{};
            std::snprintf(reinterpret_cast<char*>(input->name), sizeof input->name, "Camera 1");
            input->type = V4L2_INPUT_TYPE_CAMERA;
            return true;
        }
        default:
            return false;
    }
}

int32_t EmulatedV4l2Controls::Value(uint32_t id) const {
    for (const Control& c : controls_)
        if (c.id == id) return c.value;
    return -1;
}

bool EmulatedV4l2Controls::Answer(unsigned long request, void* arg, int* error) {
    *error = 0;
    switch (request) {
        case VIDIOC_QUERY_EXT_CTRL: {
            auto* q = static_cast<v4l2_query_ext_ctrl*>(arg);
            const bool next = q->id & V4L2_CTRL_FLAG_NEXT_CTRL;
            // The flags are high bits of the id and would spoil the comparison. A caller
            // enumerates by starting from id 0 with the next flag and passing back each id it
            // gets, until EINVAL after the last; without that flag the id must match exactly.
            const uint32_t id = q->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
            const Control* c = nullptr;
            for (const Control& k : controls_)
                if (next ? k.id > id : k.id == id) {
                    c = &k;
                    break;
                }
            if (!c) {
                *error = EINVAL;
                return true;
            }
            *q = v4l2_query_ext_ctrl{};
            q->id = c->id;
            q->type = c->type;
            std::snprintf(q->name, sizeof q->name, "%s", c->name);
            q->minimum = c->minimum;
            q->maximum = c->maximum;
            q->step = static_cast<uint64_t>(c->step);
            q->default_value = c->defaultValue;
            q->elems = 1;
            q->elem_size = 4;
            if (c->type == V4L2_CTRL_TYPE_CTRL_CLASS)
                q->flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
            if (Inactive(*c)) q->flags |= V4L2_CTRL_FLAG_INACTIVE;
            return true;
        }
        case VIDIOC_QUERYMENU: {
            auto* m = static_cast<v4l2_querymenu*>(arg);
            const Control* c = Find(m->id);
            const uint32_t index = m->index;
            // An index above 31 is refused before the shift, which would be undefined for it. The
            // masks also keep the index inside the name arrays below. A gap gives EINVAL too, so a
            // caller must go on to the maximum and not stop at the first error.
            if (!c || c->type != V4L2_CTRL_TYPE_MENU || index > 31 ||
                !(c->menuMask & (1u << index))) {
                *error = EINVAL;
                return true;
            }
            const char* name =
                c->id == V4L2_CID_EXPOSURE_AUTO ? kExposure[index] : kPowerLine[index];
            std::snprintf(reinterpret_cast<char*>(m->name), sizeof m->name, "%s", name);
            return true;
        }
        case VIDIOC_G_EXT_CTRLS:
        case VIDIOC_TRY_EXT_CTRLS:
        case VIDIOC_S_EXT_CTRLS:
            break;
        default:
            return false;
    }
    auto* list = static_cast<v4l2_ext_controls*>(arg);
    // A class given here must be a bare one: 0x00980000 passes, a control's id such as 0x00980900
    // does not.
    if (list->which != V4L2_CTRL_WHICH_CUR_VAL && list->which != V4L2_CTRL_WHICH_DEF_VAL &&
        V4L2_CTRL_ID2WHICH(list->which) != list->which) {
        *error = EINVAL;
        return true;
    }
    // Counted once a request, however many controls it lists, and before they are checked, so one
    // refused for a control still counts.
    if (request == VIDIOC_S_EXT_CTRLS) ++sets_;
    // Every one checked before any is set: a failed request sets nothing.
    for (uint32_t i = 0; i < list->count; ++i) {
        const v4l2_ext_control& e = list->controls[i];
        const Control* c = Find(e.id);
        int bad = 0;
        if (!c) {
            bad = EINVAL;
        } else if (c->type == V4L2_CTRL_TYPE_CTRL_CLASS) {
            bad = EACCES;
        } else if (request != VIDIOC_G_EXT_CTRLS) {
            // Trying a value on an inactive control is allowed, setting it is not. The check sees
            // the values stored before this request, so a list that both switches a master to
            // manual and sets its dependent control is refused; the master has to be switched in
            // an earlier request.
            if (c->type == V4L2_CTRL_TYPE_MENU &&
                (e.value < 0 || e.value > 31 || !(c->menuMask & (1u << e.value))))
                bad = EINVAL;
            else if (request == VIDIOC_S_EXT_CTRLS && Inactive(*c))
                bad = EACCES;  // the camera stalls it in its present state
        }
        if (bad) {
            list->error_idx = i;
            *error = bad;
            return true;
        }
    }
    for (uint32_t i = 0; i < list->count; ++i) {
        v4l2_ext_control& e = list->controls[i];
        Control& c = *Find(e.id);
        if (request == VIDIOC_G_EXT_CTRLS) {
            e.value = list->which == V4L2_CTRL_WHICH_DEF_VAL ? c.defaultValue : c.value;
            continue;
        }
        int32_t v = std::clamp(e.value, c.minimum, c.maximum);
        // Half a step is added before the integer division to reach the nearest step counted from
        // the minimum: with minimum 2800 and step 10, 4607 becomes 2800 + 1812 / 10 * 10 = 4610.
        // The caller gets the adjusted value back for a try as well.
        if (c.type == V4L2_CTRL_TYPE_INTEGER && c.step > 1)
            v = c.minimum + (v - c.minimum + c.step / 2) / c.step * c.step;
        e.value = v;
        if (request == VIDIOC_S_EXT_CTRLS) c.value = v;
    }
    return true;
}

}  // namespace glimpy_test
