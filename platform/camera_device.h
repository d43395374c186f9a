// The camera driver behind the device name "$CHICON$". The program talks to
// it only through DosWrite (control transfers) and DosDevIOCtl category 0xEC
// (start, stop and release of the isochronous stream).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/os2_types.h"

namespace platform {

class CameraControls;

inline constexpr ULONG kCameraIoctlCategory = 0xEC;
inline constexpr ULONG kCameraStart = 0x40;
inline constexpr ULONG kCameraStop = 0x41;
inline constexpr ULONG kCameraRelease = 0x42;
inline constexpr ULONG kStartPacketSize = 14;
inline constexpr ULONG kTransferBufferSize = 0xFFFE;

class CameraDevice {
  public:
    virtual ~CameraDevice() = default;
    // The open flags and mode of the DosOpen that created the device, once,
    // before any other call; a driver that cannot serve the mode refuses it.
    virtual APIRET Open(ULONG openFlags, ULONG openMode) {
        (void)openFlags;
        (void)openMode;
        return NO_ERROR;
    }
    // A setup packet and its data stage. The answer of a device-to-host
    // request is written into the data stage before the call returns.
    virtual APIRET Control(uint8_t* packet, ULONG length) = 0;
    virtual APIRET Start(const uint8_t* parm, ULONG parmLength, uint8_t* transfer,
                         ULONG transferLength) = 0;
    virtual APIRET Stop() = 0;
    virtual APIRET Release() = 0;
    // Called by DosClose; its return code is DosClose's.
    virtual APIRET Close() { return NO_ERROR; }
    // The camera's own controls (platform/camera_controls.h), beside the
    // program's requests; null for a device without any.
    virtual CameraControls* Controls() { return nullptr; }
};

using CameraFactory = std::function<std::unique_ptr<CameraDevice>()>;

// Replaces the device that the next DosOpen("$CHICON$") creates; an empty
// factory restores the default (the simulated camera). A factory that
// returns null makes the open fail, as without a driver.
void SetCameraFactory(CameraFactory factory);

// The default device, chosen by the driver's environment settings.
std::unique_ptr<CameraDevice> MakeDefaultCamera();

}  // namespace platform
