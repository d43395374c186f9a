// The viewer on an emulated USB camera: the profile's camera emulated at the
// usbfs level in this process (run it under umockdev's preload library),
// then the program exactly as its executable runs it. The pictures come from
// GLIMPY_SIM_SOURCE, as for the simulated camera.
#include "resources/resources.h"
#include "shell/startup.h"
#include "tests/support/emulated_usb_camera.h"

int main() {
    glimpy_test::StartProcessEmulatedCamera();
    glimpy::AttachResources();
    glimpy::GlimpyMain();
}
