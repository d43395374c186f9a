/*
 * Passes frames between two threads by moving cursors, without copying their bytes. CompleteFrame
 * posts one semaphore and ReleaseFrame the other; each side adds the post count it collects to a
 * counter of its own.
 */
#include "capture/frame_ring.h"

GLIMPY_BEGIN

alignas(64) uint8_t FrameSlotStorage[3][kFrameSlotSize];

namespace {
// Three slots in a circle; the Obtain Thread fills slot 0 first, and the
// Supply Thread's cursor stands one behind it, with one frame counted ready
// so that its first take waits.
constexpr FrameRing LoadState() {
    FrameRing r{};
    for (int i = 0; i < 3; ++i) {
        // Links point into the global Ring, so a returned copy is of use only once assigned to it.
        r.slots[i].next = &Ring.slots[(i + 1) % 3];
        r.slots[i].start = FrameSlotStorage[i];
        r.slots[i].end = nullptr;
    }
    r.obtainCursor = &Ring.slots[0];
    r.supplyCursor = &Ring.slots[2];
    r.freeSlotCount = 3;
    r.readyFrameCount = 1;
    r.FrameReadySem = 0;
    r.FrameFreeSem = 0;
    return r;
}
}  // namespace

constinit FrameRing Ring = LoadState();

FrameRing InitialFrameRing() {
    return LoadState();
}

APIRET CompleteFrame(uint8_t* frameEnd, uint8_t** writePosition, uint8_t** slotLimit) {
    FrameSlot* slot = Ring.obtainCursor;
    slot->end = frameEnd;
    ULONG released = 0;
    APIRET rc = DosResetEventSem(Ring.FrameFreeSem, &released);
    if (rc == NO_ERROR) {
        Ring.freeSlotCount += released;
    } else if (rc != ERROR_ALREADY_RESET) {
        return rc;
    }
    // The count includes the slot being filled. From 3, two handovers without a release leave 1,
    // so a third frame is dropped.
    if (Ring.freeSlotCount <= 1) {
        // Dropped: gather the next frame into the same slot.
        *writePosition = slot->start;
        return NO_ERROR;
    }
    rc = DosPostEventSem(Ring.FrameReadySem);
    // An already posted semaphore still counts this post, so it is no failure.
    if (rc != NO_ERROR && rc != ERROR_ALREADY_POSTED) return rc;
    Ring.freeSlotCount -= 1;
    Ring.obtainCursor = slot->next;
    *writePosition = Ring.obtainCursor->start;
    *slotLimit = Ring.obtainCursor->start + kFrameSlotSize;
    return NO_ERROR;
}

APIRET TakeFrame(FrameSlot** slot) {
    // Retires the frame taken last. If two posts are collected after a wait, the next call goes
    // from 2 to 1 and does not block.
    Ring.readyFrameCount -= 1;
    if (Ring.readyFrameCount == 0) {
        APIRET rc = DosWaitEventSem(Ring.FrameReadySem, SEM_INDEFINITE_WAIT);
        if (rc != NO_ERROR) return rc;
        ULONG posted = 0;
        rc = DosResetEventSem(Ring.FrameReadySem, &posted);
        if (rc != NO_ERROR) return rc;
        Ring.readyFrameCount += posted;
    }
    Ring.supplyCursor = Ring.supplyCursor->next;
    *slot = Ring.supplyCursor;
    return NO_ERROR;
}

APIRET ReleaseFrame() {
    APIRET rc = DosPostEventSem(Ring.FrameFreeSem);
    if (rc == NO_ERROR || rc == ERROR_ALREADY_POSTED) return NO_ERROR;
    return rc;
}

GLIMPY_END
