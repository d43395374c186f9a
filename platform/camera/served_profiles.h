// Which of the seven capture profiles the camera GLIMPY_CAMERA chooses can
// serve, found from the camera listing without claiming any camera, so that
// a launcher can pick the executable before the camera is opened.
#pragma once
#include "platform/camera/camera_list.h"
#include "platform/camera/camera_select.h"

namespace platform {

// The simulated camera serves all seven; a V4L2 node the sizes it offers in
// Motion-JPEG, when it can be opened and no other program streams from it;
// a USB camera those uvc::WhyNotServed allows, when it can be opened and no
// other program streams from it; "auto" the profiles of every such node and
// of every such USB camera no kernel driver holds (those auto would open),
// or all seven when no camera is attached at all (it then takes the
// simulated camera); "none" and a value it does not know, none.
ProfileSet ServedProfiles(const CameraRequest& request);

}  // namespace platform
