// glimpy-tool snap on an emulated USB camera: the profile's camera emulated
// at the usbfs level in this process (run it under umockdev's preload
// library), then the snap command as glimpy-tool runs it for 640x360, with
// this program's arguments. The pictures come from GLIMPY_SIM_SOURCE.
#include "tests/support/emulated_usb_camera.h"
#include "tools/tool_commands.h"

int main(int argc, char** argv) {
    glimpy_test::StartProcessEmulatedCamera();
    return glimpy::ToolSnap(glimpy::ToolArgs(argv + 1, argv + argc));
}
