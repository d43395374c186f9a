// The capture without a window that glimpy-tool's snap and serve run: the
// camera opened and the stream started as the program does, with a
// consumer of the ring in place of the Supply Thread that hands each frame
// to the tool; message boxes become text (a worker's failure, the script's
// answer); and the ending the program has. SIGINT, SIGTERM and SIGHUP are
// taken on a thread of their own (no handler of the interpreter ever runs)
// and wake the tool, which stops in the program's order: a running script
// halted, both workers suspended, the semaphores closed, the camera
// stopped, set to alternate setting 0 and closed; a second signal ends the
// process at once. One headless capture runs at a time, driven from one
// thread (the tool's main thread); serve stops one and starts the next on
// a camera opened again.
#pragma once
#include <string>

#include "capture/frame_ring.h"
#include "platform/control_program.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

// How long an ending waits for a halted script to give its thread back.
inline constexpr ULONG kScriptGraceMs = 2000;
// How long a stop waits for a suspended worker to reach its park point and
// end (a driver call it is blocked in returns once the camera is closed).
inline constexpr unsigned kWorkerEndMs = 5000;

// First of all, before any thread exists: the ending signals are taken, the
// boxes answered as text, and the semaphore the tool waits on made.
void BeginHeadless();
// The snapshot files and the script are found in the current directory, as
// in the program: DIR entered. One rule for snap and serve: a DIR that is
// missing, is no folder, takes no new file (read-only, not writable for
// this user) or cannot be entered is refused before the camera is opened,
// false with the line's text ("cannot write into DIR: Permission denied").
bool EnterSnapshotDirectory(const std::string& dir, std::string* error);
// DIR by a path that means the same after the directory is entered: as
// given when absolute, else below the current directory.
std::string DirectoryByPath(const std::string& dir);
// The directory entered again by that path before a snapshot, so that one
// removed and made again is the one written into; false with the line's
// text ("cannot enter /srv/cam: No such file or directory") when it is gone.
bool ReenterSnapshotDirectory(const std::string& path, std::string* error);
// The camera opened for the profile's stream; its code, and for a failure
// the open error's text with it ("[00000002] $CHICON$ device driver open
// error!").
APIRET OpenHeadlessCamera(std::string* failure);
// What the consumer does with each frame it takes from the ring, on its
// own thread, before the frame's slot goes back: nothing may keep the slot.
using FrameVisitor = void (*)(const FrameSlot* slot);
// The same with the caller's own record beside the frame.
using FrameVisitorWith = void (*)(void* context, const FrameSlot* slot);
// The Obtain Thread and the consumer, which hands every frame to `visit`;
// a worker failure of the stream before is forgotten.
void StartHeadlessCapture(FrameVisitor visit);
void StartHeadlessCapture(FrameVisitorWith visit, void* context);
void WakeHeadless();
// Waits until woken or until ms pass (SEM_INDEFINITE_WAIT: no limit); true
// when woken. A signal or a worker's failure wakes it too: ask below.
bool WaitHeadless(ULONG ms);
// The first ending signal, 0 while none came.
int HeadlessEndingSignal();
// The text of a worker's failure box ("[00000009] Obtain Thread error!"),
// empty while none failed. The consumer's own failure is said in the same
// form ("[00000006] Supply Thread error!").
std::string HeadlessFailure();
// The last answer box's text, taken: empty when none came since.
std::string TakeHeadlessAnswer();
// Halts a script that runs (and any that would start), then waits until
// `finished` holds, within the grace; false when it never did.
bool HaltHeadlessScript(bool (*finished)());
// The capture stopped in the program's order; the camera close's code.
// With consumerWaitMs 0 the consumer is suspended wherever it is, as the
// program's shutdown does; otherwise it is asked to end after the frame it
// holds (a snapshot under way completed) and given that long, and once the
// camera is closed both workers are ended for real, so that a capture
// started again later finds no thread of the last one left.
APIRET StopHeadlessCapture(ULONG consumerWaitMs);
// The capture stopped if it still runs (at once), the boxes shown again,
// the semaphore closed; the camera close's code.
APIRET EndHeadless();
// "[0000001F] camera device close error!", the line of a failed close.
std::string CloseFailureText(APIRET rc);

GLIMPY_END
