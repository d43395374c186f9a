// What the launcher shows when the viewer fails: which endings are
// failures, and the box's text with the viewer's own lines and what to do
// for the reason the first of them gives.
#include "tools/viewer_failure.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace glimpy {
namespace {

// Checks in two tables how a viewer's end is judged and how it is put into words. A ViewerEnd
// pairs a flag with a number: the signal when the flag is set, the exit status otherwise. The
// first table maps each end to a verdict and an exit code, with 128 added to a signal, so SIGSEGV
// (11) gives 139. The second feeds ends and captured lines to ViewerFailureText and compares the
// whole text.
TEST(ViewerFailure, WhichEndingsAreFailures) {
    struct Case {
        ViewerEnd end;
        bool failed;
        int exitCode;
    };
    // An exit status of 143 and a death by SIGTERM (15) give the same result, 128 + 15 = 143 and
    // no failure. SIGKILL is no failure either, while SIGSEGV and SIGABRT are.
    const Case cases[] = {
        {{false, 0}, false, 0},                // closed
        {{false, 1}, true, 1},                 // could not start
        {{false, 2}, true, 2},                 //
        {{false, 128 + SIGTERM}, false, 143},  // a second signal ends it at once
        {{true, SIGTERM}, false, 143},         //
        {{true, SIGINT}, false, 130},          //
        {{true, SIGKILL}, false, 137},         //
        {{true, SIGSEGV}, true, 139},          // a crash
        {{true, SIGABRT}, true, 134},          //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.end.signalled) + " " + std::to_string(c.end.code));
        EXPECT_EQ(ViewerFailed(c.end), c.failed);
        EXPECT_EQ(ExitCodeOf(c.end), c.exitCode);
    }
}

TEST(ViewerFailure, TheBoxSaysTheViewersLinesAndWhatToDo) {
    const std::string readme = "/usr/share/doc/glimpy/README.md";
    // Each expected text ends with this pointer to the README, whether or not a reason was found.
    const std::string more =
        "\n\nWhat each reason means and what to do: \"A real camera\" in " + readme + ".";
    const std::string busy =
        "\n\nAnother program is using the camera (a video call, another viewer): close it, "
        "then start GLIMPY again.";
    struct Case {
        const char* name;
        ViewerEnd end;
        std::vector<std::string> lines;
        std::string text;
    };
    // The expected texts run in a fixed order: how the viewer ended, its own lines without the
    // "glimpy: " prefix, advice if a reason is known, then the pointer. A line lacking the prefix
    // is dropped. When the lines give two reasons, in use and then no permission, both are shown
    // but only the first gets advice. Exit status 1 reads as "could not start", while 3 is named
    // by its number.
    const Case cases[] = {
        {"in use",
         {false, 1},
         {"glimpy: camera: no V4L2 camera usable for 640x360: /dev/video0: in use by another "
          "program"},
         "glimpy-640x360 could not start.\n\ncamera: no V4L2 camera usable for 640x360: "
         "/dev/video0: in use by another program" +
             busy + more},
        {"no permission, the toolkit's remark left out",
         {false, 1},
         {"QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'",
          "glimpy: camera: no V4L2 camera usable for 640x360: /dev/video0: no permission: see "
          "README"},
         "glimpy-640x360 could not start.\n\ncamera: no V4L2 camera usable for 640x360: "
         "/dev/video0: no permission: see README\n\nThis user may not open the camera: log in "
         "at the computer's own screen (or join the group video); a camera reached through "
         "libusb needs the udev rule (README, \"A real camera\", \"Access\")." +
             more},
        {"the first reason counts",
         {false, 1},
         {"glimpy: camera: passed over /dev/video0: in use by another program",
          "glimpy: camera: no USB camera usable for 640x360: no permission: see README"},
         "glimpy-640x360 could not start.\n\ncamera: passed over /dev/video0: in use by "
         "another program\ncamera: no USB camera usable for 640x360: no permission: see "
         "README" +
             busy + more},
        {"no reason given", {false, 1}, {}, "glimpy-640x360 could not start." + more},
        {"a crash",
         {true, SIGSEGV},
         {"glimpy: camera: the simulated camera (GLIMPY_CAMERA=sim)"},
         "glimpy-640x360 ended by the signal SIGSEGV.\n\ncamera: the simulated camera "
         "(GLIMPY_CAMERA=sim)" +
             more},
        {"another exit code", {false, 3}, {}, "glimpy-640x360 failed (exit code 3)." + more},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison is exact, so blank lines and punctuation count: a change of wording in
        // the box must be made here too.
        EXPECT_EQ(ViewerFailureText("glimpy-640x360", c.end, c.lines, readme), c.text);
    }
}

}  // namespace
}  // namespace glimpy
