// The viewer on an emulated camera: the profile's camera emulated in this
// process (run it under umockdev's preload library), at the usbfs level or,
// with GLIMPY_EMULATED_CAMERA=v4l2, as a node of the kernel's video driver;
// then the program exactly as its executable runs it. The pictures come from
// GLIMPY_SIM_SOURCE, as for the simulated camera.
#include <cstdlib>
#include <cstring>

#include "resources/resources.h"
#include "shell/startup.h"
#include "tests/support/emulated_usb_camera.h"
#include "tests/support/emulated_v4l2_camera.h"

int main() {
    const char* kind = std::getenv("GLIMPY_EMULATED_CAMERA");
    if (kind && !std::strcmp(kind, "v4l2"))
        glimpy_test::StartProcessEmulatedV4l2Camera();
    else
        glimpy_test::StartProcessEmulatedCamera();
    glimpy::AttachResources();
    glimpy::GlimpyMain();
}
