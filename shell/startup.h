// The program's entry: start-up, the message loop and the shutdown.
#pragma once
#include "platform/control_program.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

[[noreturn]] void GlimpyMain();

// The capture part of start-up and shutdown, which the headless snapshot
// runs as the program does.
// The camera device opened for the driver's stream.
APIRET OpenCameraDevice();
// The three event semaphores, then the Obtain Thread and the consumer of
// the ring (the Supply Thread in the program).
void StartCapture(PFNTHREAD supplyEntry, TID* obtainId, TID* supplyId);
// Both workers suspended, the semaphores closed, the camera stopped, set
// back to alternate setting 0 and closed; yields the close's return code.
APIRET StopCapture(TID supplyId, TID obtainId);

GLIMPY_END
