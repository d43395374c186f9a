// The controls of a UVC camera reached by the class requests of its video
// control interface: the camera terminal's (exposure, focus, zoom, ...) and
// the processing unit's (brightness, contrast, white balance, ...), each
// found by its bit in the unit's bmControls and read with GET_INFO,
// GET_MIN, GET_MAX, GET_RES, GET_DEF and GET_CUR, set with SET_CUR. Names,
// types and menus are those the kernel's video driver gives the same
// controls, so that they read as v4l2-ctl shows them; a control is inactive
// while the automatic control above it is on (exposure time while exposure
// is automatic) or while the camera says so. A refused SET_CUR is explained
// by the interface's request error code.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/camera/uvc_descriptors.h"
#include "platform/camera_controls.h"

namespace platform::uvc {

inline constexpr uint8_t kSetCur = 0x01;
inline constexpr uint8_t kGetCur = 0x81;
inline constexpr uint8_t kGetMin = 0x82;
inline constexpr uint8_t kGetMax = 0x83;
inline constexpr uint8_t kGetRes = 0x84;
inline constexpr uint8_t kGetInfo = 0x86;
inline constexpr uint8_t kGetDef = 0x87;
// The video control interface's own control: why the last request failed.
inline constexpr uint8_t kRequestErrorCodeControl = 0x02;

// One class request to the camera: bmRequestType, bRequest, wValue, wIndex
// and the data stage; the bytes transferred, or a libusb error (negative).
using ClassRequest = std::function<int(uint8_t type, uint8_t request, uint16_t value,
                                       uint16_t index, uint8_t* data, uint16_t length)>;

class UvcControls : public CameraControls {
  public:
    // controlInterface: the video control interface's number on the camera.
    UvcControls(const CameraDescription& description, uint8_t controlInterface,
                ClassRequest request);
    APIRET ReadControls(ControlTable* table) override;
    APIRET WriteControl(const ControlInfo& control, int32_t value, std::string* why) override;

  private:
    int Get(uint8_t request, int row, uint8_t* data);
    std::string Refusal(int error);
    ControlUnit terminal_, processing_;
    uint8_t interface_;
    ClassRequest request_;
};

// Why the camera refused a request, for a request error code (0 to 8).
const char* RequestErrorText(uint8_t code);

}  // namespace platform::uvc
