// The way from this layer's RexxStart to Regina's. Regina's header declares
// its own RexxStart and basic types, which differ from this layer's, so only
// regina_bridge.cpp sees it; the rest of the layer calls these two.
#pragma once

namespace platform::regina {

// The command environment a script starts in when the caller names none,
// as a command script's on the system it was written for: each command goes
// to /bin/sh in the current directory, and RC is the command's exit status
// (128 + N after signal N, -1 when no shell could be started).
inline constexpr const char* kCommandEnvironment = "CMD";

// Runs a script file through Regina's RexxStart with no instore program and
// no exits. The result's length and pointer go in and come back.
long RunScript(long argc, const unsigned long* argLengths, char** argPointers,
               const char* programName, const char* envName, long callType, short* returnCode,
               unsigned long* resultLength, char** resultPointer);
// Gives back storage Regina allocated for a result; 0 on success.
unsigned long FreeResult(void* p);

// What RunScript returns for a script halted, or not started because
// scripts are halted: Regina's code for error 4, "Program interrupted".
inline constexpr long kHalted = -4;
// From HaltScripts() until ResumeScripts(), no script runs on: one that runs
// stops at its next clause as on the interpreter's HALT condition (a script
// may trap it), the command it waits for is sent SIGTERM (SIGKILL when
// HaltScripts is called again), and one that would start does not. The
// interpreter's own lines about the halt are not shown. Any thread may call
// both; the halt reaches a script on its own thread.
void HaltScripts();
void ResumeScripts();
// Whether every command a script started has ended, its whole process
// group: none runs now, and none left anything running behind its shell.
bool CommandsEnded();
// SIGTERM to the process group of every command a script runs now or left
// running, then SIGKILL to what is left after graceMs.
void EndCommands(unsigned graceMs);

}  // namespace platform::regina
