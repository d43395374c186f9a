// The window layer of a program that shows no window (glimpy-tool): there
// is no toolkit to start, so no window library is loaded, and every call
// that needs a window answers as for a window that is not there. The
// anchor blocks and message queues (the main thread's too), the boxes
// (answered by the hook or said on standard error), the resources and the
// endings are the shared part's, as in the viewer.
#include "platform/pm_toolkit.h"
#include "platform/pm_window.h"

namespace platform::pm {

// Nothing to start and no display needed: S().toolkit stays unset.
bool StartToolkit() {
    return true;
}
void ProcessToolkitEvents() {}
void WakeToolkit() {}
ULONG ShowToolkitBox(const std::string&, const std::string&, ULONG) {
    return MBID_ERROR;
}

}  // namespace platform::pm

HWND WinCreateStdWindow(HWND, ULONG, ULONG*, PCSZ, PCSZ, ULONG, HMODULE, ULONG, HWND*) {
    return NULLHANDLE;
}
BOOL WinDestroyWindow(HWND) {
    return FALSE;
}
BOOL WinSetWindowPos(HWND, HWND, LONG, LONG, LONG, LONG, ULONG) {
    return FALSE;
}
LONG WinQuerySysValue(HWND, LONG) {
    return 0;
}
BOOL WinInvalidateRect(HWND, const RECTL*, BOOL) {
    return FALSE;
}
HPS WinBeginPaint(HWND, HPS, RECTL*) {
    return NULLHANDLE;
}
BOOL WinEndPaint(HPS) {
    return FALSE;
}
HDC DevOpenDC(HAB, LONG, PCSZ, LONG, void*, HDC) {
    return NULLHANDLE;
}
HDC DevCloseDC(HDC hdc) {
    return hdc;
}
HPS GpiCreatePS(HAB, HDC, SIZEL*, ULONG) {
    return NULLHANDLE;
}
BOOL GpiDestroyPS(HPS) {
    return FALSE;
}
HBITMAP GpiCreateBitmap(HPS, const BITMAPINFOHEADER*, ULONG, const void*, const void*) {
    return NULLHANDLE;
}
HBITMAP GpiSetBitmap(HPS, HBITMAP) {
    return HBITMAP(-1);
}
BOOL GpiDeleteBitmap(HBITMAP) {
    return FALSE;
}
LONG GpiSetBitmapBits(HPS, LONG, LONG, const uint8_t*, const BITMAPINFOHEADER*) {
    return GPI_ERROR;
}
LONG GpiBitBlt(HPS, HPS, LONG, const POINTL*, LONG, ULONG) {
    return GPI_ERROR;
}

namespace platform {

bool QueryWindowFacts(HWND, WindowFacts*) {
    return false;
}
bool GrabClient(HWND, std::vector<uint8_t>*, int*, int*) {
    return false;
}
std::vector<BoxFacts> OpenBoxes() {
    return {};
}
void AnswerOpenBoxes() {}
bool QueryScreenArea(ScreenArea*) {
    return false;
}
bool DisplayReachable() {
    return false;
}

}  // namespace platform
