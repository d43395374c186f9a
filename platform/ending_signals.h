// SIGINT, SIGTERM and SIGHUP (Ctrl+C, a kill, a closed terminal), taken on
// a thread of their own instead of by handlers: blocked in every thread the
// program starts, so that no handler a library installs (the REXX
// interpreter installs its own) runs on a thread without its state. A
// thread the program did not start (a library's, started before main) has
// them unblocked: a handler there hands them to that thread, so that they
// never end the process at their default. The first signal becomes the
// process's own orderly ending (the window program's WM_QUIT, a tool's
// stop); a second ends the process at once.
#pragma once
#include <signal.h>

namespace platform {

// The signals that end the program in its orderly way: SIGINT, SIGTERM,
// SIGHUP (Ctrl+C, a kill, a closed terminal).
sigset_t EndingSignalSet();
// An ending signal that came while the process already ends: it ends now,
// as that signal ends it (through the handler a driver put there: the USB
// camera's gives the device back first), never through the interpreter's,
// and never returns.
[[noreturn]] void EndAtOnce(int sig);

using EndingAction = void (*)(int signal);

// Blocks the three signals in the calling thread, and so in every thread it
// starts afterwards (call it before any other thread exists), and takes
// them on a thread of its own. The first signal goes to `action`, on that
// thread; a second one ends the process at once (EndAtOnce). Called again,
// only the action changes.
void TakeEndingSignals(EndingAction action);
// The first ending signal taken, 0 while none came.
int FirstEndingSignal();
// The handler that hands an ending signal on to the thread that takes them
// (and, once the process ends at once, leaves it to its default). A driver
// that ends the process on a signal in its own way sets its handler over
// this one and calls it while no ending is under way.
void ForwardEndingSignal(int signal);
// "SIGTERM" and the like.
const char* SignalName(int signal);

}  // namespace platform
