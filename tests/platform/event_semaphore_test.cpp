#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

}  // namespace
