// glimpy-tool serve on an emulated USB camera (run it under umockdev's
// preload library): the profile's camera emulated at the usbfs level in
// this process (or, with GLIMPY_EMULATED_CAMERA=v4l2, as a node of the
// kernel's video driver, its frames in the shape GLIMPY_EMULATED_SHAPE
// names), then the serve command as glimpy-tool runs it for 640x360, with
// this program's arguments. The test unplugs and replugs the camera
// through GLIMPY_EMULATED_CONTROL=FILE: a line "unplug" there makes every
// request fail as for a pulled cable, "replug" takes the device away and
// attaches a new one at the same address. The pictures come from
// GLIMPY_SIM_SOURCE, the kernel driver's log goes to GLIMPY_EMULATED_LOG.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "serve/serve_command.h"
#include "tests/support/emulated_usb_camera.h"
#include "tests/support/emulated_v4l2_camera.h"

namespace {

glimpy_test::EmulatedFaults Faults() {
    glimpy_test::EmulatedFaults faults;
    if (const char* source = std::getenv("GLIMPY_SIM_SOURCE")) faults.source = source;
    if (const char* log = std::getenv("GLIMPY_EMULATED_LOG")) faults.logPath = log;
    return faults;
}

void Control(std::string path) {
    auto* camera =
        new glimpy_test::EmulatedUsbCamera(glimpy_test::EmulatedCameraLayout::Chicony(), Faults());
    std::string done;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(path);
        std::string asked;
        std::getline(in, asked);
        if (asked == done) continue;
        done = asked;
        if (asked == "unplug") {
            camera->Unplug();
        } else if (asked == "replug") {
            delete camera;
            camera = new glimpy_test::EmulatedUsbCamera(
                glimpy_test::EmulatedCameraLayout::Chicony(), Faults());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* control = std::getenv("GLIMPY_EMULATED_CONTROL");
    const char* kind = std::getenv("GLIMPY_EMULATED_CAMERA");
    if (kind && !std::strcmp(kind, "v4l2")) {
        glimpy_test::StartProcessEmulatedV4l2Camera();
    } else if (!control) {
        glimpy_test::StartProcessEmulatedCamera();
    } else {
        // The control thread and the emulation's own threads never take the
        // ending signals: serve's main thread does.
        sigset_t set, old;
        sigemptyset(&set);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &old);
        std::thread(Control, std::string(control)).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the first camera attached
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    return glimpy::ToolServe(std::vector<std::string>(argv + 1, argv + argc));
}
