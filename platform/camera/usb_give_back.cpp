#include "platform/camera/usb_give_back.h"

#include <linux/usbdevice_fs.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <atomic>

#include "platform/ending_signals.h"

namespace platform {

namespace {

// The usbfs descriptor, the interfaces claimed and those whose kernel driver
// is to be bound again if the process is ended by a signal while the camera
// is open.
struct GiveBack {
    std::atomic<int> fd{-1};
    int claimed[2] = {-1, -1};
    int detached[2] = {-1, -1};
    struct sigaction old[4];
    bool armed = false;
};
GiveBack giveBack;

void GiveBackAndEnd(int sig) {
    // A first ending signal on a thread the program did not start becomes
    // the program's orderly ending, which gives the camera back itself.
    for (int i = 0; i < 4; ++i)
        if (kGiveBackSignals[i] == sig && giveBack.old[i].sa_handler == ForwardEndingSignal &&
            FirstEndingSignal() == 0) {
            ForwardEndingSignal(sig);
            return;
        }
    int fd = giveBack.fd.exchange(-1);
    if (fd >= 0) {
        // Every interface released first: the video driver binds the
        // streaming interface when it is given the control interface.
        for (int ifno : giveBack.claimed) {
            unsigned int n = static_cast<unsigned int>(ifno);
            if (ifno >= 0) ioctl(fd, USBDEVFS_RELEASEINTERFACE, &n);
        }
        for (int ifno : giveBack.detached) {
            usbdevfs_ioctl command{ifno, USBDEVFS_CONNECT, nullptr};
            if (ifno >= 0) ioctl(fd, USBDEVFS_IOCTL, &command);
        }
    }
    for (int i = 0; i < 4; ++i)
        if (kGiveBackSignals[i] == sig) sigaction(sig, &giveBack.old[i], nullptr);
    raise(sig);
}

}  // namespace

void ArmGiveBackOnSignal(int fd, const int claimed[2], const int detached[2]) {
    if (fd < 0 || (detached[0] < 0 && detached[1] < 0)) return;
    for (int k = 0; k < 2; ++k) {
        giveBack.claimed[k] = claimed[k];
        giveBack.detached[k] = detached[k];
    }
    struct sigaction sa {};
    sa.sa_handler = GiveBackAndEnd;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 4; ++i) {
        struct sigaction old {};
        sigaction(kGiveBackSignals[i], nullptr, &old);
        // A signal the process ignores or handles itself is left alone;
        // the ending signals' hand-over is the default's stand-in.
        if (old.sa_handler != SIG_DFL && old.sa_handler != ForwardEndingSignal) {
            giveBack.old[i] = old;
            continue;
        }
        sigaction(kGiveBackSignals[i], &sa, &giveBack.old[i]);
    }
    giveBack.fd = fd;
    giveBack.armed = true;
}

void DisarmGiveBackOnSignal() {
    if (!giveBack.armed) return;
    giveBack.fd = -1;
    for (int i = 0; i < 4; ++i) sigaction(kGiveBackSignals[i], &giveBack.old[i], nullptr);
    giveBack.armed = false;
}

}  // namespace platform
