// glimpy-tool serve: the camera in a browser, through the program's own
// capture path (see camera_session.h and http_server.h).
#pragma once
#include <string>
#include <vector>

#include "profile/capture_profile.h"

GLIMPY_BEGIN

int ToolServe(const std::vector<std::string>& args);
// For a run in process (the tests): ends it as a signal would.
void EndServe();
// The port the current or last run listens on, 0 before it listens.
unsigned ServePort();

GLIMPY_END
