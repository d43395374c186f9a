// Types and constants of the window and graphics services.
#pragma once
#include <cstdint>

#include "platform/os2_types.h"

using HAB = ULONG;
using HMQ = ULONG;
using HWND = ULONG;
using HDC = ULONG;
using HPS = ULONG;
using HBITMAP = ULONG;
using HMODULE = ULONG;
using MPARAM = uintptr_t;
using MRESULT = uintptr_t;
using BOOL = ULONG;
using PCSZ = const char*;
using FNWP = MRESULT (*)(HWND, ULONG, MPARAM, MPARAM);
using PFNWP = FNWP;

// Failed calls return this; handles handed out by the window layer start at 0x100, so neither it
// nor HWND_DESKTOP can be mistaken for one.
inline constexpr ULONG NULLHANDLE = 0;
inline constexpr HWND HWND_DESKTOP = 1;
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// The queue code fills this by position, as in QMSG{hwnd, msg, mp1, mp2, 0, 0, 0, 0}, so the order
// of the fields matters.
struct QMSG {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    ULONG time;
    LONG ptlX;
    LONG ptlY;
    ULONG reserved;
};

// Heights come before widths and y before x. The point (x, y) is the lower-left corner counted
// from the bottom of the screen: on a screen 1080 high, a window with its top at 100 and a height
// of 500 has y = 1080 - 600 = 480.
struct SWP {
    ULONG fl;
    LONG cy;
    LONG cx;
    LONG y;
    LONG x;
    HWND hwndInsertBehind;
    HWND hwnd;
    ULONG ulReserved1;
    ULONG ulReserved2;
};

// GpiBitBlt takes four of these: two opposite corners of the target, then two of the source. The
// far corner is not included, so x from 0 to 10 covers 10 pels.
struct POINTL {
    LONG x;
    LONG y;
};

struct RECTL {
    LONG xLeft;
    LONG yBottom;
    LONG xRight;
    LONG yTop;
};

struct SIZEL {
    LONG cx;
    LONG cy;
};

struct BITMAPINFOHEADER {
    ULONG cbFix;
    USHORT cx;
    USHORT cy;
    USHORT cPlanes;
    USHORT cBitCount;
};
// One ULONG and four USHORTs, 4 + 4 * 2 bytes, with no padding.
static_assert(sizeof(BITMAPINFOHEADER) == 12);

// Messages.
inline constexpr ULONG WM_NULL = 0x0000;
inline constexpr ULONG WM_CREATE = 0x0001;
inline constexpr ULONG WM_DESTROY = 0x0002;
inline constexpr ULONG WM_COMMAND = 0x0020;
inline constexpr ULONG WM_PAINT = 0x0023;
inline constexpr ULONG WM_CLOSE = 0x0029;
inline constexpr ULONG WM_QUIT = 0x002A;
// The first parameter points to an SWP that the frame's procedures may change before it is
// applied.
inline constexpr ULONG WM_MINMAXFRAME = 0x0046;

// Frame creation flags.
inline constexpr ULONG FCF_TITLEBAR = 0x0001;
inline constexpr ULONG FCF_SYSMENU = 0x0002;
inline constexpr ULONG FCF_MENU = 0x0004;
inline constexpr ULONG FCF_SIZEBORDER = 0x0008;
inline constexpr ULONG FCF_MINBUTTON = 0x0010;
inline constexpr ULONG FCF_MAXBUTTON = 0x0020;
inline constexpr ULONG FCF_DLGBORDER = 0x0100;
inline constexpr ULONG FCF_SHELLPOSITION = 0x0400;
inline constexpr ULONG FCF_TASKLIST = 0x0800;

// Window positioning.
inline constexpr ULONG SWP_SIZE = 0x0001;
inline constexpr ULONG SWP_MOVE = 0x0002;
inline constexpr ULONG SWP_SHOW = 0x0008;
inline constexpr ULONG SWP_HIDE = 0x0010;
inline constexpr ULONG SWP_ACTIVATE = 0x0080;
inline constexpr ULONG SWP_MINIMIZE = 0x0400;
inline constexpr ULONG SWP_MAXIMIZE = 0x0800;
inline constexpr ULONG SWP_RESTORE = 0x1000;

// System values.
inline constexpr LONG SV_CXSCREEN = 20;
inline constexpr LONG SV_CYSCREEN = 21;
inline constexpr LONG SV_CXDLGFRAME = 28;
inline constexpr LONG SV_CYDLGFRAME = 29;
inline constexpr LONG SV_CYTITLEBAR = 30;
inline constexpr LONG SV_CYMENU = 35;

// Message boxes.
inline constexpr ULONG MB_OK = 0x0000;
// The low four bits of a style choose the button and the next four the icon: MB_CANCEL, MB_ERROR
// and MB_MOVEABLE together make 0x4046, which masks to 0x06 and 0x40.
inline constexpr ULONG MB_CANCEL = 0x0006;
inline constexpr ULONG MB_INFORMATION = 0x0030;
inline constexpr ULONG MB_ERROR = 0x0040;
inline constexpr ULONG MB_MOVEABLE = 0x4000;
inline constexpr ULONG MBID_OK = 1;
inline constexpr ULONG MBID_CANCEL = 2;
inline constexpr ULONG MBID_ERROR = 0xFFFF;

// Graphics.
inline constexpr LONG OD_MEMORY = 8;
inline constexpr ULONG PU_PELS = 0x0008;
inline constexpr ULONG GPIT_MICRO = 0x1000;
inline constexpr ULONG GPIA_ASSOC = 0x4000;
inline constexpr LONG ROP_SRCCOPY = 0x00CC;
inline constexpr LONG BBO_IGNORE = 2;
inline constexpr LONG GPI_ERROR = 0;
