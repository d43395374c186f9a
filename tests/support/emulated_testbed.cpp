#include "tests/support/emulated_testbed.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace glimpy_test {

namespace {

// A process with an emulated camera runs without the right to a real-time
// class: the emulation answers the program from a thread of this process,
// which a time-critical stream thread would keep waiting (a kernel driver
// has no such lock). Dropped before main, while this is the only thread,
// from the bounding set too, so that no command a script starts regains it.
__attribute__((constructor)) void DropRealtimeRight() {
    rlimit none{0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
    setrlimit(RLIMIT_NICE, &none);
    prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return;
    const unsigned bit = 1u << (CAP_SYS_NICE % 32);
    auto& word = data[CAP_SYS_NICE / 32];
    word.effective &= ~bit;
    word.permitted &= ~bit;
    word.inheritable &= ~bit;
    syscall(SYS_capset, &header, data);
}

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
