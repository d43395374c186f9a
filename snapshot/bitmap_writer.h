// glimpy.bmp: the picture as an OS/2 1.x bitmap file.
#pragma once
#include <cstdint>

#include "platform/control_program.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

// 26 bytes: file header with its 12-byte info header; cbSize is set before
// every write.
extern uint8_t BitmapHeaderTemplate[26];
// The one file handle the two snapshot writers use in turn.
extern HFILE SnapshotFileHandle;

void SetBitmapFileSize();
void WriteSnapshotBitmap();

GLIMPY_END
