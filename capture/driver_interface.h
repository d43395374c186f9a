// The camera driver's side of the program: the device handle, the start
// parameter packet and the transfer buffer the driver fills.
#pragma once
#include <cstdint>

#include "platform/control_program.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

#pragma pack(push, 1)
struct StartParameterPacket {
    HEV hevIsoDone;       // IsoDoneSem: unnamed, shared, created reset
    uint8_t bEndpoint;    // 0x82
    uint8_t bAlternate;   // bAlternateSetting
    uint16_t wMaxPacket;  // wMaxPacketSize
    uint16_t cbHalf;      // 0x7FFF
    uint16_t cHalves;     // 2
    uint16_t cPackets;    // N
};
#pragma pack(pop)
static_assert(sizeof(StartParameterPacket) == 14);

extern HFILE CameraHandle;
extern StartParameterPacket StartParameters;
extern uint8_t TransferBuffer[kTransferSize];

inline HEV IsoDoneSem() {
    return StartParameters.hevIsoDone;
}

// The three isochronous requests of the driver.
APIRET StartRequest();
APIRET StopRequest();
APIRET ReleaseRequest();
// One control transfer: the setup packet and its data stage.
APIRET ControlTransfer(uint8_t* packet, ULONG length);

GLIMPY_END
