// The X11 backend's class, shared by the files that make it up: windows and
// grabs (x11backend.cpp), events (x11events.cpp), tray icons (x11tray.cpp),
// the windows' outline (x11shape.cpp) and presenting (x11present.cpp).
// Included by those files only: it brings in Xlib's macros.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "uikit/backend.h"

namespace DuiLib {

class X11Backend : public Backend {
 public:
  explicit X11Backend(Display* display);
  ~X11Backend() override;

  bool IsHeadless() const override { return false; }
  int ConnectionFd() const override { return ConnectionNumber(m_display); }
  bool HasPendingEvents() override { return XQLength(m_display) > 0; }

  // Windows.
  void CreateWindow(HWND hwnd, const std::wstring& className, const std::wstring& title, const RECT& rect,
                    const BackendWindowInfo& info) override;
  void SetTopmost(HWND hwnd) override;
  void SetProperty(HWND hwnd, const std::wstring& name, intptr_t value, bool set) override;
  void Flash(HWND hwnd) override;
  void StartMove(HWND hwnd, POINT clientPoint) override;
  bool CursorPos(POINT& point) override;
  void SetIcon(HWND hwnd, cairo_surface_t* icon) override;
  void DestroyWindow(HWND hwnd) override;
  void MoveWindow(HWND hwnd, const RECT& rect) override;
  void ShowWindow(HWND hwnd, int command) override;
  void Raise(HWND hwnd) override;
  void ScreenSize(int& width, int& height) override;

  // The outline.
  void SetRoundCorner(HWND hwnd, SIZE corner) override;

  // Tray icons.
  void AddTrayIcon(int key, HWND owner, UINT message, UINT id, cairo_surface_t* icon,
                   std::function<bool()> wanted) override;
  void RemoveTrayIcon(int key) override;
  bool TrayIconDocked(int key) override;

  // Presenting.
  void Present(HWND hwnd, cairo_surface_t* surface) override;

  // Events.
  void Pump() override;

 private:
  static constexpr int kTrayIconSize = 24;

  struct TrayIcon {
    Window window;
    HWND owner;
    UINT message;
    UINT id;
    cairo_surface_t* icon;
    std::function<bool()> wanted;
    bool docked;
    Window askedManager = None;  // the tray last asked to dock it
  };

  struct XWin {
    Window window;
    cairo_surface_t* image;
    int width;
    int height;
    XIC ic;  // null without an input method
    bool popup;
    SIZE roundCorner;
    std::vector<XRectangle> alphaShape = {};  // the last shape set from the image's alpha
    bool alphaShaped = false;                 // alphaShape is in use (it may be empty)
  };

  // Windows and grabs.
  void Grab(const XWin& win);
  void ReleaseGrab();
  // A press while a pop-up holds the pointer: one outside it ends the grab and
  // posts the pop-up WM_KILLFOCUS. Returns true when the press is used up (it
  // fell outside every window of ours).
  bool PressOutsideGrab(const XEvent& event);
  void SetPositionHints(Window window, const RECT& rect);

  // Tray icons.
  void RequestDock(TrayIcon& tray);
  void DrawTrayIcon(const TrayIcon& tray);
  // Events of the tray icons and of the root window; true when handled here.
  bool HandleTrayEvent(const XEvent& event);

  // The outline.
  // The window's outline: the painted pixels of a window drawn with alpha
  // (alphaShape), cut at the corners when its layout gives a rounding.
  void ApplyShape(const XWin& win);
  // A round rectangle of the window's size, row by row: the corner rows cut
  // to the quarter ellipse of roundCorner (width, height). Empty for square
  // corners.
  static std::vector<XRectangle> RoundRectangles(const XWin& win);
  // A window drawn with an alpha channel shows only its painted pixels: its
  // outline is every row's runs of pixels that are not fully transparent
  // (equal rows joined into one band). Set again only when it changes.
  void ShapeToAlpha(XWin& win);

  // Presenting.
  // The bounding box of the pixels that differ; false when the sizes differ.
  static bool ChangedArea(cairo_surface_t* before, cairo_surface_t* after, RECT& box);
  // Copies the image, or the part `area` of it, onto the window. The window's
  // size is known here, so no round trip asks the server for it.
  void Draw(XWin& win, const RECT* area = nullptr);
  // The image's pixels straight to the window when the screen takes them as
  // they are (24-bit true colour, 8 bits per channel); false otherwise.
  bool PutImage(XWin& win, const RECT& box);

  Display* m_display;
  XIM m_im = nullptr;
  int m_screen = 0;
  Atom m_wmProtocols, m_wmDelete, m_netWmName, m_utf8, m_motifHints, m_netWmState, m_stateModal, m_stateAbove,
      m_stateSkipTaskbar, m_netActive, m_netIcon, m_manager, m_trayOpcode, m_xembedInfo, m_traySelection;
  std::map<int, TrayIcon> m_trayIcons;
  std::map<HWND, cairo_surface_t*> m_pendingIcons;
  Time m_lastPress = 0;
  Window m_lastPressWindow = 0;
  HWND m_grab = nullptr;  // the pop-up holding the pointer
  bool m_grabbed = false, m_grabbedKeys = false;
  std::map<HWND, XWin> m_windows;
  std::map<Window, HWND> m_handles;
};

}  // namespace DuiLib
