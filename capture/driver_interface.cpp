/*
 * Sends the capture path's requests to the camera driver through one device handle, three as
 * ioctls and control transfers as plain writes, and hands each return code back unjudged.
 */
#include "capture/driver_interface.h"

#include "platform/camera_device.h"

GLIMPY_BEGIN

HFILE CameraHandle = 0;
StartParameterPacket StartParameters = {
    0, kIsoEndpoint, bAlternateSetting, wMaxPacketSize, static_cast<uint16_t>(kHalfSize), 2, N};
alignas(16) uint8_t TransferBuffer[kTransferSize];

namespace {
// The length words of the start request start at zero; the program never
// sets or reads them.
ULONG startParmLength = 0;
ULONG startDataLength = 0;
}  // namespace

APIRET StartRequest() {
    // The semaphore handle travels inside the parameter packet, so IsoDoneSem must exist before
    // this call.
    return DosDevIOCtl(CameraHandle, platform::kCameraIoctlCategory, platform::kCameraStart,
                       &StartParameters, sizeof StartParameters, &startParmLength, TransferBuffer,
                       sizeof TransferBuffer, &startDataLength);
}

APIRET StopRequest() {
    return DosDevIOCtl(CameraHandle, platform::kCameraIoctlCategory, platform::kCameraStop, nullptr,
                       0, nullptr, nullptr, 0, nullptr);
}

APIRET ReleaseRequest() {
    return DosDevIOCtl(CameraHandle, platform::kCameraIoctlCategory, platform::kCameraRelease,
                       nullptr, 0, nullptr, nullptr, 0, nullptr);
}

APIRET ControlTransfer(uint8_t* packet, ULONG length) {
    ULONG written = 0;
    // The packet is writable because a query's answer comes back behind its eight setup bytes,
    // where NegotiateStream reads it.
    return DosWrite(CameraHandle, packet, length, &written);
}

GLIMPY_END
