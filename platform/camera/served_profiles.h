// Which of the seven capture profiles the camera GLIMPY_CAMERA chooses can
// serve, found from the cameras' descriptors without claiming any, so that
// a launcher can pick the executable before the camera is opened.
#pragma once
#include <array>

#include "platform/camera/camera_select.h"
#include "platform/camera/uvc_descriptors.h"

namespace platform {

// One flag per row of glimpy::kProfileRows: the simulated camera serves all
// seven; a V4L2 node the sizes it offers in Motion-JPEG, when it can be
// opened and no other program streams from it; a USB camera those
// uvc::WhyNotServed allows, when it can be opened and no other program
// streams from it; "auto" the profiles of every such node and of every such
// USB camera no kernel driver holds (those auto would open), or, when none
// serves any, all seven (it then falls back on the simulated camera); "none"
// and a value it does not know, none.
using ProfileSet = std::array<bool, 7>;
ProfileSet ServedProfiles(const CameraRequest& request);

// The profiles a UVC camera's descriptors allow (uvc::WhyNotServed).
ProfileSet ProfilesServedBy(const uvc::CameraDescription& camera);
// The profiles a V4L2 node's Motion-JPEG frames allow (uvc::WhyNoFrame: the
// kernel's driver chooses the bandwidth).
ProfileSet ProfilesServedByNode(const uvc::CameraDescription& node);

}  // namespace platform
