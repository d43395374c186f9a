// The one umockdev test bed of a process (umockdev redirects the whole
// process to one), shared by every camera emulated at a time: made with the
// first and ended with the last.
#pragma once
#include <signal.h>
#include <umockdev.h>

namespace glimpy_test {

UMockdevTestbed* AcquireTestbed();
void ReleaseTestbed();

// Runs start with SIGINT, SIGTERM, SIGHUP and SIGQUIT blocked, so that the
// threads it starts (an emulated camera's for a whole program run) never
// take them: the program's own handling must.
template <typename Start>
void WithEndingSignalsBlocked(Start start) {
    sigset_t set, old;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    start();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace glimpy_test
