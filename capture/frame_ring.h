// The ring of three frame slots between the Obtain Thread (producer) and the
// Supply Thread (consumer). Nothing is locked: each cursor and count has one
// writer, and the two event semaphores order the accesses to the slots.
#pragma once
#include <cstdint>

#include "platform/control_program.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

struct FrameSlot {
    FrameSlot* next;
    uint8_t* start;
    uint8_t* end;
};

struct FrameRing {
    FrameSlot slots[3];
    FrameSlot* obtainCursor;   // Obtain Thread only
    FrameSlot* supplyCursor;   // Supply Thread only
    uint32_t freeSlotCount;    // Obtain Thread only
    uint32_t readyFrameCount;  // Supply Thread only
    HEV FrameReadySem;         // posted per frame handed over
    HEV FrameFreeSem;          // posted per slot given back
};

extern uint8_t FrameSlotStorage[3][kFrameSlotSize];
extern FrameRing Ring;

// The ring's state at load; the semaphores are created by the main thread.
FrameRing InitialFrameRing();

// Obtain Thread: the frame in the Obtain cursor's slot ends at frameEnd.
// Yields where the gathering goes on.
APIRET CompleteFrame(uint8_t* frameEnd, uint8_t** writePosition, uint8_t** slotLimit);
// Supply Thread: the next frame handed over; blocks while none is known.
APIRET TakeFrame(FrameSlot** slot);
// Supply Thread: gives the slot last taken back.
APIRET ReleaseFrame();

GLIMPY_END
