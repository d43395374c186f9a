/*
 * Walks the controls a V4L2 driver offers into the program's table, and sets single ones on
 * request. ReadControls steps from one control to the next by id, filling in limits, menu entries
 * and the present value, so a table entry's id is what WriteControl later hands back to the
 * driver. Both take the descriptor from an atomic that Forget sets to -1, after which they answer
 * ERROR_NOT_READY without a request.
 */
#include "platform/camera/v4l2_controls.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/camera/v4l2_nodes.h"
#include "platform/control_settings.h"

namespace platform {

namespace {

void CopyName(const char* from, char* to, size_t size) {
    // Cuts a name that is too long and still ends it with a zero; the "%s" keeps a percent sign in
    // a driver's name from being read as a format.
    std::snprintf(to, size, "%s", from);
}

// The control's menu entries as the driver names them (an integer menu's
// by their numbers); indexes the driver skips are not entries.
void ReadMenu(int fd, const v4l2_query_ext_ctrl& q, ControlInfo* c) {
    // Counts in 64 bits because the driver's limits are 64-bit; a menu longer than the table's
    // room is cut at kMaxMenuEntries.
    for (int64_t i = q.minimum; i <= q.maximum && c->menuCount < kMaxMenuEntries; ++i) {
        v4l2_querymenu m{};
        m.id = q.id;
        m.index = static_cast<uint32_t>(i);
        if (Xioctl(fd, VIDIOC_QUERYMENU, &m) < 0) continue;
        ControlMenuEntry& e = c->menu[c->menuCount++];
        // The value is the driver's index, not the position in the table: with indexes 0, 1 and 3
        // present, the third entry has the value 3. That index is what a menu control is set to.
        e.value = static_cast<int32_t>(i);
        if (q.type == V4L2_CTRL_TYPE_INTEGER_MENU)
            std::snprintf(e.name, sizeof e.name, "%lld", static_cast<long long>(m.value));
        else
            CopyName(reinterpret_cast<const char*>(m.name), e.name, sizeof e.name);
    }
}

// The current value of one control; false when the driver gives none.
bool ReadValue(int fd, uint32_t id, int32_t* value) {
    v4l2_ext_control one{};
    one.id = id;
    v4l2_ext_controls list{};
    list.which = V4L2_CTRL_WHICH_CUR_VAL;
    list.count = 1;
    list.controls = &one;
    if (Xioctl(fd, VIDIOC_G_EXT_CTRLS, &list) < 0) return false;
    *value = one.value;
    return true;
}

}  // namespace

// An EACCES is told apart by the inactive flag, since the errno alone does not say whether another
// setting holds the control back.
std::string V4l2ControlRefusal(int err, bool inactive) {
    switch (err) {
        case EACCES:
            return inactive ? kControlInactive : "not in the camera's present state";
        case EBUSY:
            return kControlBusy;
        case ERANGE:
            return kControlOutOfRange;
        case EINVAL:
            return kControlBadValue;
        case ENODEV:
        case ENXIO:
            return kControlGone;
        default:
            return std::strerror(err);
    }
}

APIRET V4l2Controls::ReadControls(ControlTable* table) {
    // Emptied before the descriptor is checked, so an early return leaves no stale entries behind.
    table->count = 0;
    const int fd = fd_.load();
    if (fd < 0) return ERROR_NOT_READY;
    v4l2_query_ext_ctrl q{};
    // The flag with id 0 asks for the first control; with a control's id it asks for the one after
    // it.
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (Xioctl(fd, VIDIOC_QUERY_EXT_CTRL, &q) == 0) {
        const uint32_t next = q.id | V4L2_CTRL_FLAG_NEXT_CTRL;
        const bool kept = q.type == V4L2_CTRL_TYPE_INTEGER || q.type == V4L2_CTRL_TYPE_BOOLEAN ||
                          q.type == V4L2_CTRL_TYPE_MENU || q.type == V4L2_CTRL_TYPE_INTEGER_MENU;
        // With the table full the walk still runs to its end, but further controls are left out.
        if (kept && !(q.flags & V4L2_CTRL_FLAG_DISABLED) && table->count < kMaxControls) {
            ControlInfo& c = table->controls[table->count];
            c = ControlInfo{};
            c.id = q.id;
            CopyName(ControlNameOf(q.name).c_str(), c.name, sizeof c.name);
            c.type = q.type == V4L2_CTRL_TYPE_BOOLEAN   ? ControlType::kBoolean
                     : q.type == V4L2_CTRL_TYPE_INTEGER ? ControlType::kInteger
                                                        : ControlType::kMenu;
            c.minimum = static_cast<int32_t>(q.minimum);
            c.maximum = static_cast<int32_t>(q.maximum);
            // A step of 0 becomes 1, so users of the table find a positive step.
            c.step = q.step > 0 ? static_cast<int32_t>(q.step) : 1;
            c.defaultValue = static_cast<int32_t>(q.default_value);
            c.inactive = q.flags & V4L2_CTRL_FLAG_INACTIVE;
            c.readOnly = q.flags & V4L2_CTRL_FLAG_READ_ONLY;
            if (c.type == ControlType::kMenu) ReadMenu(fd, q, &c);
            // A write-only control cannot be read, and a read may fail; the default then stands in
            // for the value.
            if ((q.flags & V4L2_CTRL_FLAG_WRITE_ONLY) || !ReadValue(fd, q.id, &c.value))
                c.value = c.defaultValue;
            ++table->count;
        }
        // The query overwrote the record with the last control's data, so each request starts from
        // a zeroed one.
        q = v4l2_query_ext_ctrl{};
        q.id = next;
    }
    // The walk ends with EINVAL after the last control; a driver without
    // controls may not know the request at all.
    if (errno != EINVAL && errno != ENOTTY) return FromErrno(errno);
    return NO_ERROR;
}

APIRET V4l2Controls::WriteControl(const ControlInfo& control, int32_t value, std::string* why) {
    // Loaded once, so that both requests below use the same number even if Forget runs between
    // them.
    const int fd = fd_.load();
    if (fd < 0) {
        *why = "the camera is closed";
        return ERROR_NOT_READY;
    }
    v4l2_ext_control one{};
    one.id = control.id;
    one.value = value;
    v4l2_ext_controls list{};
    list.which = V4L2_CTRL_WHICH_CUR_VAL;
    list.count = 1;
    list.controls = &one;
    if (Xioctl(fd, VIDIOC_S_EXT_CTRLS, &list) == 0) return NO_ERROR;
    // Kept before the query below, which may overwrite errno.
    const int err = errno;
    // The driver's flags now, not when the table was read: an earlier
    // setting of the same command may have switched an automatic mode.
    v4l2_query_ext_ctrl q{};
    q.id = control.id;
    // If this query fails too, the control counts as not inactive and the general wording is used.
    const bool inactive =
        Xioctl(fd, VIDIOC_QUERY_EXT_CTRL, &q) == 0 && (q.flags & V4L2_CTRL_FLAG_INACTIVE);
    *why = V4l2ControlRefusal(err, inactive);
    return FromErrno(err);
}

}  // namespace platform
