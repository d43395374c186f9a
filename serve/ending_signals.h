// The signals that end a command-line run in the orderly way: SIGINT,
// SIGTERM and SIGHUP (Ctrl+C, a kill, a closed terminal). They are blocked
// in the calling thread before any other thread exists, so every thread
// inherits the block and only the waiting thread takes them; after the
// first one the defaults come back, so a second ends the process at once.
#pragma once

namespace glimpy::serve {

class EndingSignals {
  public:
    EndingSignals();   // blocks them
    ~EndingSignals();  // unblocks them, defaults restored
    // Waits up to ms for one; yields its number, 0 when none came.
    int Wait(int ms);
    // After the first: a second one ends the process at once.
    void Release();

  private:
    bool released_ = false;
};

}  // namespace glimpy::serve
