// Gives a camera's video interfaces back to their kernel driver when the
// process is ended by a terminating signal (Ctrl+C and the like) while the
// camera is open: the claimed interfaces are released and the detached ones
// bound again, with plain usbfs requests, before the signal ends the process.
#pragma once
#include <signal.h>

namespace platform {

inline constexpr int kGiveBackSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// fd is the camera's usbfs descriptor; -1 entries are not in use. Nothing is
// armed when no interface was detached.
void ArmGiveBackOnSignal(int fd, const int claimed[2], const int detached[2]);
// At close: the signals' earlier actions again.
void DisarmGiveBackOnSignal();

}  // namespace platform
