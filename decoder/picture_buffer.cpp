#include "decoder/picture_buffer.h"

GLIMPY_BEGIN

alignas(64) uint8_t PictureBuffer[kPictureSize];

GLIMPY_END
