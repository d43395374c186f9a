// The controls of a camera the kernel serves through V4L2, on the node's
// descriptor: each one found with VIDIOC_QUERY_EXT_CTRL (integers, booleans
// and menus, the menu entries with VIDIOC_QUERYMENU), read with
// VIDIOC_G_EXT_CTRLS and set with VIDIOC_S_EXT_CTRLS. The names are
// v4l2-ctl's, made from the driver's.
#pragma once
#include <atomic>
#include <string>

#include "platform/camera_controls.h"

namespace platform {

class V4l2Controls : public CameraControls {
  public:
    explicit V4l2Controls(int fd) : fd_(fd) {}
    // The descriptor is closed: every call fails from now on.
    void Forget() { fd_ = -1; }
    APIRET ReadControls(ControlTable* table) override;
    APIRET WriteControl(const ControlInfo& control, int32_t value, std::string* why) override;

  private:
    std::atomic<int> fd_;
};

// Why the driver refused a control, for an errno of VIDIOC_S_EXT_CTRLS.
std::string V4l2ControlRefusal(int err, bool inactive);

}  // namespace platform
