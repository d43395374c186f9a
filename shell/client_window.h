// The client window: paints the picture at the display size and turns the
// Snapshot command into the snapshot request flag.
#pragma once
#include <atomic>

#include "platform/pm_types.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

inline constexpr const char* kClientClass = "GLIMPY - Client Window";

extern HAB MainAnchorBlock;
extern std::atomic<uint8_t> SnapshotRequestFlag;
// Target lower-left, target upper-right (the display size), source
// lower-left, source upper-right.
extern POINTL BlitPoints[4];
extern BITMAPINFOHEADER PictureBitmapHeader;

MRESULT ClientWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

GLIMPY_END
