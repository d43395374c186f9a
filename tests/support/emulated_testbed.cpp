/*
 * Counts the users of one test bed under a mutex: the first acquire creates it and the release
 * that reaches zero drops it, so the calls must be paired.
 */
#include "tests/support/emulated_testbed.h"

#include <mutex>

namespace glimpy_test {

namespace {
std::mutex testbedMutex;
UMockdevTestbed* sharedTestbed = nullptr;
int sharedTestbedUsers = 0;
}  // namespace

UMockdevTestbed* AcquireTestbed() {
    std::lock_guard<std::mutex> lock(testbedMutex);
    if (sharedTestbedUsers++ == 0) sharedTestbed = umockdev_testbed_new();
    return sharedTestbed;
}

void ReleaseTestbed() {
    std::lock_guard<std::mutex> lock(testbedMutex);
    if (--sharedTestbedUsers == 0) {
        g_object_unref(sharedTestbed);
        sharedTestbed = nullptr;
    }
}

}  // namespace glimpy_test
