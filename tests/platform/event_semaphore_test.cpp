// The event semaphores: post counts and return codes, waits and their
// timeouts, closing, handles, and posts, resets and waits from many threads
// at once (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/control_program.h"

namespace {

TEST(EventSemaphore, PostCountsAndReturnCodes) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, 0), NO_ERROR);
    ULONG count = 99;
    EXPECT_EQ(DosResetEventSem(hev, &count), ERROR_ALREADY_RESET);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DosPostEventSem(hev), NO_ERROR);
    EXPECT_EQ(DosPostEventSem(hev), ERROR_ALREADY_POSTED);  // the post still counts
    EXPECT_EQ(DosPostEventSem(hev), ERROR_ALREADY_POSTED);
    EXPECT_EQ(DosWaitEventSem(hev, SEM_INDEFINITE_WAIT), NO_ERROR);  // at once: posted
    EXPECT_EQ(DosResetEventSem(hev, &count), NO_ERROR);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(DosResetEventSem(hev, &count), ERROR_ALREADY_RESET);
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

TEST(EventSemaphore, CreatedPostedAndShared) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, DC_SEM_SHARED, 1), NO_ERROR);
    EXPECT_EQ(DosWaitEventSem(hev, 0), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
    EXPECT_EQ(DosCreateEventSem("\\SEM32\\X", &hev, 0, 0), ERROR_INVALID_PARAMETER);
}

TEST(EventSemaphore, WaitBlocksUntilPostedFromAnotherThread) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, 0), NO_ERROR);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        EXPECT_EQ(DosWaitEventSem(hev, SEM_INDEFINITE_WAIT), NO_ERROR);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    EXPECT_EQ(DosPostEventSem(hev), NO_ERROR);
    waiter.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(DosWaitEventSem(hev, 10), NO_ERROR);
    ULONG count = 0;
    DosResetEventSem(hev, &count);
    EXPECT_EQ(DosWaitEventSem(hev, 10), ERROR_TIMEOUT);
    DosCloseEventSem(hev);
}

TEST(EventSemaphore, ClosedOrUnknownHandlesFailCleanly) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, 0), NO_ERROR);
    ASSERT_EQ(DosCloseEventSem(hev), NO_ERROR);
    ULONG count = 0;
    for (HEV h : {hev, HEV{0}, HEV{0xDEADBEEF}}) {
        EXPECT_EQ(DosPostEventSem(h), ERROR_INVALID_HANDLE);
        EXPECT_EQ(DosResetEventSem(h, &count), ERROR_INVALID_HANDLE);
        EXPECT_EQ(DosWaitEventSem(h, SEM_INDEFINITE_WAIT), ERROR_INVALID_HANDLE);
        EXPECT_EQ(DosCloseEventSem(h), ERROR_INVALID_HANDLE);
    }
}

TEST(EventSemaphore, TooManyPosts) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, 0), NO_ERROR);
    for (int i = 0; i < 0xFFFF; ++i) ASSERT_LE(DosPostEventSem(hev), ERROR_ALREADY_POSTED);
    EXPECT_EQ(DosPostEventSem(hev), ERROR_TOO_MANY_POSTS);
    ULONG count = 0;
    EXPECT_EQ(DosResetEventSem(hev, &count), NO_ERROR);
    EXPECT_EQ(count, 0xFFFFu);
    DosCloseEventSem(hev);
}

