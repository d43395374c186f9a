// Message boxes from any thread, with the test hook and the GLIMPY_BOX_*
// seams; shown by the toolkit where it runs (pm_box_window.cpp), else said
// on standard error.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/box_text.h"
#include "platform/control_program.h"
#include "platform/pm_state.h"
#include "platform/pm_toolkit.h"
#include "platform/pm_window.h"
#include "platform/program_lines.h"
#include "platform/stats.h"

using namespace platform::pm;

ULONG WinMessageBox(HWND, HWND, PCSZ text, PCSZ caption, ULONG, ULONG style) {
    platform::BlockingScope blocking;
    std::string t = text ? text : "";
    std::string c = caption ? caption : "";
    platform::MessageBoxHook hook;
    {
        std::lock_guard<std::mutex> lock(S().m);
        hook = S().boxHook;
    }
    if (hook) return hook(t, c, style);
    // Process-level test seams: GLIMPY_BOX_TRACE records every box and still
    // shows it; GLIMPY_BOX_LOG records it and answers at once.
    // A file that cannot be written is said once; the box is still shown,
    // or still answered at once. Like the other settings' files, it is
    // opened without waiting: a FIFO there is refused, never waited on.
    static std::atomic<bool> reported[2];
    int seam = 0;
    for (const char* var : {"GLIMPY_BOX_TRACE", "GLIMPY_BOX_LOG"}) {
        const char* path = std::getenv(var);
        if (path && *path) {
            std::string why;
            FILE* f = platform::OpenSettingFile(path, &why);
            if (f) {
                std::fprintf(f, "%04X|%s|%s\n", unsigned(style), c.c_str(), t.c_str());
                if (std::fclose(f) != 0) why = std::strerror(errno);
            }
            if (!why.empty() && !reported[seam].exchange(true))
                platform::Say(std::string(var) + "=" + path + ": cannot be written (" + why +
                              "); boxes are not recorded");
        }
        ++seam;
    }
    if (std::getenv("GLIMPY_BOX_LOG")) return (style & 0x0F) == MB_CANCEL ? MBID_CANCEL : MBID_OK;
    if (!GuiRunning()) {
        platform::SayLine(c.c_str(), t);
        return (style & 0x0F) == MB_CANCEL ? MBID_CANCEL : MBID_OK;
    }
    return ShowToolkitBox(t, c, style);
}

namespace platform {

void SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard<std::mutex> lock(S().m);
    S().boxHook = std::move(hook);
}

}  // namespace platform
