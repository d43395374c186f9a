/*
 * Creates, closes and resets what one capture run shares; the reset belongs after closing and
 * before creating, because it overwrites the ring's semaphore handles.
 */
#include "capture/capture_state.h"

#include <cstring>

#include "capture/driver_interface.h"
#include "capture/frame_ring.h"
#include "capture/obtain_thread.h"
#include "capture/stream_frames.h"

GLIMPY_BEGIN

void CreateStreamSemaphores() {
    HEV iso = 0;
    (void)DosCreateEventSem(nullptr, &iso, DC_SEM_SHARED, 0);
    StartParameters.hevIsoDone = iso;
    (void)DosCreateEventSem(nullptr, &Ring.FrameFreeSem, 0, 0);
    (void)DosCreateEventSem(nullptr, &Ring.FrameReadySem, 0, 0);
}

void CloseStreamSemaphores() {
    (void)DosCloseEventSem(Ring.FrameReadySem);
    (void)DosCloseEventSem(Ring.FrameFreeSem);
    (void)DosCloseEventSem(IsoDoneSem());
}

void ResetCaptureState() {
    // Sets both ring semaphore handles to 0, while hevIsoDone in the start packet keeps its value.
    Ring = InitialFrameRing();
    ResetStreamState();
    ResetNegotiationPackets();
    std::memset(TransferBuffer, 0, sizeof TransferBuffer);
}

GLIMPY_END