TEST(EventSemaphore, ClosingWithWaitersIsRefused) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, 0), NO_ERROR);
    std::atomic<APIRET> waited{999};
    // A waiter's own limit, far beyond the test's course: a close let through
    // under it fails the test then, not at the run's timeout.
    constexpr ULONG kWaiterLimitMs = 60000;
    std::thread waiter([&] { waited = DosWaitEventSem(hev, kWaiterLimitMs); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    APIRET rc = NO_ERROR;
    while ((rc = DosCloseEventSem(hev)) == NO_ERROR && std::chrono::steady_clock::now() < until) {
        // Closed before the waiter came: it fails on the handle; start anew.
        waiter.join();
        EXPECT_EQ(waited, ERROR_INVALID_HANDLE);
        ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, 0), NO_ERROR);
        waiter = std::thread([&] { waited = DosWaitEventSem(hev, kWaiterLimitMs); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(rc, ERROR_SEM_BUSY);
    EXPECT_EQ(DosPostEventSem(hev), NO_ERROR);  // the semaphore still works
    waiter.join();
    EXPECT_EQ(waited, NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

// Handles are not reused: the handle of a closed semaphore keeps failing
// while the table's slots serve new ones, and never reaches them.
TEST(EventSemaphore, ClosedHandleNeverReachesANewSemaphore) {
    HEV old = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &old, 0, 0), NO_ERROR);
    ASSERT_EQ(DosCloseEventSem(old), NO_ERROR);
    std::vector<HEV> fresh;
    for (int i = 0; i < 1500; ++i) {  // more than the table holds: every slot turns over
        HEV hev = 0;
        ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, 0), NO_ERROR) << i;
        EXPECT_NE(hev, old);
        EXPECT_EQ(DosPostEventSem(old), ERROR_INVALID_HANDLE);
        EXPECT_EQ(DosWaitEventSem(old, 0), ERROR_INVALID_HANDLE);
        ULONG count = 0;
        EXPECT_EQ(DosResetEventSem(hev, &count), ERROR_ALREADY_RESET);  // the stale post missed it
        fresh.push_back(hev);
        if (fresh.size() == 500) {
            for (HEV h : fresh) ASSERT_EQ(DosCloseEventSem(h), NO_ERROR);
            fresh.clear();
        }
    }
    for (HEV h : fresh) ASSERT_EQ(DosCloseEventSem(h), NO_ERROR);
}

TEST(EventSemaphore, TimeoutIsNotCutShort) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, 0), NO_ERROR);
    for (ULONG ms : {1u, 30u, 120u}) {  // 120: past the wait's own wake-ups for a suspension
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(DosWaitEventSem(hev, ms), ERROR_TIMEOUT);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(ms));
    }
    DosCloseEventSem(hev);
}

// A post releases every thread waiting at that moment, even when the
// semaphore is reset right after.
TEST(EventSemaphore, PostReleasesEveryWaiterDespiteAnImmediateReset) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, 0), NO_ERROR);
    constexpr int kWaiters = 4;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] { released += DosWaitEventSem(hev, 5000) == NO_ERROR; });
    // All four wait once closing is refused and stays refused a while.
    for (int calm = 0; calm < 5;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        calm = DosCloseEventSem(hev) == ERROR_SEM_BUSY ? calm + 1 : 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ULONG count = 0;
    EXPECT_EQ(DosPostEventSem(hev), NO_ERROR);
    EXPECT_EQ(DosResetEventSem(hev, &count), NO_ERROR);
    EXPECT_EQ(count, 1u);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released, kWaiters);
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

