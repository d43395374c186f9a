// The frame ring tests' fixture: a fresh ring with its two semaphores.
#pragma once
#include <gtest/gtest.h>

#include "capture/capture_state.h"
#include "capture/frame_ring.h"

namespace glimpy_test {

// A fresh ring with its two semaphores, as the main thread leaves it.
class RingFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        using namespace glimpy;
        ResetCaptureState();
        ASSERT_EQ(DosCreateEventSem(nullptr, &Ring.FrameFreeSem, 0, 0), NO_ERROR);
        ASSERT_EQ(DosCreateEventSem(nullptr, &Ring.FrameReadySem, 0, 0), NO_ERROR);
    }
    void TearDown() override {
        using namespace glimpy;
        DosCloseEventSem(Ring.FrameReadySem);
        DosCloseEventSem(Ring.FrameFreeSem);
    }
    static glimpy::FrameSlot* Slot(int i) { return &glimpy::Ring.slots[i]; }
};

}  // namespace glimpy_test
