// The capture without a window that glimpy-tool's snap (and serve) runs:
// the camera opened and the stream started as the program does, with a
// consumer of the tool's own in place of the Supply Thread; message boxes
// become text (a worker's failure, the script's answer); and the ending the
// program has. SIGINT, SIGTERM and SIGHUP are taken on a thread of their own
// (no handler of the interpreter ever runs) and wake the tool, which stops
// in the program's order: a running script halted, both workers suspended,
// the semaphores closed, the camera stopped, set to alternate setting 0 and
// closed. One headless capture runs at a time, driven from the main thread.
#pragma once
#include <string>

#include "platform/control_program.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

// How long an ending waits for a halted script to give its thread back.
inline constexpr ULONG kScriptGraceMs = 2000;

// First of all, before any thread exists: the ending signals are taken, the
// boxes answered as text, and the semaphore the tool waits on made.
void BeginHeadless();
// The camera opened for the profile's stream; its code.
APIRET OpenHeadlessCamera();
// The Obtain Thread and `consumer`, which wakes the tool with WakeHeadless.
void StartHeadlessCapture(PFNTHREAD consumer);
void WakeHeadless();
// Waits until woken or until ms pass (SEM_INDEFINITE_WAIT: no limit); true
// when woken. A signal or a worker's failure wakes it too: ask below.
bool WaitHeadless(ULONG ms);
// The first ending signal, 0 while none came.
int HeadlessEndingSignal();
// The text of a worker's failure box ("[00000009] Obtain Thread error!"),
// empty while none failed.
std::string HeadlessFailure();
// The last answer box's text, taken: empty when none came since.
std::string TakeHeadlessAnswer();
// Halts a script that runs (and any that would start), then waits until
// `finished` holds, within the grace; false when it never did.
bool HaltHeadlessScript(bool (*finished)());
// The capture stopped in the program's order, the boxes shown again, the
// semaphore closed; the camera close's code.
APIRET EndHeadless();

GLIMPY_END
