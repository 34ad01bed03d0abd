// Display backends: X11 when DISPLAY is set, otherwise headless (off-screen only).
// Every call is made on the UI thread.
#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <string>

#include "uikit/uidefs.h"

namespace DuiLib {

struct BackendWindowInfo {
  HWND owner = nullptr;
  uint32_t exStyle = 0;
  // Corner rounding (the ellipse's width and height); 0 for square corners.
  SIZE roundCorner;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool IsHeadless() const = 0;
  // The connection to watch for events; -1 when there is none.
  virtual int ConnectionFd() const { return -1; }
  // True when events were read from the connection but not yet handled.
  virtual bool HasPendingEvents() { return false; }
  virtual void CreateWindow(HWND, const std::wstring& /*className*/, const std::wstring& /*title*/, const RECT&,
                            const BackendWindowInfo&) {}
  virtual void DestroyWindow(HWND) {}
  virtual void MoveWindow(HWND, const RECT&) {}
  // SW_HIDE, SW_SHOW, SW_MINIMIZE or SW_RESTORE.
  virtual void ShowWindow(HWND, int) {}
  // Brings the window forward. A pop-up (tool window) takes the pointer and
  // the keys instead: a press outside it posts it WM_KILLFOCUS, as a click
  // elsewhere takes the focus from a window.
  virtual void Raise(HWND) {}
  // Cuts the window's corners round (see BackendWindowInfo).
  virtual void SetRoundCorner(HWND, SIZE) {}
  virtual void SetTopmost(HWND) {}
  virtual void SetProperty(HWND, const std::wstring& /*name*/, intptr_t /*value*/, bool /*set*/) {}
  virtual void Flash(HWND) {}
  // Pointer position on the screen; false when the backend has none.
  virtual bool CursorPos(POINT&) { return false; }
  // Hands a press in the caption to the window manager to move the window.
  virtual void StartMove(HWND, POINT /*clientPoint*/) {}
  // Window icon from ARGB32 pixels.
  virtual void SetIcon(HWND, cairo_surface_t*) {}
  // XEmbed tray icon `key`: asks the desktop's system tray to dock a small
  // window showing `icon`; its clicks post `message` (wParam id, lParam
  // WM_LBUTTONUP or WM_RBUTTONUP) to `owner`. Asks again whenever a tray
  // appears while `wanted` says so. Docked tells whether a tray holds it now
  // (key 0: any of them).
  virtual void AddTrayIcon(int /*key*/, HWND /*owner*/, UINT /*message*/, UINT /*id*/, cairo_surface_t* /*icon*/,
                           std::function<bool()> /*wanted*/) {}
  virtual void RemoveTrayIcon(int /*key*/) {}
  virtual bool TrayIconDocked(int /*key*/) { return false; }
  // Copies the painted image onto the window.
  virtual void Present(HWND, cairo_surface_t*) {}
  // Handles pending events.
  virtual void Pump() {}
  virtual void ScreenSize(int& width, int& height) {
    width = 1280;
    height = 800;
  }
};

// Made on first use (X11 when DISPLAY opens, else headless).
Backend& GetBackend();
// Closes the display connection; the next GetBackend makes a new one.
void ShutdownBackend();

std::unique_ptr<Backend> MakeX11Backend();  // null when the display cannot be opened

}  // namespace DuiLib
