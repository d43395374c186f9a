/*
 * Consumes the frame ring: each slot taken is checked, decoded into the picture, handed to the
 * window for painting and then given back. DecodeStatusFlag carries the verdict on a scan; it is
 * shared, so it must be read before the next frame is decoded or judged.
 */
#include "shell/supply_thread.h"

#include "capture/frame_ring.h"
#include "decoder/decoder_buffers.h"
#include "decoder/frame_check.h"
#include "decoder/frame_decoder.h"
#include "decoder/picture_buffer.h"
#include "platform/pm_window.h"
#include "report/error_reporting.h"
#include "shell/client_window.h"
#include "snapshot/take_snapshot.h"

GLIMPY_BEGIN

std::atomic<uint8_t> ShuttingDown{0};
std::atomic<HWND> ClientWindowHandle{0};

bool CheckAndDecodeFrame(const FrameSlot* slot) {
    if (!FrameCheck(slot->start, slot->end)) return false;
    // Set afresh for each frame, so that an earlier bad scan does not count against this one.
    DecodeStatusFlag = 1;
    DecodeFrame(slot->start, slot->end);
    return true;
}

bool CheckAndDecodeCleanly(const FrameSlot* slot) {
    return CheckAndDecodeFrame(slot) && DecodeStatusFlag == 1;
}

bool CheckCleanly(const FrameSlot* slot) {
    if (!FrameCheck(slot->start, slot->end)) return false;
    DecodeStatusFlag = 1;
    JudgeFrame(slot->start, slot->end);
    return DecodeStatusFlag == 1;
}

void SupplyThread(ULONG) {
    HAB hab = StartWorker();
    for (;;) {
        FrameSlot* slot = nullptr;
        APIRET rc = TakeFrame(&slot);
        if (rc != NO_ERROR) ReportWorkerFailure(hab, rc, kStrSupplyError);
        if (CheckAndDecodeFrame(slot)) {
            // The paint shows what the decoder wrote, clean or not.
            HandOverPicture();
            HWND client = ClientWindowHandle.load();
            // An unclean frame leaves a snapshot request pending for a later one.
            if (DecodeStatusFlag == 1 && client != NULLHANDLE && !ShuttingDown.load()) {
                // The second test keeps quiet about a window that went away during the call.
                if (!WinInvalidateRect(client, nullptr, FALSE) && !ShuttingDown.load())
                    ReportWorkerFailure(hab, 0, kStrSupplyError);
                if (SnapshotRequestFlag.load() == 1 && !ShuttingDown.load()) {
                    // Cleared first, so a command given during the snapshot asks for another.
                    SnapshotRequestFlag = 0;
                    TakeSnapshot();
                }
            }
        }
        // Rejected frames come here too, so their slots also go back.
        rc = ReleaseFrame();
        if (rc != NO_ERROR) ReportWorkerFailure(hab, rc, kStrSupplyError);
    }
}

GLIMPY_END
