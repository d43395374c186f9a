#include "tools/scripted_camera.h"

#include <cstring>

#include "platform/control_program.h"

namespace glimpy {

ScriptedCamera::ScriptedCamera(const std::vector<Half>* halves, std::function<void()> onRelease,
                               APIRET endCode)
    : halves_(halves), onRelease_(std::move(onRelease)), endCode_(endCode) {}

APIRET ScriptedCamera::Control(uint8_t*, ULONG) { return NO_ERROR; }

void ScriptedCamera::Fill(int half, size_t index) {
    uint8_t* dst = transfer_ + half * 0x7FFF;
    if (index < halves_->size())
        std::memcpy(dst, (*halves_)[index].data(), 0x7FFF);
    else
        std::memset(dst, 0, 0x7FFF);
}

APIRET ScriptedCamera::Start(const uint8_t* parm, ULONG parmLength, uint8_t* transfer,
                             ULONG transferLength) {
    if (!parm || parmLength != platform::kStartPacketSize || !transfer ||
        transferLength != platform::kTransferBufferSize)
        return ERROR_INVALID_PARAMETER;
    std::memcpy(&hev_, parm, 4);
    transfer_ = transfer;
    released_ = 0;
    Fill(0, 0);
    Fill(1, 1);
    return NO_ERROR;
}

APIRET ScriptedCamera::Release() {
    if (onRelease_) onRelease_();
    ++released_;
    if (released_ >= halves_->size()) return endCode_;
    Fill(static_cast<int>((released_ - 1) % 2), released_ + 1);
    return DosPostEventSem(hev_) == ERROR_INVALID_HANDLE ? ERROR_INVALID_HANDLE : NO_ERROR;
}

}  // namespace glimpy
