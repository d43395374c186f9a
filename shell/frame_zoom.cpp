/*
 * Handles the frame's maximise and restore by adjusting the proposed SWP and the blit target, then
 * passes every message on to SavedFrameProc, which must be set beforehand.
 */
#include "shell/frame_zoom.h"

#include "shell/client_window.h"

GLIMPY_BEGIN

PFNWP SavedFrameProc = nullptr;
LONG InitialFrameWidth = 0;
LONG InitialFrameHeight = 0;

MRESULT FrameZoomProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_MINMAXFRAME) {
        SWP* s = reinterpret_cast<SWP*>(mp1);
        if (s->fl & SWP_MAXIMIZE) {
            LONG height = InitialFrameHeight;
            LONG width = InitialFrameWidth;
            // The initial frame goes with a half-size picture, so full size adds another half;
            // both directions must fit.
            if (static_cast<ULONG>(InitialFrameHeight + H / 2) <= static_cast<ULONG>(s->cy) &&
                static_cast<ULONG>(InitialFrameWidth + W / 2) <= static_cast<ULONG>(s->cx)) {
                height = InitialFrameHeight + H / 2;
                width = InitialFrameWidth + W / 2;
                BlitPoints[1] = {W, H};
            }
            // A proposed area smaller than the chosen size keeps its origin.
            if (s->cy > height) s->y += (s->cy - height) / 2;
            s->cy = height;
            // A proposed 1000 against a chosen 600 moves x by 200, which centres the frame.
            if (s->cx > width) s->x += (s->cx - width) / 2;
            s->cx = width;
        } else if (s->fl & SWP_RESTORE) {
            BlitPoints[1] = {W / 2, H / 2};
        }
    }
    return SavedFrameProc(hwnd, msg, mp1, mp2);
}

GLIMPY_END
