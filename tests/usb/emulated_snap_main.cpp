// glimpy-tool snap on an emulated USB camera: the profile's camera emulated
// at the usbfs level in this process (run it under umockdev's preload
// library), then the snap command as glimpy-tool runs it for 640x360, with
// this program's arguments. The pictures come from GLIMPY_SIM_SOURCE.
#include <signal.h>

#include <cstdlib>

#include "tests/support/emulated_usb_camera.h"
#include "tools/tool_commands.h"

int main(int argc, char** argv) {
    glimpy_test::EmulatedFaults faults;
    if (const char* source = std::getenv("GLIMPY_SIM_SOURCE")) faults.source = source;
    if (const char* log = std::getenv("GLIMPY_EMULATED_LOG")) faults.logPath = log;
    // The emulation's own threads never take a terminating signal.
    sigset_t set, old;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    // Never destroyed: the camera stays attached until the process ends.
    new glimpy_test::EmulatedUsbCamera(glimpy_test::EmulatedCameraLayout::Chicony(), faults);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return glimpy::ToolSnap(glimpy::ToolArgs(argv + 1, argv + argc));
}
