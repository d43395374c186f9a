// The frame zoom control: maximise shows the picture at full size when the
// full-size frame fits, restore returns to half size.
#pragma once
#include "platform/pm_types.h"
#include "profile/capture_profile.h"

GLIMPY_BEGIN

extern PFNWP SavedFrameProc;
extern LONG InitialFrameWidth;
extern LONG InitialFrameHeight;

MRESULT FrameZoomProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

GLIMPY_END
