// glimpy.bmp: the picture as an OS/2 1.x bitmap file.
#pragma once
#include <cstdint>

#include "platform/control_program.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

// 26 bytes: file header with its 12-byte info header; cbSize is set before
// every write.
extern uint8_t BitmapHeaderTemplate[26];
// The one file handle the two snapshot writers use in turn, and how they
// open their files: created or replaced, write-only, sharing denied.
extern HFILE SnapshotFileHandle;
inline constexpr ULONG kSnapshotOpenFlags =
    OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
inline constexpr ULONG kSnapshotOpenMode = 0x0191;

void SetBitmapFileSize();
// The file takes its name only when every write went through, replacing
// the old one whole. Returns the code of its last control-program call
// (NO_ERROR: glimpy.bmp is the new file), which the program never reads.
APIRET WriteSnapshotBitmap();

GLIMPY_END
