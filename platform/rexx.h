// The REXX interpreter (Regina) behind RexxStart, and DosFreeMem for the
// storage of a script's result.
#pragma once
#include <functional>
#include <string>

#include "platform/os2_types.h"

struct RXSTRING {
    ULONG strlength;
    char* strptr;
};
using PRXSTRING = RXSTRING*;
struct RXSYSEXIT;

inline constexpr LONG RXCOMMAND = 0;
inline constexpr LONG RXSUBROUTINE = 1;
inline constexpr LONG RXFUNCTION = 2;

LONG RexxStart(LONG argc, PRXSTRING argv, PSZ programName, PRXSTRING instore, PSZ envName,
               LONG callType, RXSYSEXIT* exits, SHORT* returnCode, PRXSTRING result);

// Gives back storage the interpreter allocated for a result.
APIRET DosFreeMem(PVOID p);

namespace platform {
struct RexxCall {
    LONG argc;
    ULONG arg0Length;
    bool arg0Null;
    std::string programName;
    bool instoreNull;
    bool envNull;
    LONG callType;
    bool exitsNull;
    ULONG resultLengthIn;
    bool resultNullIn;
    LONG rc;
};
// Observes every RexxStart call (tests).
void SetRexxStartObserver(std::function<void(const RexxCall&)> observer);
// Makes the next DosFreeMem return rc and free nothing (tests).
void FailNextFreeMem(APIRET rc);
// Whether a script runs now, on any thread: meanwhile the interpreter's own
// signal handlers are installed.
bool ScriptRunning();
// From HaltScripts() until ResumeScripts(), no script runs on: one that runs
// is halted at its next clause (the interpreter's HALT condition, which the
// script may trap), the command it waits for gets SIGTERM (SIGKILL at a
// second call), and RexxStart runs no new one; a halted script's RexxStart
// returns -4, the interpreter's code for "Program interrupted", and its
// lines about the halt are not shown. For endings and time limits.
void HaltScripts();
void ResumeScripts();
// Each command of a script runs in a process group of its own. Whether all
// of them have ended, with whatever they started: none runs, none left a
// process behind its shell.
bool ScriptCommandsEnded();
// How long the program's end gives the commands between SIGTERM and SIGKILL.
inline constexpr unsigned kEndingCommandGraceMs = 2000;
// At the program's end: SIGTERM to the process group of every command a
// script runs or left running, then SIGKILL to what is left after graceMs.
void EndScriptCommands(unsigned graceMs);
}  // namespace platform
