/*
 * Blocks the ending signals for the calling thread, hands them out one at a time through a timed
 * wait, and after the first can leave a detached thread waiting for the next.
 */
#include "serve/ending_signals.h"

#include <pthread.h>
#include <signal.h>

#include <ctime>

#include "platform/ending_signals.h"

namespace glimpy::serve {

namespace {

void* SecondSignal(void*) {
    sigset_t set = platform::EndingSignalSet();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    platform::EndAtOnce(sig);
}

}  // namespace

EndingSignals::EndingSignals() {
    sigset_t set = platform::EndingSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

EndingSignals::~EndingSignals() {
    // With the watcher running the block must stay: unblocked, a second signal could take its
    // default action here instead of reaching sigwait.
    if (watching_) return;
    sigset_t set = platform::EndingSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int EndingSignals::Wait(int ms) {
    sigset_t set = platform::EndingSignalSet();
    // 1500 ms becomes 1 s and 500000000 ns.
    timespec limit{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    siginfo_t info;
    int sig = sigtimedwait(&set, &info, &limit);
    return sig > 0 ? sig : 0;
}

void EndingSignals::WatchForSecond() {
    if (watching_) return;
    watching_ = true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t watcher;
    if (pthread_create(&watcher, &attr, SecondSignal, nullptr) == 0) pthread_setname_np(watcher, "signals");
    pthread_attr_destroy(&attr);
}

}  // namespace glimpy::serve
