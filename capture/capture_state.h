// Setting up and tearing down what a run of the capture path shares: the
// three event semaphores, and the lasting state of the ring, the streaming
// loop and the negotiation packets.
#pragma once
#include "profile/capture_profile.h"

GLIMPY_BEGIN

// IsoDoneSem (shared: the driver posts it; stored straight into the start
// parameter packet), then FrameFreeSem and FrameReadySem, all unnamed and
// reset. Their results are not examined.
void CreateStreamSemaphores();
// FrameReadySem, FrameFreeSem, IsoDoneSem, in that order; results not examined.
void CloseStreamSemaphores();

// The ring, the streaming loop, the negotiation packets and the transfer
// buffer as they are at load, so that a run can start afresh.
void ResetCaptureState();

GLIMPY_END
