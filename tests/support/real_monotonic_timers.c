/* Preloaded before libfaketime for a run under a faked date: the wall clock
   is faked and the monotonic clock left real (FAKETIME_DONT_FAKE_MONOTONIC),
   but libfaketime still moves absolute deadlines given to the kernel
   (timerfd_settime, clock_nanosleep) by the date's offset, which puts a
   monotonic deadline years away or makes it invalid. These two hand a
   monotonic deadline to the kernel as it is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

int timerfd_settime(int fd, int flags, const struct itimerspec* value, struct itimerspec* old) {
    return (int)syscall(SYS_timerfd_settime, fd, flags, value, old);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request,
                    struct timespec* remain) {
    if (clock != CLOCK_MONOTONIC && clock != CLOCK_BOOTTIME) {
        int (*next)(clockid_t, int, const struct timespec*, struct timespec*) =
            (int (*)(clockid_t, int, const struct timespec*, struct timespec*))dlsym(
                RTLD_NEXT, "clock_nanosleep");
        return next(clock, flags, request, remain);
    }
    return syscall(SYS_clock_nanosleep, clock, flags, request, remain) == 0 ? 0 : errno;
}
