// The window and graphics services, on Qt 6 Widgets. Window procedures run
// on the thread that owns the message loop (the main thread); posting,
// invalidation and message boxes work from any thread.
#pragma once
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/pm_types.h"

HAB WinInitialize(ULONG options);
BOOL WinTerminate(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, LONG queueSize);
BOOL WinDestroyMsgQueue(HMQ hmq);
BOOL WinGetMsg(HAB hab, QMSG* qmsg, HWND filter, ULONG first, ULONG last);
MRESULT WinDispatchMsg(HAB hab, QMSG* qmsg);
BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

BOOL WinRegisterClass(HAB hab, PCSZ className, PFNWP proc, ULONG style, ULONG windowWords);
HWND WinCreateStdWindow(HWND parent, ULONG style, ULONG* createFlags, PCSZ className, PCSZ title,
                        ULONG clientStyle, HMODULE resource, ULONG id, HWND* client);
BOOL WinDestroyWindow(HWND hwnd);
PFNWP WinSubclassWindow(HWND hwnd, PFNWP proc);
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinSetWindowPos(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
LONG WinQuerySysValue(HWND desktop, LONG id);
BOOL WinInvalidateRect(HWND hwnd, const RECTL* rect, BOOL includeChildren);
LONG WinLoadString(HAB hab, HMODULE module, ULONG id, LONG bufferLength, char* buffer);
ULONG WinMessageBox(HWND parent, HWND owner, PCSZ text, PCSZ caption, ULONG id, ULONG style);

HPS WinBeginPaint(HWND hwnd, HPS hps, RECTL* update);
BOOL WinEndPaint(HPS hps);
HDC DevOpenDC(HAB hab, LONG type, PCSZ token, LONG count, void* data, HDC compatible);
HDC DevCloseDC(HDC hdc);
HPS GpiCreatePS(HAB hab, HDC hdc, SIZEL* size, ULONG options);
BOOL GpiDestroyPS(HPS hps);
HBITMAP GpiCreateBitmap(HPS hps, const BITMAPINFOHEADER* header, ULONG options, const void* data,
                        const void* info);
HBITMAP GpiSetBitmap(HPS hps, HBITMAP bitmap);
BOOL GpiDeleteBitmap(HBITMAP bitmap);
LONG GpiSetBitmapBits(HPS hps, LONG firstScan, LONG scans, const uint8_t* bits,
                      const BITMAPINFOHEADER* header);
LONG GpiBitBlt(HPS target, HPS source, LONG count, const POINTL* points, LONG rop, ULONG options);

namespace platform {
// While set, message boxes are answered by the hook on the calling thread
// instead of being shown: for the tests, and for glimpy-tool, which runs the
// program's code without a window.
using MessageBoxHook =
    std::function<ULONG(const std::string& text, const std::string& caption, ULONG style)>;
void SetMessageBoxHook(MessageBoxHook hook);
// The program's resources: string bundle 1 and menu 1 in their stored forms.
void SetResources(const uint8_t* strings, size_t stringsSize, const uint8_t* menu, size_t menuSize);
// For tests: the client area of a frame, its title and a grab of a window.
struct WindowFacts {
    int clientWidth;
    int clientHeight;
    std::string title;
    bool visible;
};
bool QueryWindowFacts(HWND frame, WindowFacts* facts);
// The client's pixels as top-down BGR, read back from a fresh paint.
bool GrabClient(HWND frame, std::vector<uint8_t>* bgr, int* width, int* height);
// For tests, on the main thread: the message boxes on the screen now, read
// from the boxes themselves (pending events are processed first).
struct BoxFacts {
    std::string text;     // as shown, in UTF-8
    std::string caption;  // as shown, in UTF-8
    bool plainText;       // shown as plain text, not rich text
    bool staysOnTop;      // kept above the other windows
    bool inTaskList;      // a normal top-level window, not a tool or splash
};
std::vector<BoxFacts> OpenBoxes();
// Presses the single button of every box on the screen.
void AnswerOpenBoxes();
// The screen a window would open on, asked before any window exists (the
// launcher's choice of picture size): the work area the window manager
// leaves to windows and the menu bar's height. False, and silent, without
// a display to ask.
struct ScreenArea {
    int width = 0, height = 0, menuHeight = 0;
};
bool QueryScreenArea(ScreenArea* area);
// Whether windows can be shown here, asked without starting the toolkit: a
// display that answers (or a platform named for the toolkit); false, and
// silent, otherwise and in a program without windows.
bool DisplayReachable();
}  // namespace platform
