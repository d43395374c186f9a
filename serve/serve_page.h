// The page at "/": the live picture, the Snapshot button and the script's
// answer as plain text, with the camera's state below. Self-contained: no
// resource from elsewhere, and the page's policy forbids loading any.
#pragma once
#include <string>

namespace glimpy::serve {

// caption: the window's title (the camera's name), shown as the page's.
std::string ServePage(const std::string& caption, unsigned width, unsigned height);
// The policy header sent with the page.
extern const char kPagePolicy[];

}  // namespace glimpy::serve
