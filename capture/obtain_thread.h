// The Obtain Thread: stream negotiation, the streaming loop at
// time-critical priority, and the device teardown at shutdown.
#pragma once
#include <cstdint>

#include "platform/control_program.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

// The five control transfers, setup packet and data stage each.
extern uint8_t SetConfigurationPacket[8];
extern uint8_t ProbePacket[34];
extern uint8_t ProbeQueryPacket[34];
extern uint8_t CommitPacket[34];
extern uint8_t SetInterfacePacket[8];

void ObtainThread(ULONG);
APIRET NegotiateStream();
APIRET CloseCamera();

// The packets as they are at load, so that a run can start afresh.
void ResetNegotiationPackets();

GLIMPY_END
