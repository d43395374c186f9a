/*
 * Turns a viewer's ending and its kept lines into a verdict, an exit code and a text for the user.
 * The functions share no state and work from the ViewerEnd they are given, in which the signalled
 * flag decides how the code is read. The advice is found by searching the viewer's own words, so a
 * reworded refusal needs its table entry changed too.
 */
#include "tools/viewer_failure.h"

#include <signal.h>
#include <string.h>

#include <string>

namespace glimpy {

namespace {

bool EndingSignal(int sig) {
    return sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGKILL;
}

// What to do for the reasons a camera is refused, by a part of the line
// that gives it; the README's table "Refusals" has them all.
struct Advice {
    const char* says;
    const char* todo;
};
// Searched in this order with case counted, so "DISPLAY" does not match a line that says
// "display".
const Advice kAdvice[] = {
    {"in use",
     "Another program is using the camera (a video call, another viewer): close it, "
     "then start GLIMPY again."},
    {"no permission",
     "This user may not open the camera: log in at the computer's own screen (or join the "
     "group video); a camera reached through libusb needs the udev rule (README, \"A real "
     "camera\", \"Access\")."},
    {"DISPLAY", "Start GLIMPY from a desktop session."},
    {"cannot open the display", "Start GLIMPY from a desktop session."},
};

}  // namespace

bool ViewerFailed(const ViewerEnd& end) {
    if (end.signalled) return !EndingSignal(end.code);
    // A shell reports a signal as 128 + N: 143 is SIGTERM (15) and no failure, 139 is SIGSEGV (11)
    // and is one.
    return end.code != 0 && !(end.code > 128 && EndingSignal(end.code - 128));
}

int ExitCodeOf(const ViewerEnd& end) {
    return end.signalled ? 128 + end.code : end.code;
}

std::string ViewerFailureText(const std::string& viewer, const ViewerEnd& end,
                              const std::vector<std::string>& lines, const std::string& readme) {
    // Null for a signal without a name; the number then follows "SIG" in its place.
    const char* abbreviation = end.signalled ? sigabbrev_np(end.code) : nullptr;
    std::string text =
        viewer + (end.signalled ? std::string(" ended by the signal SIG") +
                                      (abbreviation ? abbreviation : std::to_string(end.code)) + "."
                  : end.code == 1 ? std::string(" could not start.")
                                  : " failed (exit code " + std::to_string(end.code) + ").");
    const char* todo = nullptr;
    bool any = false;
    for (const std::string& line : lines) {
        if (line.rfind("glimpy: ", 0) != 0) continue;  // the toolkit's remarks, say
        // The 8 bytes cut off are the prefix "glimpy: " tested above.
        text += (any ? "\n" : "\n\n") + line.substr(8);
        any = true;
        for (const Advice& a : kAdvice)
            if (!todo && line.find(a.says) != std::string::npos) todo = a.todo;
    }
    if (todo) text += std::string("\n\n") + todo;
    return text + "\n\nWhat each reason means and what to do: \"A real camera\" in " + readme + ".";
}

}  // namespace glimpy
