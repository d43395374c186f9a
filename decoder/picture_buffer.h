// The picture: written by the decoder, painted by the client window and
// saved by the snapshot. Blue-green-red pixels, rows bottom-up, no padding.
#pragma once
#include <cstdint>

#include "profile/capture_profile.h"

GLIMPY_BEGIN

// The decoder's picture. Written and read on the thread that decodes: the
// snapshot writers read the frame that was decoded last.
extern uint8_t PictureBuffer[kPictureSize];

// The hand-off to the paint, which runs on another thread. Three shown
// pictures without a lock: the decoding thread fills one, the paint reads
// another, and the third holds the newest picture between them, so neither
// side ever waits and a paint never shows parts of two frames.
//
// HandOverPicture (decoding thread): copies the PictureBuffer into the
// picture being filled and makes it the newest.
void HandOverPicture();
// PictureToPaint (painting thread): the newest picture handed over, which
// stays unchanged until the next call.
const uint8_t* PictureToPaint();

GLIMPY_END
