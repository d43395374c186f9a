// Tells the camera driver the capture profile of the executable it is
// linked into, before the program opens the camera.
#include "platform/camera/camera_profile.h"
#include "profile/profile_table.h"

namespace {
const bool profileTold = [] {
    const glimpy::ProfileRow& row = glimpy::kProfileRows[GLIMPY_PROFILE_INDEX];
    platform::SetCameraProfile(row.W, row.H, row.wMaxPacketSize);
    return true;
}();
}  // namespace
