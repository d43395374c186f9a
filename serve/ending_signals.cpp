#include "serve/ending_signals.h"

#include <signal.h>

#include <cerrno>
#include <ctime>
#include <initializer_list>

namespace glimpy::serve {

namespace {
sigset_t EndingSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}
}  // namespace

EndingSignals::EndingSignals() {
    sigset_t set = EndingSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

EndingSignals::~EndingSignals() { Release(); }

int EndingSignals::Wait(int ms) {
    sigset_t set = EndingSet();
    timespec limit{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    siginfo_t info;
    int sig = sigtimedwait(&set, &info, &limit);
    return sig > 0 ? sig : 0;
}

void EndingSignals::Release() {
    if (released_) return;
    released_ = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    sigset_t set = EndingSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace glimpy::serve
