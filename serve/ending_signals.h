// The signals that end a command-line run in the orderly way: SIGINT,
// SIGTERM and SIGHUP (Ctrl+C, a kill, a closed terminal). They are blocked
// in the calling thread before any other thread exists, so every thread
// inherits the block and only the waiting thread takes them; once the first
// has come, a second one ends the process at once, as in the viewer (a
// driver's handler first: the USB camera's gives the device back).
#pragma once

namespace glimpy::serve {

class EndingSignals {
  public:
    EndingSignals();   // blocks them
    ~EndingSignals();  // unblocks them again when none came
    // Waits up to ms for one; yields its number, 0 when none came.
    int Wait(int ms);
    // After the first: from now on a second one ends the process at once.
    void WatchForSecond();

  private:
    bool watching_ = false;
};

}  // namespace glimpy::serve
