// The picture: written by the decoder, painted by the client window and
// saved by the snapshot. Blue-green-red pixels, rows bottom-up, no padding.
#pragma once
#include <cstdint>

#include "profile/capture_profile.h"

GLIMPY_BEGIN

extern uint8_t PictureBuffer[kPictureSize];

GLIMPY_END
