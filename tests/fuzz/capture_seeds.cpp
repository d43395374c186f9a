// Records transfer halves from the default camera (the simulated one, with
// whatever GLIMPY_SIM_* asks) after the program's own stream negotiation,
// as the driver laid them out: the seeds of the capture fuzzer.
// Usage: capture_seeds_WxH OUT HALVES
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/capture_state.h"
#include "capture/driver_interface.h"
#include "capture/obtain_thread.h"
#include "platform/uvc_payload.h"

int main(int argc, char** argv) {
    using namespace glimpy;
    if (argc != 3) return 2;
    const long wanted = std::atol(argv[2]);
    CreateStreamSemaphores();
    ULONG action = 0;
    if (DosOpen("$CHICON$", &CameraHandle, &action, 0, 0, 0x0001, 0x0192, nullptr) != NO_ERROR)
        return 1;
    if (NegotiateStream() != NO_ERROR) return 1;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) return 1;
    uint8_t* half = TransferBuffer;
    ULONG ready = 2;
    long written = 0;
    while (written < wanted) {
        for (; ready > 0 && written < wanted; --ready) {
            std::fwrite(half, 1, kHalfSize, out);
            ++written;
            for (uint32_t i = 0; i < N; ++i)
                platform::uvc::WriteLe16(half + kLengthTableOffset + 2 * i, kPacketStride);
            if (ReleaseRequest() != NO_ERROR) return 1;
            half = half == TransferBuffer ? TransferBuffer + kHalfSize : TransferBuffer;
        }
        if (DosWaitEventSem(IsoDoneSem(), 5000) != NO_ERROR) return 1;
        DosResetEventSem(IsoDoneSem(), &ready);
    }
    CloseCamera();
    return std::fclose(out) == 0 ? 0 : 1;
}
