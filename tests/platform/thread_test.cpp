// The control program's threads: a suspended thread runs no further, a
// suspended waiter does not come back, an ended thread cannot be suspended,
// and a time-critical priority is granted only where the process may have
// it (refused with ERROR_ACCESS_DENIED otherwise).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/control_program.h"

namespace {

std::atomic<int> spins{0};
HEV testSem = 0;
std::atomic<bool> woke{false};
std::atomic<int> started{0};

void Spinner(ULONG) {
    for (;;) {
        DosPostEventSem(testSem);  // a call into the layer: a park point
        ++spins;
    }
}

void Waiter(ULONG) {
    ++started;
    DosWaitEventSem(testSem, SEM_INDEFINITE_WAIT);
    woke = true;
}

void Exiter(ULONG arg) {
    ++started;
    DosExit(EXIT_THREAD, 0);
    spins = static_cast<int>(arg);  // never reached
}

TEST(Threads, SuspendedThreadNeverRunsOn) {
    ASSERT_EQ(DosCreateEventSem(nullptr, &testSem, 0, 0), NO_ERROR);
    TID tid = 0;
    ASSERT_EQ(DosCreateThread(&tid, Spinner, 0, STACK_COMMITTED, 8192), NO_ERROR);
    while (spins < 1000) std::this_thread::yield();
    ASSERT_EQ(DosSuspendThread(tid), NO_ERROR);
    int seen = spins;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(spins, seen);
    EXPECT_EQ(DosSuspendThread(tid), NO_ERROR);  // again: no effect
}

TEST(Threads, SuspendedWaiterDoesNotComeBack) {
    HEV sem = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &sem, 0, 0), NO_ERROR);
    testSem = sem;
    started = 0;
    TID tid = 0;
    ASSERT_EQ(DosCreateThread(&tid, Waiter, 0, STACK_COMMITTED, 8192), NO_ERROR);
    while (started == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(DosSuspendThread(tid), NO_ERROR);
    DosPostEventSem(sem);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(woke);
    // The parked waiter no longer waits on the semaphore.
    EXPECT_EQ(DosCloseEventSem(sem), NO_ERROR);
}

TEST(Threads, ExitedThreadCannotBeSuspended) {
    started = 0;
    TID tid = 0;
    ASSERT_EQ(DosCreateThread(&tid, Exiter, 7, STACK_COMMITTED, 8192), NO_ERROR);
    while (started == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(DosSuspendThread(tid), ERROR_INVALID_THREADID);
    EXPECT_EQ(DosSuspendThread(12345), ERROR_INVALID_THREADID);
}

TEST(Threads, PriorityIsBestEffort) {
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 99, 0), ERROR_INVALID_PARAMETER);
    APIRET rc = DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, 0);
    EXPECT_TRUE(rc == NO_ERROR || rc == ERROR_ACCESS_DENIED);
    DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 0, 0);
}

}  // namespace
