// glimpy-tool snap on an emulated camera: the profile's camera emulated in
// this process (run it under umockdev's preload library), at the usbfs level
// or, with GLIMPY_EMULATED_CAMERA=v4l2, as a node of the kernel's video
// driver; then the snap command as glimpy-tool runs it for 640x360, with
// this program's arguments. The pictures come from GLIMPY_SIM_SOURCE.
#include <cstdlib>
#include <cstring>

#include "tests/support/emulated_usb_camera.h"
#include "tests/support/emulated_v4l2_camera.h"
#include "tools/tool_commands.h"

int main(int argc, char** argv) {
    const char* kind = std::getenv("GLIMPY_EMULATED_CAMERA");
    if (kind && !std::strcmp(kind, "v4l2"))
        glimpy_test::StartProcessEmulatedV4l2Camera();
    else
        glimpy_test::StartProcessEmulatedCamera();
    return glimpy::ToolSnap(glimpy::ToolArgs(argv + 1, argv + argc));
}