// Several threads post while one waits and resets, as the driver and the
// Obtain Thread do: every post is counted exactly once, and what a poster
// wrote before posting is seen by the thread that counted the post.
TEST(EventSemaphore, PostsFromManyThreadsAreCountedExactly) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, 0), NO_ERROR);
    constexpr int kPosters = 4, kPosts = 20000;
    std::vector<char> written(kPosters * kPosts, 0);  // a cell per post, set before it
    std::atomic<int> refused{0};
    // The posters keep within a few thousand posts of what the waiter has
    // counted, however the threads are scheduled, so that the count stays
    // far from its limit of 0xFFFF and a refusal is a fault. Relaxed: these
    // two order nothing, the semaphore alone orders the cells.
    std::atomic<long> posted{0}, counted{0};
    constexpr long kAhead = 4096;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kPosts; ++i) {
                while (posted.load(std::memory_order_relaxed) -
                           counted.load(std::memory_order_relaxed) >
                       kAhead)
                    std::this_thread::yield();
                posted.fetch_add(1, std::memory_order_relaxed);
                written[p * kPosts + i] = 1;
                APIRET rc;
                while ((rc = DosPostEventSem(hev)) == ERROR_TOO_MANY_POSTS) ++refused;
                ASSERT_TRUE(rc == NO_ERROR || rc == ERROR_ALREADY_POSTED) << rc;
                if (i % 64 == 0) std::this_thread::yield();
            }
        });
    long total = 0;
    int resets = 0;
    while (total < long{kPosters} * kPosts) {
        ASSERT_EQ(DosWaitEventSem(hev, 10000), NO_ERROR) << "a post was lost at " << total;
        ULONG count = 0;
        APIRET rc = DosResetEventSem(hev, &count);
        ASSERT_TRUE(rc == NO_ERROR || rc == ERROR_ALREADY_RESET) << rc;
        ASSERT_EQ(rc == NO_ERROR, count > 0u);
        total += count;
        counted.store(total, std::memory_order_relaxed);
        resets += rc == NO_ERROR;
    }
    // Read before the posters are joined: only the resets order these reads
    // after the posters' writes (ThreadSanitizer checks that they do).
    int seen = 0;
    for (char c : written) seen += c;
    EXPECT_EQ(seen, kPosters * kPosts);
    for (auto& t : posters) t.join();
    ULONG rest = 0;
    EXPECT_EQ(DosResetEventSem(hev, &rest), ERROR_ALREADY_RESET);
    EXPECT_EQ(total, long{kPosters} * kPosts);
    EXPECT_GT(resets, 1);
    EXPECT_EQ(refused, 0);  // the count never came near 0xFFFF
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
}

// A wait that timed out no longer counts among the semaphore's waiters:
// nothing else would ever take it off, and the semaphore could not close.
TEST(EventSemaphore, TimedOutWaitNoLongerCountsAmongWaiters) {
    HEV sem = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &sem, 0, 0), NO_ERROR);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(DosWaitEventSem(sem, 5), ERROR_TIMEOUT);
    EXPECT_EQ(DosCloseEventSem(sem), NO_ERROR);
}

// Two threads hand a turn back and forth through two semaphores, each
// waiting for its turn, posting the other's and resetting its own; a lost
// wake-up would stall one side until the timeout (nothing else wakes a
// waiter that is not suspended): the slowest round stays far below it.
TEST(EventSemaphore, PingPongLosesNoWakeUp) {
    HEV ping = 0, pong = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &ping, 0, 0), NO_ERROR);
    ASSERT_EQ(DosCreateEventSem(nullptr, &pong, 0, 0), NO_ERROR);
    constexpr int kRounds = 5000;
    int turn = 0;  // handed over by the semaphores alone
    std::chrono::steady_clock::duration slowest[2] = {};
    auto side = [&](HEV mine, HEV other, int parity) {
        for (int i = 0; i < kRounds; ++i) {
            const auto began = std::chrono::steady_clock::now();
            ASSERT_EQ(DosWaitEventSem(mine, 5000), NO_ERROR) << "stalled in round " << i;
            slowest[parity] = std::max(slowest[parity], std::chrono::steady_clock::now() - began);
            ULONG count = 0;
            ASSERT_EQ(DosResetEventSem(mine, &count), NO_ERROR);
            ASSERT_EQ(count, 1u);
            ASSERT_EQ(turn % 2, parity);
            ++turn;
            ASSERT_EQ(DosPostEventSem(other), NO_ERROR);
        }
    };
    std::thread b(side, pong, ping, 1);
    ASSERT_EQ(DosPostEventSem(ping), NO_ERROR);
    side(ping, pong, 0);
    b.join();
    EXPECT_EQ(turn, 2 * kRounds);
    // A lost wake-up waits out the 5 s limit; a round otherwise takes
    // microseconds, and on the busiest machine far below a second.
    for (const auto& s : slowest)
        EXPECT_LT(s, std::chrono::seconds(2)) << "a wake-up was lost and waited out the limit";
    ULONG count = 0;
    EXPECT_EQ(DosResetEventSem(ping, &count), NO_ERROR);  // b's last post
    EXPECT_EQ(count, 1u);
    DosCloseEventSem(ping);
    DosCloseEventSem(pong);
}

}  // namespace
