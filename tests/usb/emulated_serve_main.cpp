// glimpy-tool serve on an emulated USB camera (run it under umockdev's
// preload library): the profile's camera emulated at the usbfs level in
// this process (or, with GLIMPY_EMULATED_CAMERA=v4l2, as a node of the
// kernel's video driver, its frames in the shape GLIMPY_EMULATED_SHAPE
// names), then the serve command as glimpy-tool runs it for 640x360, with
// this program's arguments. The test unplugs and replugs the camera
// through GLIMPY_EMULATED_CONTROL=FILE: a line "unplug" there makes every
// request fail as for a pulled cable, "remove" takes the device away,
// "replug" attaches a new one at the same address (of either kind). The
// pictures come from
// GLIMPY_SIM_SOURCE, the kernel driver's log goes to GLIMPY_EMULATED_LOG.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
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

// The camera of the kind GLIMPY_EMULATED_CAMERA names, unplugged, taken
// away and plugged in again as the control file asks.
class Attached {
  public:
    Attached() : v4l2_(Kind() && !std::strcmp(Kind(), "v4l2")) { Plug(); }
    void Unplug() {
        if (v4l2_ && v4l2Camera_) v4l2Camera_->Unplug();
        if (!v4l2_ && usbCamera_) usbCamera_->Unplug();
    }
    void Remove() {
        v4l2Camera_.reset();
        usbCamera_.reset();
    }
    void Plug() {
        Remove();
        if (v4l2_)
            v4l2Camera_ = std::make_unique<glimpy_test::EmulatedV4l2Camera>(
                glimpy_test::EmulatedV4l2Layout::Chicony(), glimpy_test::ProcessV4l2Faults());
        else
            usbCamera_ = std::make_unique<glimpy_test::EmulatedUsbCamera>(
                glimpy_test::EmulatedCameraLayout::Chicony(), Faults());
    }

  private:
    static const char* Kind() { return std::getenv("GLIMPY_EMULATED_CAMERA"); }
    bool v4l2_;
    std::unique_ptr<glimpy_test::EmulatedV4l2Camera> v4l2Camera_;
    std::unique_ptr<glimpy_test::EmulatedUsbCamera> usbCamera_;
};

// "unplug": every request fails as for a pulled cable; "remove": the
// camera's device goes (after unplug, once serve has closed it); "replug":
// the device goes and a new one comes at the same address.
void Control(std::string path) {
    Attached* camera = new Attached();
    std::string done;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(path);
        std::string asked;
        std::getline(in, asked);
        if (asked == done) continue;
        done = asked;
        if (asked == "unplug")
            camera->Unplug();
        else if (asked == "remove")
            camera->Remove();
        else if (asked == "replug")
            camera->Plug();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* control = std::getenv("GLIMPY_EMULATED_CONTROL");
    const char* kind = std::getenv("GLIMPY_EMULATED_CAMERA");
    if (!control && kind && !std::strcmp(kind, "v4l2")) {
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
