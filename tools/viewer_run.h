// The launcher's run of the viewer: the viewer started as its child with
// its standard error through a pipe, each line passed on to the launcher's
// own standard error as it comes and kept (the first ones) for a box, and
// its ending waited for. Ctrl+C and a closed terminal reach the viewer
// from the terminal itself; an ending signal sent to the launcher alone is
// passed on to the viewer, unless the viewer ends within two seconds by
// itself (it was sent one too: a whole session ending), so that it never
// gets two, which would end it at once.
#pragma once
#include <string>
#include <vector>

#include "tools/viewer_failure.h"

namespace glimpy {

struct ViewerRun {
    std::vector<std::string> lines;  // its first lines on standard error
    ViewerEnd end;
};

// Starts `path` (a path, or a name looked up in PATH) as argv[0] `name` and
// waits for it; false with the reason when it cannot be started.
bool RunViewer(const std::string& path, const std::string& name, ViewerRun* run,
               std::string* error);

}  // namespace glimpy
