// SIGINT, SIGTERM and SIGHUP (Ctrl+C, a kill, a closed terminal), taken on
// a thread of their own instead of by handlers: blocked in every thread, so
// that no handler a library installs (the REXX interpreter installs its own)
// runs on a thread without its state. The first signal becomes the
// process's own orderly ending (the window program's WM_QUIT, a tool's
// stop); a second ends the process at once.
#pragma once

namespace platform {

using EndingAction = void (*)(int signal);

// Blocks the three signals in the calling thread, and so in every thread it
// starts afterwards (call it before any other thread exists), and takes
// them on a thread of its own. The first signal goes to `action`, on that
// thread; a second one ends the process as the signal itself would, through
// the handler a driver put there (the USB camera's gives the device back
// first) but never the interpreter's, with exit status 128 + N. Called
// again, only the action changes.
void TakeEndingSignals(EndingAction action);
// The first ending signal taken, 0 while none came.
int FirstEndingSignal();
// "SIGTERM" and the like.
const char* SignalName(int signal);

}  // namespace platform
