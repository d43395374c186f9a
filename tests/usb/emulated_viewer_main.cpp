// The viewer on an emulated USB camera: the profile's camera emulated at the
// usbfs level in this process (run it under umockdev's preload library),
// then the program exactly as its executable runs it. The pictures come from
// GLIMPY_SIM_SOURCE, as for the simulated camera.
#include <signal.h>

#include <cstdlib>

#include "resources/resources.h"
#include "shell/startup.h"
#include "tests/support/emulated_usb_camera.h"

int main() {
    glimpy_test::EmulatedFaults faults;
    if (const char* source = std::getenv("GLIMPY_SIM_SOURCE")) faults.source = source;
    if (const char* log = std::getenv("GLIMPY_EMULATED_LOG")) faults.logPath = log;
    // The emulation's own threads never take a terminating signal: the
    // driver's handler asks them to give the camera back.
    sigset_t set, old;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    // Never destroyed: the program ends the process itself.
    new glimpy_test::EmulatedUsbCamera(glimpy_test::EmulatedCameraLayout::Chicony(), faults);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    glimpy::AttachResources();
    glimpy::GlimpyMain();
}
