// serve's /controls in JSON and back: the camera's controls as GET /controls
// answers them, and the form of a POST /controls ("brightness=140&
// white_balance_automatic=0", as a browser or curl -d sends it) as
// settings.
#pragma once
#include <string>

#include "platform/camera_controls.h"
#include "platform/control_settings.h"

namespace glimpy::serve {

// {"controls": [{"name": "brightness", "type": "integer", "minimum": 0,
// "maximum": 255, "step": 1, "default": 128, "value": 128, "inactive":
// false, "read_only": false, "menu": [{"value": 0, "name": "Disabled"},
// ...]}, ...]}, without the braces around it: the caller adds its own
// members.
std::string ControlsMembers(const platform::ControlTable& table);
// An application/x-www-form-urlencoded body as settings, in its order;
// false with the sentence when it holds none or a malformed one.
bool ParseControlsForm(const std::string& body, platform::ControlSettings* settings,
                       std::string* error);

}  // namespace glimpy::serve
