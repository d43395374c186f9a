// The control program's threads: a suspended thread runs no further, a
// suspended waiter does not come back, one asleep in a wait without a limit
// parks at its suspension alone, an ended thread cannot be suspended,
// one suspended and then ended leaves nothing behind, and a time-critical
// priority is granted only where the process may have it (refused with
// ERROR_ACCESS_DENIED otherwise).
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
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

// The counter goes up before the wait, so it shows only that the wait is near.
void Waiter(ULONG) {
    ++started;
    DosWaitEventSem(testSem, SEM_INDEFINITE_WAIT);
    woke = true;
}

std::atomic<long> waiterTask{0};  // the kernel's id of the sleeper below

void Sleeper(ULONG) {
    waiterTask = syscall(SYS_gettid);
    DosWaitEventSem(testSem, SEM_INDEFINITE_WAIT);
    woke = true;
}

// Whether the kernel's task `task` of this process sleeps in a futex wait.
bool InFutexWait(long task) {
    std::ifstream f("/proc/self/task/" + std::to_string(task) + "/syscall");
    std::string call;
    return f >> call && call == std::to_string(SYS_futex);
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
    // Read after the suspension has returned: from here on not one more turn may be counted.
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
    // Gives the thread time to get from its counter into the wait itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(DosSuspendThread(tid), NO_ERROR);
    // This post would release the waiter if it were not suspended.
    DosPostEventSem(sem);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(woke);
    // The parked waiter no longer waits on the semaphore.
    EXPECT_EQ(DosCloseEventSem(sem), NO_ERROR);
}

// Nothing but the suspension wakes a thread asleep in a wait without a
// limit: no post comes, and it parks all the same, to be ended.
TEST(Threads, SuspendedSleeperParksWithoutAPost) {
    HEV sem = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &sem, 0, 0), NO_ERROR);
    testSem = sem;
    woke = false;
    waiterTask = 0;
    TID tid = 0;
    ASSERT_EQ(DosCreateThread(&tid, Sleeper, 0, STACK_COMMITTED, 8192), NO_ERROR);
    bool asleep = false;
    for (int i = 0; i < 1000 && !asleep; ++i) {
        asleep = waiterTask != 0 && InFutexWait(waiterTask);
        if (!asleep) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(asleep) << "the waiter never went to sleep";
    ASSERT_EQ(DosSuspendThread(tid), NO_ERROR);
    EXPECT_TRUE(platform::EndSuspendedThread(tid, 10000)) << "the sleeper never woke to park";
    EXPECT_FALSE(woke);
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

size_t ThreadsOfProcess() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Each park point: a thread in a blocking wait, one at its next call into
// the layer. Ended, it is gone from the process; a hundred of them leave
// the count of threads where it was.
TEST(Threads, SuspendedThreadEndedForRealLeavesNothing) {
    struct Case {
        const char* what;
        PFNTHREAD entry;
    };
    const Case cases[] = {{"waiting on a semaphore", Waiter}, {"calling the layer", Spinner}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HEV sem = 0;
        ASSERT_EQ(DosCreateEventSem(nullptr, &sem, 0, 0), NO_ERROR);
        testSem = sem;
        const size_t before = ThreadsOfProcess();
        for (int i = 0; i < 100; ++i) {
            started = 0;
            TID tid = 0;
            ASSERT_EQ(DosCreateThread(&tid, c.entry, 0, STACK_COMMITTED, 8192), NO_ERROR);
            ASSERT_EQ(DosSuspendThread(tid), NO_ERROR);
            ASSERT_TRUE(platform::EndSuspendedThread(tid, 10000)) << "round " << i;
            EXPECT_EQ(DosSuspendThread(tid), ERROR_INVALID_THREADID);
        }
        // The system takes a thread off the list a moment after it ends.
        for (int i = 0; i < 1000 && ThreadsOfProcess() > before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(ThreadsOfProcess(), before);
        EXPECT_EQ(DosCloseEventSem(sem), NO_ERROR) << "an ended waiter still counts";
    }
}

TEST(Threads, PriorityIsBestEffort) {
    EXPECT_EQ(DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 99, 0), ERROR_INVALID_PARAMETER);
    APIRET rc = DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, 0);
    EXPECT_TRUE(rc == NO_ERROR || rc == ERROR_ACCESS_DENIED);
    // Gives this thread its regular priority back.
    DosSetPriority(PRTYS_THREAD, PRTYC_REGULAR, 0, 0);
}

}  // namespace
