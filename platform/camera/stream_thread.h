// What each camera back end's own stream thread does first: it names itself
// (as the benchmarks and a debugger find it), leaves the program's ending
// signals to the program's threads, and asks for a real-time class above the
// program's own threads where the system allows it, since the bus keeps time.
#pragma once
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include "platform/camera/usb_give_back.h"

namespace platform {

inline void BecomeStreamThread(const char* name) {
    pthread_setname_np(pthread_self(), name);
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kGiveBackSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    sched_param param{};
    param.sched_priority = 20;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace platform
