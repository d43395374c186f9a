// glimpy: starts the viewer of one picture size, the one named or the
// largest the chosen camera serves whose full-size window fits the screen.
// With --pictures it starts it in the pictures folder's GLIMPY/, as the
// desktop entry does, so that snapshots land there and not in the home
// folder. It waits for the viewer, passing its lines on to standard error;
// when the viewer fails (a camera that cannot be opened, say), it shows
// them in a box with what to do, for a user who started it from the menu.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/camera/served_profiles.h"
#include "platform/control_program.h"
#include "platform/pm_window.h"
#include "platform/program_lines.h"
#include "profile/profile_table.h"
#include "tools/launcher_choice.h"
#include "tools/pictures_folder.h"
#include "tools/tool_util.h"
#include "tools/viewer_failure.h"
#include "tools/viewer_run.h"

namespace {

const char kUsage[] = "usage: glimpy [--pictures] [WxH]\n       glimpy --help | --version\n";
const char kHelp[] =
    "Starts the GLIMPY viewer of the picture size WxH, one of 640x360 640x480\n"
    "1280x720 960x544 352x288 800x448 320x240. Without WxH: the largest size the\n"
    "camera GLIMPY_CAMERA chooses serves whose window at full size fits the\n"
    "screen, else 640x360.\n"
    "\n"
    "  --pictures  start the viewer in GLIMPY/ of the pictures folder (made if\n"
    "              it is missing, with a copy of the example glimpy.cmd if it\n"
    "              has none), where its snapshots then go; otherwise it starts\n"
    "              in the current folder.\n"
    "\n"
    "Exit 2 for wrong usage, 1 when the viewer cannot be started or could not\n"
    "start (then a box shows its lines, where there is a display); otherwise the\n"
    "viewer's own. See man glimpy.\n";

void Say(const std::string& message) {
    platform::Say(message);
}

int Fail(int code, const std::string& message) {
    Say(message);
    return code;
}

// Copies the example script in as glimpy.cmd unless a glimpy.cmd (or a
// link by that name) is there: written beside it, then linked in, so that a
// script that appears meanwhile is never replaced.
void CopyExampleScript(const std::string& folder) {
    struct stat st;
    if (lstat((folder + "/glimpy.cmd").c_str(), &st) == 0) return;
    const std::string here = platform::ExecutableFolder();
    std::vector<uint8_t> script;
    std::string error;
    // Installed under share/doc beside bin/; in a build tree, beside the launcher.
    if (!glimpy::ReadWholeFile(here + "/../share/doc/glimpy/examples/glimpy.cmd", &script, &error,
                               1 << 20) &&
        !glimpy::ReadWholeFile(here + "/examples/glimpy.cmd", &script, &error, 1 << 20))
        return;
    const std::string part = folder + "/.glimpy.cmd.part";
    unlink(part.c_str());
    int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    bool ok = write(fd, script.data(), script.size()) == ssize_t(script.size());
    ok = close(fd) == 0 && ok;
    if (ok && link(part.c_str(), (folder + "/glimpy.cmd").c_str()) != 0 && errno != EEXIST)
        Say("cannot copy the example script into " + folder + ": " + std::strerror(errno));
    unlink(part.c_str());
}

// GLIMPY/ of the pictures folder, made if it is missing; "" with a line on
// standard error when it cannot be.
std::string PicturesFolder() {
    std::string error;
    const std::string base = glimpy::UserPicturesFolder(&error);
    if (base.empty()) {
        Say(error);
        return "";
    }
    const std::string folder = base + "/GLIMPY";
    for (const std::string& dir : {base, folder}) {
        struct stat st;
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            Say("cannot make " + dir + ": " + std::strerror(errno));
            return "";
        }
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            Say(dir + " is not a folder");
            return "";
        }
    }
    CopyExampleScript(folder);
    return folder;
}

}  // namespace

int main(int argc, char** argv) {
    bool pictures = false;
    int profile = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a == "--version") {
            glimpy::PrintVersion("glimpy");
            return 0;
        }
        if (a == "--pictures") {
            pictures = true;
            continue;
        }
        int found = -1;
        for (size_t p = 0; p < std::size(glimpy::kProfileRows); ++p)
            if (a == glimpy::kProfileRows[p].tag) found = int(p);
        if (found < 0 || profile >= 0)
            return Fail(
                2, (found < 0 ? "unknown argument '" : "one picture size only, not also '") + a +
                       "'; see glimpy --help");
        profile = found;
    }
    if (profile < 0) {
        const platform::ProfileSet served =
            platform::ServedProfiles(platform::ParseCameraRequest(std::getenv("GLIMPY_CAMERA")));
        platform::ScreenArea screen;
        const bool measured = platform::QueryScreenArea(&screen);
        profile = int(glimpy::ChooseLauncherProfile(served, measured ? &screen : nullptr));
        if (measured) {
            const bool fits = served[profile] && glimpy::FullSizeFits(profile, screen);
            platform::Say(std::string("the ") + glimpy::kProfileRows[profile].tag + " viewer: " +
                          (fits ? "the largest picture the camera serves that fits"
                                : "no picture the camera serves fits") +
                          " the " + std::to_string(screen.width) + "x" +
                          std::to_string(screen.height) + " screen at full size");
        }
    }
    if (pictures) {
        const std::string folder = PicturesFolder();
        if (folder.empty()) return 1;
        if (chdir(folder.c_str()) != 0)
            return Fail(1, "cannot enter " + folder + ": " + std::strerror(errno));
    }
    const std::string name = std::string("glimpy-") + glimpy::kProfileRows[profile].tag;
    const std::string beside = platform::ExecutableFolder() + "/" + name;
    glimpy::ViewerRun run;
    std::string error;
    if (!glimpy::RunViewer(access(beside.c_str(), X_OK) == 0 ? beside : name, name, &run, &error))
        return Fail(1, "cannot start " + name + ": " + error);
    if (glimpy::ViewerFailed(run.end) && platform::DisplayReachable()) {
        const std::string text = glimpy::ViewerFailureText(
            name, run.end, run.lines, glimpy::DocumentFile("README.md", "README.md"));
        if (WinInitialize(0) != NULLHANDLE)
            WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text.c_str(), "GLIMPY", 0,
                          MB_OK | MB_ERROR | MB_MOVEABLE);
    }
    return glimpy::ExitCodeOf(run.end);
}
