// The page's part for the camera's controls: a slider for each integer, a
// switch for each boolean and a menu for each menu, built from GET /controls
// and set through POST /controls as they are moved; an inactive or
// read-only control is shown but cannot be moved, and the answer is shown
// as text.
#pragma once

namespace glimpy::serve {

// The part's markup and script, put in the page before its end.
extern const char kControlsPagePart[];

}  // namespace glimpy::serve
