// glimpy-tool controls: the chosen camera's controls (GLIMPY_CAMERA, and
// with --profile the camera that serves that size, as snap chooses it),
// listed with their type, range and step, default, current value, menu
// entries and state; with --set NAME=VALUE (repeatable) set, all or none.
#include <cstdio>
#include <string>

#include "platform/camera/camera_profile.h"
#include "platform/camera_controls.h"
#include "platform/control_program.h"
#include "platform/control_settings.h"
#include "platform/program_lines.h"
#include "profile/profile_table.h"
#include "tools/tool_commands.h"

namespace glimpy {

namespace {

constexpr char kUsage[] = "usage: glimpy-tool controls [--profile WxH] [--set NAME=VALUE]...";

// Hands the code back, so that a caller can report and return in one statement. Callers give 2 for
// wrong input and 1 when the camera fails them.
int ControlsFail(int code, const std::string& message) {
    platform::SayLine("glimpy-tool", "controls: " + message);
    return code;
}

}  // namespace

// Reads every argument before it opens the camera, so that wrong usage ends with 2 and no device
// touched. What was gathered then decides the work: no settings means list, one or more means set.
int ToolControls(const ToolArgs& args) {
    platform::ControlSettings settings;
    const ProfileRow* profile = nullptr;
    std::string error;
    for (size_t i = 0; i < args.size(); ++i) {
        // An option that comes last has no value and falls through to the unexpected-argument
        // line.
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--set" && hasValue) {
            if (!platform::ParseControlSetting(args[++i], &settings, &error))
                return ControlsFail(2, "--set " + error + "; " + kUsage);
        } else if (args[i] == "--profile" && hasValue) {
            const std::string tag = args[++i];
            // Cleared so that the last --profile decides: after a good tag, an unknown one must
            // fail and not keep the earlier row.
            profile = nullptr;
            for (const ProfileRow& row : kProfileRows)
                if (tag == row.tag) profile = &row;
            if (!profile) return ControlsFail(2, "unknown profile '" + tag + "'; " + kUsage);
        } else {
            return ControlsFail(2, "unexpected argument '" + args[i] + "'; " + kUsage);
        }
    }
    // Must come before the open, which takes no size itself.
    if (profile) platform::SetCameraProfile(profile->W, profile->H, profile->wMaxPacketSize);
    HFILE camera = 0;
    ULONG action = 0;
    const APIRET rc =
        DosOpen("$CHICON$", &camera, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x0192, nullptr);
    if (rc != NO_ERROR)
        return ControlsFail(1, "no camera (the open returned " + std::to_string(rc) + ")");
    platform::CameraControls* controls = platform::CameraControlsOf(camera);
    // From here on failures are kept in code and not returned at once, so that each path reaches
    // DosClose.
    int code = 0;
    if (settings.empty()) {
        platform::ControlTable table;
        if (!controls) {
            code = ControlsFail(1, "the camera has no controls");
        } else if (APIRET read = controls->ReadControls(&table)) {
            code = ControlsFail(
                1, "the camera's controls cannot be read (code " + std::to_string(read) + ")");
        } else if (table.count == 0) {
            code = ControlsFail(1, "the camera has no controls");
        } else {
            std::fputs(platform::ControlTableText(table).c_str(), stdout);
        }
    } else {
        // The settings go over in one call, not one by one, because they are to be set all or
        // none.
        const platform::ControlsResult r = platform::SetCameraControls(controls, settings);
        if (r.outcome == platform::ControlsOutcome::kSet)
            std::printf("set %s\n", r.line.c_str());
        else
            code = ControlsFail(r.outcome == platform::ControlsOutcome::kBadInput ? 2 : 1, r.line);
    }
    (void)DosClose(camera);
    std::fflush(stdout);
    return code;
}

}  // namespace glimpy
