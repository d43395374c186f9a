#include "tools/scripted_camera.h"

#include <cstring>

#include "platform/control_program.h"
#include "platform/transfer_halves.h"

namespace glimpy {

HalfSource HalvesOf(const std::vector<Half>* halves) {
    return [halves, next = size_t{0}](uint8_t* dst) mutable {
        if (next >= halves->size()) return false;
        std::memcpy(dst, (*halves)[next++].data(), 0x7FFF);
        return true;
    };
}

ScriptedCamera::ScriptedCamera(const std::vector<Half>* halves, std::function<void()> onRelease,
                               APIRET endCode)
    : ScriptedCamera(HalvesOf(halves), std::move(onRelease), endCode) {}

ScriptedCamera::ScriptedCamera(HalfSource source, std::function<void()> onRelease, APIRET endCode)
    : source_(std::move(source)), onRelease_(std::move(onRelease)), endCode_(endCode) {}

APIRET ScriptedCamera::Control(uint8_t*, ULONG) {
    return NO_ERROR;
}

// Past the end of the capture a half is filled with zeros: no packets.
void ScriptedCamera::Fill(int half) {
    uint8_t* dst = transfer_ + half * 0x7FFF;
    if (!exhausted_ && source_(dst)) {
        ++filled_;
        return;
    }
    exhausted_ = true;
    std::memset(dst, 0, 0x7FFF);
}

APIRET ScriptedCamera::Start(const uint8_t* parm, ULONG parmLength, uint8_t* transfer,
                             ULONG transferLength) {
    platform::uvc::StartRequest start;
    if (APIRET rc =
            platform::uvc::ReadStartRequest(parm, parmLength, transfer, transferLength, &start))
        return rc;
    hev_ = start.packet.isoDoneSem;
    transfer_ = transfer;
    // The program sends the start request twice: only the first one takes
    // halves from the source, a repeated one leaves the stream as it is.
    if (filled_ > 0 || exhausted_) return NO_ERROR;
    released_ = 0;
    Fill(0);
    Fill(1);
    return NO_ERROR;
}

// The half walked last is refilled with the one after the next, so that the
// source is always one half ahead and its end is known before it is reached.
APIRET ScriptedCamera::Release() {
    if (onRelease_) onRelease_();
    ++released_;
    if (exhausted_ && released_ >= filled_) return endCode_;
    Fill(static_cast<int>((released_ - 1) % 2));
    return DosPostEventSem(hev_) == ERROR_INVALID_HANDLE ? ERROR_INVALID_HANDLE : NO_ERROR;
}

}  // namespace glimpy
