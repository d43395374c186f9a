// The project's emulated V4L2 camera inside a program of any kind: preloaded
// after umockdev's preload library, its constructor emulates the camera of
// the kernel's video driver in the process before the program's main, so
// that the program opens /dev/video0 as its own camera. The node stats as
// a character device and answers select as a capture node does (never
// writable), though its backing is a regular file for mmap. serve_cpu.sh
// runs ustreamer on it.
//   LD_PRELOAD="libumockdev-preload.so libglimpy_emulated_v4l2.so" PROGRAM
#include <dlfcn.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/emulated_testbed.h"
#include "tests/support/emulated_v4l2_camera.h"

namespace {

__attribute__((constructor)) void EmulateCamera() {
    glimpy_test::EmulatedV4l2Layout layout = glimpy_test::EmulatedV4l2Layout::Chicony();
    layout.characterDevices = true;
    glimpy_test::WithEndingSignalsBlocked(
        [&] { new glimpy_test::EmulatedV4l2Camera(layout, glimpy_test::EmulatedV4l2Faults{}); });
}

// Whether fd is the emulated capture node (umockdev has opened its backing
// file in the test bed for it).
bool IsNode(int fd) {
    const char* root = std::getenv("UMOCKDEV_DIR");
    if (!root) return false;
    char link[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    return n > 0 && std::string(link, static_cast<size_t>(n)) == std::string(root) + "/dev/video0";
}

}  // namespace

extern "C" int select(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* errorSet,
                      timeval* timeout) {
    using Select = int (*)(int, fd_set*, fd_set*, fd_set*, timeval*);
    static const auto real = reinterpret_cast<Select>(dlsym(RTLD_NEXT, "select"));
    if (writeSet)
        for (int fd = 0; fd < nfds; ++fd)
            if (FD_ISSET(fd, writeSet) && IsNode(fd)) FD_CLR(fd, writeSet);
    return real(nfds, readSet, writeSet, errorSet, timeout);
}
