// The Supply Thread: consumer of the frame ring, decoder, repaint requests
// and snapshots.
#pragma once
#include <atomic>

#include "capture/frame_ring.h"
#include "platform/pm_types.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

// Set by the main thread once its message loop has ended: frames decoded
// after it raise no repaint (the window is going away) and no snapshot.
extern std::atomic<uint8_t> ShuttingDown;
// Set by the main thread when WinCreateStdWindow has returned; a frame
// decoded before it is kept in the picture and shown by the first paint.
extern std::atomic<HWND> ClientWindowHandle;

void SupplyThread(ULONG);

// The per-frame work before the window: the frame check, then the decode
// into the picture buffer, which leaves the decode status flag 1 for a
// clean scan. False when the check rejected the frame and nothing was
// decoded.
bool CheckAndDecodeFrame(const FrameSlot* slot);
// The same, true only when the frame passed the check and its scan decoded
// cleanly (the frames the viewer's snapshot and serve's stream take).
bool CheckAndDecodeCleanly(const FrameSlot* slot);
// The verdict of CheckAndDecodeCleanly without the picture: the frame
// check, then the scan's codes walked as the decoder walks them; the same
// answer for every frame, at a fraction of the cost. The picture buffer is
// left as it was.
bool CheckCleanly(const FrameSlot* slot);

GLIMPY_END
