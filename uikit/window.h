// Top-level windows: handles, the window table and the Win32-shaped calls on it.
//
// Handles come from a counter and are never reused, so a stale handle simply
// names no window. The table and every window's state sit under the kit-wide
// lock; the display is touched only on the UI thread.
#pragma once

#include <cairo.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "uikit/uidefs.h"

namespace DuiLib {

// The one kit-wide lock: guards the window table and the controls, so worker
// threads may change controls (which only marks the window for repaint).
std::recursive_mutex& KitLock();

class CWindowWnd {
 public:
  CWindowWnd() = default;
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  // UI thread. Registers the window, sends WM_CREATE (where a skinned window
  // sets its size), then opens it on the display; WS_VISIBLE shows it at once.
  // CW_USEDEFAULT sizes fall back to the size set during WM_CREATE, else 640x480.
  // A parent becomes the owner: owned windows are destroyed before it.
  HWND Create(HWND parent, const wchar_t* title, uint32_t style, uint32_t exStyle, int x = CW_USEDEFAULT,
              int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT, void* menu = nullptr);
  void ShowWindow(bool show = true, bool takeFocus = true);
  // Over the owner when there is one, else over the screen.
  void CenterWindow();
  // Posts WM_CLOSE with the result in wParam.
  void Close(UINT result = 0);
  // Shows the window and runs a nested loop until it is destroyed, with its
  // owner's input disabled; every window's messages and timers keep flowing.
  // Returns the wParam of the WM_CLOSE that ended it (0 when it went another
  // way). A quit arriving inside ends the loop, destroys the window and is
  // queued again. Re-entrant. UI thread.
  UINT ShowModal();
  // The client size a window asks for before it exists (from its layout).
  void SetInitialSize(int cx, int cy);

  virtual const wchar_t* GetWindowClassName() const = 0;
  // Default handling: SC_CLOSE -> WM_CLOSE, SC_RESTORE/SC_MINIMIZE, WM_CLOSE -> destroy.
  virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  // After the window left the table; the handle is dead.
  virtual void OnFinalMessage(HWND hwnd);
  // Draws the client area (UI thread or under the kit lock).
  virtual void Paint(cairo_t* cr, int width, int height);
  // True when Paint leaves pixels transparent: the window is drawn with an
  // alpha channel, and on the screen it is shaped to its painted pixels.
  virtual bool HasTransparentBackground() const { return false; }

 protected:
  HWND m_hWnd = nullptr;
  HWND m_owner = nullptr;
  int m_initialWidth = 0;
  int m_initialHeight = 0;
};

// Default processing of one message for the window.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Any thread: lookups answer from the table.
HWND FindWindowW(const wchar_t* className, const wchar_t* title);
bool IsWindow(HWND hwnd);
bool IsWindowVisible(HWND hwnd);
bool IsIconic(HWND hwnd);
bool GetWindowRect(HWND hwnd, RECT& rect);
std::wstring GetWindowTitle(HWND hwnd);
std::wstring GetWindowClass(HWND hwnd);
// The window most recently brought to the foreground.
HWND GetForegroundWindow();
HWND GetWindowOwner(HWND hwnd);
uint32_t GetWindowStyle(HWND hwnd);
void SetWindowStyle(HWND hwnd, uint32_t style);
uint32_t GetWindowExStyle(HWND hwnd);
// Input reaches only enabled windows.
bool IsWindowEnabled(HWND hwnd);
bool EnableWindow(HWND hwnd, bool enable);
// Windows of a class, oldest first (null class: all).
std::vector<HWND> FindWindowsByClass(const wchar_t* className);
// Window properties (a kit map; the X11 backend mirrors them).
bool SetProp(HWND hwnd, const std::wstring& name, intptr_t value);
intptr_t GetProp(HWND hwnd, const std::wstring& name);
bool RemoveProp(HWND hwnd, const std::wstring& name);
// Asks for attention (urgency hint); the count is kept for tests.
bool FlashWindow(HWND hwnd, bool invert);
int GetFlashCount(HWND hwnd);
// Screen position of the pointer: the display's, or the injected one when
// headless or set by a test.
bool GetCursorPos(POINT& point);
// The next GetCursorPos within a second reads `point` (any thread): a tray
// host's context-menu request names where the menu goes.
void SetCursorHint(const POINT& point);
void SetInjectedCursorPos(const POINT* point);

// UI thread: act at once. From another thread they post the request instead.
bool ShowWindow(HWND hwnd, int command);
bool SetForegroundWindow(HWND hwnd);
bool DestroyWindow(HWND hwnd);
bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint = true);
constexpr uint32_t SWP_SHOWWINDOW = 0x0040;
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(-1);
bool SetWindowPos(HWND hwnd, HWND after, int x, int y, int width, int height, uint32_t flags);

// Corner rounding of the window's outline (the ellipse's width and height, as
// a layout's "roundcorner" gives it); 0,0 for square corners. UI thread.
bool SetWindowRoundCorner(HWND hwnd, SIZE corner);
SIZE GetWindowRoundCorner(HWND hwnd);
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
// The screen's width or height (UI thread; the headless screen elsewhere).
int GetSystemMetrics(int index);

// Marks the window for repaint (any thread).
void InvalidateWindow(HWND hwnd);
// Draws the window's client area into a PNG file; false when the window does
// not exist or the file cannot be written.
bool SnapshotPng(HWND hwnd, const std::string& path);

namespace detail {
bool WindowExists(HWND hwnd);
// Delivers to the handler (UI thread); runs the deleter when the window is gone.
LRESULT DispatchToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter);
void PaintDirtyWindows();
// Display events.
void OnExpose(HWND hwnd);
void OnDisplayMapped(HWND hwnd, bool mapped);
// Destroys every remaining window without their final messages (Term).
void DropAllWindows();
// The object behind a handle (UI thread; null when gone).
CWindowWnd* WindowObject(HWND hwnd);
// Runs for each window that enters a modal loop, once shown (tests).
void SetModalHook(std::function<void(HWND)> hook);
// Number of modal loops running.
int ModalDepth();
}  // namespace detail

}  // namespace DuiLib
