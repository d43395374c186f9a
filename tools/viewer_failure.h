// What the launcher shows when the viewer it started fails, for a user who
// started it from the menu and sees no standard error: the viewer's own
// lines (the camera's refusal, say) and what to do about them.
#pragma once
#include <string>
#include <vector>

namespace glimpy {

// How the viewer's process ended.
struct ViewerEnd {
    bool signalled = false;
    int code = 0;  // the exit code, or the signal
};
// 1 is a start that failed (no display, no camera); an ending signal
// (SIGINT, SIGTERM, SIGHUP, SIGKILL) or its 128 + N is an ending asked for;
// any other signal is a crash.
bool ViewerFailed(const ViewerEnd& end);
// The shell's form of the ending: the exit code, else 128 + the signal.
int ExitCodeOf(const ViewerEnd& end);
// The box's text: which viewer failed and how, its lines of its own
// ("glimpy: ..."), and what to do, from the first line that says why;
// `readme` names the README to read.
std::string ViewerFailureText(const std::string& viewer, const ViewerEnd& end,
                              const std::vector<std::string>& lines, const std::string& readme);

}  // namespace glimpy
