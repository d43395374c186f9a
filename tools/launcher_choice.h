// The choice of picture size when none is named: for the launcher the
// largest profile the camera serves whose full-size window fits the screen,
// else 640x360; for glimpy-tool snap the largest the camera serves.
#pragma once
#include <cstddef>

#include "platform/camera/served_profiles.h"
#include "platform/pm_window.h"

namespace glimpy {

// The window at full size: the client W x (H + 1), the menu bar above it
// and the title bar the window manager adds, taken as tall as the menu bar.
bool FullSizeFits(size_t profile, const platform::ScreenArea& screen);

// A row of kProfileRows: the largest picture among the served profiles that
// fits `screen` (null: no screen to ask), else the 640x360 row.
size_t ChooseLauncherProfile(const platform::ProfileSet& served,
                             const platform::ScreenArea* screen);

// The row of the largest picture among the served profiles (snap without
// --profile); false when none is served.
bool LargestServedProfile(const platform::ProfileSet& served, size_t* row);

}  // namespace glimpy
