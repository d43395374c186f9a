#include "snapshot/script_hook.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/control_program.h"
#include "platform/pm_window.h"
#include "report/error_reporting.h"

GLIMPY_BEGIN

RXSTRING ScriptArgument = {0, nullptr};
SHORT ScriptReturnCode = 0;
RXSTRING ScriptResult = {0, nullptr};

namespace {
// The box takes terminated text; the answer is shown with exactly its
// length, cut at the buffer's size.
char answerText[4096];
constexpr ULONG kInformationBox = MB_OK | MB_INFORMATION | MB_MOVEABLE;  // 0x4030
// RexxStart's code for a script halted, or not started while scripts are
// halted (platform::HaltScripts).
constexpr LONG kHalted = -4;
// Set once a missing script has been noted, until one is there again.
bool missingNoted = false;

// The folder the script is looked for in, the process's current one, by
// its name: the tool that runs snapshots elsewhere is there too.
std::string ScriptFolder() {
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? cwd : "the current directory";
}

// Why the script did not run, on standard error: a missing script once
// (until one is there again), any other failure each time, a name that is
// no regular file included. The interpreter reports the errors of a script
// it ran (REXX errors 1 to 99, as negative return codes) itself; a halted
// script (-4) is said by whoever halted it.
void NoteScriptFailure(LONG rc) {
    if (rc == kHalted) return;
    HFILE script = 0;
    ULONG action = 0;
    APIRET open =
        DosOpen("glimpy.cmd", &script, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr);
    if (open == NO_ERROR) {
        DosClose(script);
        missingNoted = false;
        if (rc < -99 || rc > 0 || rc == -3)
            NoteFailure("glimpy.cmd", "failed: RexxStart returned " + std::to_string(rc));
    } else if (open == ERROR_OPEN_FAILED ||
               open == ERROR_FILE_NOT_FOUND) {  // not there to be opened
        if (!missingNoted)
            NoteFailure("glimpy.cmd",
                        "not found in " + ScriptFolder() + "; a snapshot runs no script");
        missingNoted = true;
    } else {
        NoteFileFailure("glimpy.cmd", "cannot be read", open);
    }
}
}  // namespace

void RunSnapshotScript() {
    LONG rc = RexxStart(1, &ScriptArgument, "glimpy.cmd", nullptr, nullptr, RXCOMMAND, nullptr,
                        &ScriptReturnCode, &ScriptResult);
    if (rc != 0) {
        NoteScriptFailure(rc);
        return;
    }
    missingNoted = false;
    if (ScriptResult.strptr == nullptr) return;
    if (ScriptResult.strlength != 0) {
        ULONG length = ScriptResult.strlength;
        ScriptResult.strlength = 0;
        if (length > sizeof answerText - 1) {
            // Cut, but not inside a UTF-8 sequence: the box shows valid UTF-8
            // as such.
            length = sizeof answerText - 1;
            for (int back = 0; back < 3 && (uint8_t(ScriptResult.strptr[length]) & 0xC0) == 0x80;
                 ++back)
                --length;
        }
        std::memcpy(answerText, ScriptResult.strptr, length);
        answerText[length] = '\0';
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, answerText, CaptionBuffer, 0, kInformationBox);
    }
    if (DosFreeMem(ScriptResult.strptr) == NO_ERROR) ScriptResult.strptr = nullptr;
}

GLIMPY_END
