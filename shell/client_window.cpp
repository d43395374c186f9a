/*
 * Shows the decoded picture through a memory presentation space that lives as long as the window.
 * WM_CREATE builds it, WM_PAINT copies the current picture into its bitmap and stretches that onto
 * the window, and WM_DESTROY takes it down. The Snapshot command only raises a flag, which the
 * Supply Thread acts on after a clean frame.
 */
#include "shell/client_window.h"

#include "decoder/picture_buffer.h"
#include "platform/pm_window.h"
#include "resources/resources.h"

GLIMPY_BEGIN

HAB MainAnchorBlock = 0;
std::atomic<uint8_t> SnapshotRequestFlag{0};
// With these starting values the blit halves the picture in both directions.
POINTL BlitPoints[4] = {{0, 0}, {W / 2, H / 2}, {0, 0}, {W, H}};
BITMAPINFOHEADER PictureBitmapHeader = {12, W, H, 1, 24};

namespace {
HDC memoryDc = 0;
HPS memoryPs = 0;
HBITMAP pictureBitmap = 0;
}  // namespace

MRESULT ClientWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
        case WM_CREATE: {
            memoryDc = DevOpenDC(MainAnchorBlock, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
            SIZEL page = {0, 0};
            memoryPs =
                GpiCreatePS(MainAnchorBlock, memoryDc, &page, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
            pictureBitmap = GpiCreateBitmap(memoryPs, &PictureBitmapHeader, 0, nullptr, nullptr);
            GpiSetBitmap(memoryPs, pictureBitmap);
            return 0;
        }
        case WM_DESTROY:
            // The bitmap is released from the presentation space before it goes.
            GpiSetBitmap(memoryPs, NULLHANDLE);
            GpiDeleteBitmap(pictureBitmap);
            GpiDestroyPS(memoryPs);
            DevCloseDC(memoryDc);
            return 1;
        case WM_COMMAND:
            // Further commands before the flag is consumed merge into the same single snapshot.
            if (mp1 == kSnapshotCommand) SnapshotRequestFlag = 1;
            return 0;
        case WM_PAINT: {
            HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
            // All H lines are copied on each paint, whatever part of the window was invalid.
            GpiSetBitmapBits(memoryPs, 0, H, PictureToPaint(), &PictureBitmapHeader);
            GpiBitBlt(hps, memoryPs, 4, BlitPoints, ROP_SRCCOPY, BBO_IGNORE);
            WinEndPaint(hps);
            return 1;
        }
        case WM_QUIT:
            return 1;
        default:
            return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

GLIMPY_END
