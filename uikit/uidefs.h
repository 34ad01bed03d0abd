// Win32-shaped types and message numbers the windows are written against.
#pragma once

#include <cstdint>

namespace DuiLib {

// Gives the windows the Win32 names and values they are written against: handles, messages,
// commands, styles, keys and small geometry types. Pointer positions and wheel turns travel packed
// into the message parameters; MAKELPARAM packs a point and the GET functions unpack it with its
// sign.
struct HWND__;
// Opaque window handle; never reused within a process.
using HWND = HWND__*;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HINSTANCE = void*;

// Frees a posted payload that never reached its handler.
using PayloadDeleter = void (*)(LPARAM);

constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSEHWHEEL = 0x020E;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
// Start of the range for a window's own messages; the tray icon's default callback is WM_USER + 1.
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_RESTORE = 0xF120;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;

constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
constexpr uint32_t WS_EX_WINDOWEDGE = 0x00000100;

constexpr WPARAM VK_BACK = 0x08;
constexpr WPARAM VK_RETURN = 0x0D;
constexpr WPARAM VK_ESCAPE = 0x1B;

// Taskbar progress states.
constexpr int TBPF_NOPROGRESS = 0;
constexpr int TBPF_INDETERMINATE = 1;
constexpr int TBPF_NORMAL = 2;
constexpr int TBPF_ERROR = 4;
constexpr int TBPF_PAUSED = 8;
// The cast turns the unsigned value into the lowest int, -2147483648, which no real position uses.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

struct RECT {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct POINT {
  int x = 0, y = 0;
};

struct SIZE {
  int cx = 0, cy = 0;
};

// One notch of the wheel.
constexpr int WHEEL_DELTA = 120;
constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM w) {
  // The cast to int16_t restores the sign: 0xFF88 becomes -120 and not 65416.
  return static_cast<int16_t>((static_cast<uint32_t>(w) >> 16) & 0xFFFF);
}

constexpr LPARAM MAKELPARAM(int x, int y) {
  // The masks keep a negative x from spilling into y: x -5 and y 10 give 0x000AFFFB. Coordinates
  // must fit 16 signed bits, -32768 to 32767.
  return static_cast<LPARAM>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}
// Through int16_t, 0xFFFB comes back as -5, as happens when the pointer is left of the window.
constexpr int GET_X_LPARAM(LPARAM l) { return static_cast<int16_t>(static_cast<uint32_t>(l) & 0xFFFF); }
constexpr int GET_Y_LPARAM(LPARAM l) { return static_cast<int16_t>((static_cast<uint32_t>(l) >> 16) & 0xFFFF); }

inline bool PtInRect(const RECT& r, POINT p) {
  // Right and bottom are outside: a rectangle from 0 to 10 holds 9 but not 10, so neighbours share
  // no pixel and an empty one holds no point.
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace DuiLib
