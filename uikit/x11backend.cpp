// X11 backend: one X window per kit window, the painted image copied on Expose
// through cairo-xlib, WM_DELETE_WINDOW turned into SC_CLOSE. UI thread only.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>

#include <X11/keysym.h>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "uikit/backend.h"
#include "uikit/kittext.h"
#include "uikit/messageloop.h"
#include "uikit/surface.h"
#include "uikit/window.h"

namespace DuiLib {
namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Latin-1 keysyms are their code points; 0x1000000 + U is U+U.
std::string KeysymToUtf8(KeySym sym) {
  uint32_t code = 0;
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF))
    code = static_cast<uint32_t>(sym);
  else if (sym >= 0x1000100 && sym <= 0x110FFFF)
    code = static_cast<uint32_t>(sym - 0x1000000);
  else
    return "";
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    if (code >= 0xD800 && code <= 0xDFFF) return "";
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

class X11Backend : public Backend {
 public:
  explicit X11Backend(Display* display) : m_display(display) {
    XSetErrorHandler(IgnoreXError);
    m_screen = DefaultScreen(display);
    m_wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
    m_wmDelete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    m_netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    m_utf8 = XInternAtom(display, "UTF8_STRING", False);
    m_motifHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    m_netWmState = XInternAtom(display, "_NET_WM_STATE", False);
    m_stateModal = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
    m_stateAbove = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    m_stateSkipTaskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    m_netActive = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    m_netIcon = XInternAtom(display, "_NET_WM_ICON", False);
    m_manager = XInternAtom(display, "MANAGER", False);
    m_trayOpcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    m_xembedInfo = XInternAtom(display, "_XEMBED_INFO", False);
    m_traySelection = XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(m_screen)).c_str(), False);
    // Typed text through the input method, so any character arrives as UTF-8.
    XSetLocaleModifiers("");
    m_im = XOpenIM(display, nullptr, nullptr, nullptr);
    if (m_im == nullptr) {
      // XMODIFIERS may name an input method that is not running: the built-in one.
      XSetLocaleModifiers("@im=none");
      m_im = XOpenIM(display, nullptr, nullptr, nullptr);
    }
    // A tray that starts later announces itself on the root window.
    XSelectInput(display, RootWindow(display, m_screen), StructureNotifyMask);
  }
  ~X11Backend() override {
    for (auto& entry : m_trayIcons) {
      if (entry.second.icon) cairo_surface_destroy(entry.second.icon);
      XDestroyWindow(m_display, entry.second.window);
    }
    for (auto& entry : m_windows) {
      if (entry.second.image) cairo_surface_destroy(entry.second.image);
      if (entry.second.ic) XDestroyIC(entry.second.ic);
      XDestroyWindow(m_display, entry.second.window);
    }
    for (auto& entry : m_pendingIcons) cairo_surface_destroy(entry.second);
    if (m_im) XCloseIM(m_im);
    XCloseDisplay(m_display);
  }

  bool IsHeadless() const override { return false; }
  int ConnectionFd() const override { return ConnectionNumber(m_display); }
  bool HasPendingEvents() override { return XQLength(m_display) > 0; }

  void CreateWindow(HWND hwnd, const std::wstring& className, const std::wstring& title, const RECT& rect,
                    const BackendWindowInfo& info) override {
    const unsigned width = static_cast<unsigned>(std::max(1, rect.right - rect.left));
    const unsigned height = static_cast<unsigned>(std::max(1, rect.bottom - rect.top));
    // Tool windows (menus) are pop-ups the window manager does not frame.
    const bool popup = (info.exStyle & WS_EX_TOOLWINDOW) != 0;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = popup ? True : False;
    attributes.background_pixel = BlackPixel(m_display, m_screen);
    Window window =
        XCreateWindow(m_display, RootWindow(m_display, m_screen), rect.left, rect.top, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XSelectInput(m_display, window,
                 ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     LeaveWindowMask | KeyPressMask | FocusChangeMask);
    XSetWMProtocols(m_display, window, &m_wmDelete, 1);
    std::string cls = platform::WideToUtf8(className.c_str());
    XClassHint hint;
    hint.res_name = cls.data();
    hint.res_class = cls.data();
    XSetClassHint(m_display, window, &hint);
    const std::string name = platform::WideToUtf8(title.c_str());
    XChangeProperty(m_display, window, m_netWmName, m_utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    XChangeProperty(m_display, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    // Borderless: the skin draws its own caption.
    const long motif[5] = {2, 0, 0, 0, 0};
    XChangeProperty(m_display, window, m_motifHints, m_motifHints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
    XWMHints wmHints{};
    wmHints.flags = InputHint;
    wmHints.input = True;
    XSetWMHints(m_display, window, &wmHints);
    std::vector<Atom> states;
    auto owner = m_windows.find(info.owner);
    if (owner != m_windows.end()) {
      XSetTransientForHint(m_display, window, owner->second.window);
      states.push_back(m_stateModal);
    }
    if (info.exStyle & WS_EX_TOPMOST) states.push_back(m_stateAbove);
    if (info.exStyle & WS_EX_TOOLWINDOW) states.push_back(m_stateSkipTaskbar);
    if (!states.empty()) {
      XChangeProperty(m_display, window, m_netWmState, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
    }
    SetPositionHints(window, rect);
    XIC ic = m_im ? XCreateIC(m_im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
                              XNFocusWindow, window, nullptr)
                  : nullptr;
    if (ic) {
      long filtered = 0;
      XGetICValues(ic, XNFilterEvents, &filtered, nullptr);
      XSelectInput(m_display, window,
                   filtered | ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                       PointerMotionMask | LeaveWindowMask | KeyPressMask | FocusChangeMask);
    }
    m_windows[hwnd] = {window, nullptr, static_cast<int>(width), static_cast<int>(height), ic, popup, info.roundCorner};
    m_handles[window] = hwnd;
    ApplyShape(m_windows[hwnd]);
    auto pending = m_pendingIcons.find(hwnd);
    if (pending != m_pendingIcons.end()) {
      cairo_surface_t* icon = pending->second;
      m_pendingIcons.erase(pending);
      SetIcon(hwnd, icon);
      cairo_surface_destroy(icon);
    }
    XFlush(m_display);
  }

  void SetTopmost(HWND hwnd) override {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    Atom states[2] = {m_stateAbove, m_stateSkipTaskbar};
    XChangeProperty(m_display, it->second.window, m_netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), 2);
    XRaiseWindow(m_display, it->second.window);
    XFlush(m_display);
  }

  void SetProperty(HWND hwnd, const std::wstring& name, intptr_t value, bool set) override {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    const Atom atom = XInternAtom(m_display, KitToUtf8(name).c_str(), False);
    if (set) {
      const long data = static_cast<long>(value);
      XChangeProperty(m_display, it->second.window, atom, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&data), 1);
    } else {
      XDeleteProperty(m_display, it->second.window, atom);
    }
    XFlush(m_display);
  }

  void Flash(HWND hwnd) override {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    XWMHints* hints = XGetWMHints(m_display, it->second.window);
    XWMHints fresh{};
    XWMHints* use = hints ? hints : &fresh;
    use->flags |= XUrgencyHint;
    XSetWMHints(m_display, it->second.window, use);
    if (hints) XFree(hints);
    XFlush(m_display);
  }

  void StartMove(HWND hwnd, POINT clientPoint) override {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(m_display, it->second.window, RootWindow(m_display, m_screen), clientPoint.x, clientPoint.y,
                          &rootX, &rootY, &child);
    // The window manager takes the drag over from here (as a caption would).
    XUngrabPointer(m_display, CurrentTime);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = it->second.window;
    event.xclient.message_type = XInternAtom(m_display, "_NET_WM_MOVERESIZE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = rootX;
    event.xclient.data.l[1] = rootY;
    event.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
    event.xclient.data.l[3] = Button1;
    event.xclient.data.l[4] = 1;
    XSendEvent(m_display, RootWindow(m_display, m_screen), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(m_display);
  }

  bool CursorPos(POINT& point) override {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    if (!XQueryPointer(m_display, RootWindow(m_display, m_screen), &root, &child, &rootX, &rootY, &winX, &winY,
                       &mask)) {
      return false;
    }
    point.x = rootX;
    point.y = rootY;
    return true;
  }

  void SetIcon(HWND hwnd, cairo_surface_t* icon) override {
    if (icon == nullptr) return;
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) {
      // Set while the window is being made (its WM_CREATE): given to it once it exists.
      auto pending = m_pendingIcons.find(hwnd);
      if (pending != m_pendingIcons.end()) cairo_surface_destroy(pending->second);
      m_pendingIcons[hwnd] = cairo_surface_reference(icon);
      return;
    }
    cairo_surface_flush(icon);
    const int width = cairo_image_surface_get_width(icon), height = cairo_image_surface_get_height(icon);
    const int stride = cairo_image_surface_get_stride(icon);
    const unsigned char* data = cairo_image_surface_get_data(icon);
    std::vector<long> pixels;
    pixels.push_back(width);
    pixels.push_back(height);
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (int x = 0; x < width; ++x) pixels.push_back(static_cast<long>(row[x]));
    }
    XChangeProperty(m_display, it->second.window, m_netIcon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pixels.data()), static_cast<int>(pixels.size()));
    XFlush(m_display);
  }

  void DestroyWindow(HWND hwnd) override {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    if (it->second.image) cairo_surface_destroy(it->second.image);
    if (it->second.ic) XDestroyIC(it->second.ic);
    if (m_grab == hwnd) ReleaseGrab();
    m_handles.erase(it->second.window);
    XDestroyWindow(m_display, it->second.window);
    m_windows.erase(it);
    XFlush(m_display);
  }

  void MoveWindow(HWND hwnd, const RECT& rect) override {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    SetPositionHints(it->second.window, rect);
    it->second.width = std::max(1, static_cast<int>(rect.right - rect.left));
    it->second.height = std::max(1, static_cast<int>(rect.bottom - rect.top));
    XMoveResizeWindow(m_display, it->second.window, rect.left, rect.top, static_cast<unsigned>(rect.right - rect.left),
                      static_cast<unsigned>(rect.bottom - rect.top));
    ApplyShape(it->second);
    XFlush(m_display);
  }

  void ShowWindow(HWND hwnd, int command) override {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    if (command == SW_HIDE) {
      if (m_grab == hwnd) ReleaseGrab();
      XUnmapWindow(m_display, it->second.window);
    } else if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED) {
      XIconifyWindow(m_display, it->second.window, m_screen);
    } else {
      XMapRaised(m_display, it->second.window);
    }
    XFlush(m_display);
  }

  void Raise(HWND hwnd) override {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    XRaiseWindow(m_display, it->second.window);
    if (it->second.popup) {
      // No window manager gives a pop-up the focus, nor takes it away on a
      // click elsewhere: it holds the pointer and the keys itself.
      if (m_grab != nullptr && m_grab != hwnd) ReleaseGrab();
      m_grab = hwnd;
      Grab(it->second);
      XFlush(m_display);
      return;
    }
    // Ask the window manager to activate it, as a pager would.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = it->second.window;
    event.xclient.message_type = m_netActive;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, RootWindow(m_display, m_screen), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(m_display);
  }

  void SetRoundCorner(HWND hwnd, SIZE corner) override {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    it->second.roundCorner = corner;
    ApplyShape(it->second);
    XFlush(m_display);
  }

  void AddTrayIcon(int key, HWND owner, UINT message, UINT id, cairo_surface_t* icon,
                   std::function<bool()> wanted) override {
    auto existing = m_trayIcons.find(key);
    if (existing != m_trayIcons.end()) {
      // An update: the same docked window shows the new picture.
      TrayIcon& tray = existing->second;
      if (tray.icon) cairo_surface_destroy(tray.icon);
      tray.icon = icon ? cairo_surface_reference(icon) : nullptr;
      tray.owner = owner;
      tray.message = message;
      tray.id = id;
      tray.wanted = std::move(wanted);
      if (tray.docked)
        DrawTrayIcon(tray);
      else if (tray.askedManager != XGetSelectionOwner(m_display, m_traySelection))
        RequestDock(tray);
      return;
    }
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = ParentRelative;
    Window window = XCreateWindow(m_display, RootWindow(m_display, m_screen), 0, 0, kTrayIconSize, kTrayIconSize, 0,
                                  CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap, &attributes);
    XSelectInput(m_display, window, ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask);
    // Version 0, mapped once docked.
    const long info[2] = {0, 1};
    XChangeProperty(m_display, window, m_xembedInfo, m_xembedInfo, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
    XClassHint hint;
    char name[] = "tray_icon";
    hint.res_name = name;
    hint.res_class = name;
    XSetClassHint(m_display, window, &hint);
    m_trayIcons[key] = {window, owner, message, id, icon ? cairo_surface_reference(icon) : nullptr, std::move(wanted),
                        false};
    RequestDock(m_trayIcons[key]);
  }

  void RemoveTrayIcon(int key) override {
    auto it = m_trayIcons.find(key);
    if (it == m_trayIcons.end()) return;
    if (it->second.icon) cairo_surface_destroy(it->second.icon);
    XDestroyWindow(m_display, it->second.window);
    m_trayIcons.erase(it);
    XFlush(m_display);
  }

  bool TrayIconDocked(int key) override {
    if (key == 0) {
      for (const auto& entry : m_trayIcons)
        if (entry.second.docked) return true;
      return false;
    }
    auto it = m_trayIcons.find(key);
    return it != m_trayIcons.end() && it->second.docked;
  }

  void Present(HWND hwnd, cairo_surface_t* surface) override {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    XWin& win = it->second;
    // Only the pixels that differ from the last frame go to the server: an
    // animation frame changes a small part of the window.
    RECT changed{0, 0, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)};
    const bool partial = win.image != nullptr && ChangedArea(win.image, surface, changed);
    if (win.image) cairo_surface_destroy(win.image);
    win.image = cairo_surface_reference(surface);
    if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) ShapeToAlpha(win);
    if (partial && changed.right <= changed.left) return;
    Draw(win, partial ? &changed : nullptr);
  }

  void Pump() override {
    while (XPending(m_display) > 0) {
      XEvent event;
      XNextEvent(m_display, &event);
      // The input method takes the keys it composes from.
      if (XFilterEvent(&event, None)) continue;
      // A changed keyboard map (a typing tool adds keys for rare characters).
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        continue;
      }
      if (event.type == ButtonPress && m_grab != nullptr && PressOutsideGrab(event)) continue;
      if (HandleTrayEvent(event)) continue;
      auto handle = m_handles.find(event.xany.window);
      if (handle == m_handles.end()) continue;
      const HWND hwnd = handle->second;
      switch (event.type) {
        case Expose:
          if (event.xexpose.count == 0) Draw(m_windows[hwnd]);
          break;
        case MapNotify:
          detail::OnDisplayMapped(hwnd, true);
          // A grab asked for before the window could be seen.
          if (m_grab == hwnd && !m_grabbed) Grab(m_windows[hwnd]);
          break;
        case UnmapNotify:
          detail::OnDisplayMapped(hwnd, false);
          break;
        case ButtonPress:
        case ButtonRelease: {
          if (!IsWindowEnabled(hwnd)) break;
          const LPARAM at = MAKELPARAM(event.xbutton.x, event.xbutton.y);
          const bool press = event.type == ButtonPress;
          if (event.xbutton.button == Button1) {
            UINT msg = press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            if (press && event.xbutton.time - m_lastPress < 400 && m_lastPressWindow == event.xbutton.window) {
              msg = WM_LBUTTONDBLCLK;
            }
            if (press) {
              m_lastPress = event.xbutton.time;
              m_lastPressWindow = event.xbutton.window;
            }
            PostMessage(hwnd, msg, 0, at);
          } else if (event.xbutton.button == Button3) {
            PostMessage(hwnd, press ? WM_RBUTTONDOWN : WM_RBUTTONUP, 0, at);
          } else if (press && (event.xbutton.button == Button4 || event.xbutton.button == Button5)) {
            const int delta = event.xbutton.button == Button4 ? 120 : -120;
            PostMessage(hwnd, WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint32_t>(delta) << 16), at);
          } else if (press && (event.xbutton.button == 6 || event.xbutton.button == 7)) {
            // Sideways wheel (or tilt): 6 is left, 7 right.
            const int delta = event.xbutton.button == 6 ? 120 : -120;
            PostMessage(hwnd, WM_MOUSEHWHEEL, static_cast<WPARAM>(static_cast<uint32_t>(delta) << 16), at);
          }
          break;
        }
        case MotionNotify:
          if (IsWindowEnabled(hwnd)) PostMessage(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(event.xmotion.x, event.xmotion.y));
          break;
        case LeaveNotify:
          PostMessage(hwnd, WM_MOUSELEAVE, 0, 0);
          break;
        case FocusIn:
          if (m_windows[hwnd].ic) XSetICFocus(m_windows[hwnd].ic);
          PostMessage(hwnd, WM_SETFOCUS, 0, 0);
          break;
        case FocusOut:
          if (event.xfocus.mode == NotifyNormal || event.xfocus.mode == NotifyWhileGrabbed) {
            PostMessage(hwnd, WM_KILLFOCUS, 0, 0);
          }
          break;
        case KeyPress: {
          if (!IsWindowEnabled(hwnd)) break;
          char text[64] = {};
          KeySym sym = 0;
          int length = 0;
          XIC ic = m_windows[hwnd].ic;
          if (ic != nullptr) {
            Status status = 0;
            length = Xutf8LookupString(ic, &event.xkey, text, sizeof(text) - 1, &sym, &status);
            if (status != XLookupChars && status != XLookupBoth) length = 0;
            if (status != XLookupKeySym && status != XLookupBoth) sym = NoSymbol;
          }
          if (length == 0 && sym == NoSymbol) {
            // No input method, or one whose locale cannot carry the
            // character (the C locale): the key's own character.
            XLookupString(&event.xkey, text, sizeof(text) - 1, &sym, nullptr);
            const std::string utf8 = KeysymToUtf8(sym);
            length = static_cast<int>(utf8.size());
            std::copy(utf8.begin(), utf8.end(), text);
          }
          WPARAM vk = 0;
          if (sym == XK_Escape)
            vk = VK_ESCAPE;
          else if (sym == XK_Return || sym == XK_KP_Enter)
            vk = VK_RETURN;
          else if (sym == XK_BackSpace)
            vk = VK_BACK;
          else if (sym < 0x80)
            vk = static_cast<WPARAM>(toupper(static_cast<int>(sym)));
          PostMessage(hwnd, WM_KEYDOWN, vk, 0);
          if (length > 0 && static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7F) {
            const std::wstring wide = KitFromUtf8(std::string(text, static_cast<size_t>(length)));
            for (wchar_t c : wide) PostMessage(hwnd, WM_CHAR, static_cast<WPARAM>(c), 0);
          }
          break;
        }
        case ClientMessage:
          if (event.xclient.message_type == m_wmProtocols && static_cast<Atom>(event.xclient.data.l[0]) == m_wmDelete) {
            PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
          }
          break;
        default:
          break;
      }
    }
  }

  void ScreenSize(int& width, int& height) override {
    width = DisplayWidth(m_display, m_screen);
    height = DisplayHeight(m_display, m_screen);
  }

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

  void RequestDock(TrayIcon& tray) {
    tray.docked = false;
    const Window manager = XGetSelectionOwner(m_display, m_traySelection);
    if (manager == None || (tray.wanted && !tray.wanted())) {
      XFlush(m_display);
      return;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = manager;
    event.xclient.message_type = m_trayOpcode;
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 0;  // SYSTEM_TRAY_REQUEST_DOCK
    event.xclient.data.l[2] = static_cast<long>(tray.window);
    XSendEvent(m_display, manager, False, NoEventMask, &event);
    tray.askedManager = manager;
    XFlush(m_display);
  }

  void DrawTrayIcon(const TrayIcon& tray) {
    XWindowAttributes attributes;
    if (tray.icon == nullptr || !XGetWindowAttributes(m_display, tray.window, &attributes)) return;
    cairo_surface_t* target = CheckedSurface(
        cairo_xlib_surface_create(m_display, tray.window, attributes.visual, attributes.width, attributes.height));
    if (target == nullptr) return;
    cairo_t* cr = cairo_create(target);
    // The tray's own background under a picture with transparent corners.
    cairo_set_source_rgb(cr, 0.16, 0.17, 0.2);
    cairo_paint(cr);
    const double scale = std::min(attributes.width / double(cairo_image_surface_get_width(tray.icon)),
                                  attributes.height / double(cairo_image_surface_get_height(tray.icon)));
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, tray.icon, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(target);
    XFlush(m_display);
  }

  // Events of the tray icons and of the root window; true when handled here.
  bool HandleTrayEvent(const XEvent& event) {
    if (event.xany.window == RootWindow(m_display, m_screen)) {
      if (event.type == ClientMessage && event.xclient.message_type == m_manager &&
          static_cast<Atom>(event.xclient.data.l[1]) == m_traySelection) {
        for (auto& entry : m_trayIcons)
          if (!entry.second.docked) RequestDock(entry.second);
      }
      return true;
    }
    for (auto& entry : m_trayIcons) {
      TrayIcon& tray = entry.second;
      if (tray.window != event.xany.window) continue;
      switch (event.type) {
        case ReparentNotify:
          tray.docked = event.xreparent.parent != RootWindow(m_display, m_screen);
          if (!tray.docked) tray.askedManager = None;
          // Back on the root: the tray went away; keep the icon out of sight
          // until another one takes it.
          if (!tray.docked) XUnmapWindow(m_display, tray.window);
          break;
        case Expose:
          if (event.xexpose.count == 0) DrawTrayIcon(tray);
          break;
        case ConfigureNotify:
          DrawTrayIcon(tray);
          break;
        case ButtonRelease:
          if (event.xbutton.button == Button1)
            PostMessage(tray.owner, tray.message, tray.id, WM_LBUTTONUP);
          else if (event.xbutton.button == Button3)
            PostMessage(tray.owner, tray.message, tray.id, WM_RBUTTONUP);
          break;
        default:
          break;
      }
      return true;
    }
    return false;
  }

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

  // The window's outline: the painted pixels of a window drawn with alpha
  // (alphaShape), cut at the corners when its layout gives a rounding.
  void ApplyShape(const XWin& win) {
    int shapeEvent = 0, shapeError = 0;
    if (!XShapeQueryExtension(m_display, &shapeEvent, &shapeError)) return;
    const std::vector<XRectangle> round = RoundRectangles(win);
    if (win.alphaShaped) {
      XShapeCombineRectangles(m_display, win.window, ShapeBounding, 0, 0,
                              const_cast<XRectangle*>(win.alphaShape.data()), static_cast<int>(win.alphaShape.size()),
                              ShapeSet, YXBanded);
      if (!round.empty()) {
        XShapeCombineRectangles(m_display, win.window, ShapeBounding, 0, 0, const_cast<XRectangle*>(round.data()),
                                static_cast<int>(round.size()), ShapeIntersect, YXBanded);
      }
    } else if (!round.empty()) {
      XShapeCombineRectangles(m_display, win.window, ShapeBounding, 0, 0, const_cast<XRectangle*>(round.data()),
                              static_cast<int>(round.size()), ShapeSet, YXBanded);
    } else {
      XShapeCombineMask(m_display, win.window, ShapeBounding, 0, 0, None, ShapeSet);
    }
  }

  // A round rectangle of the window's size, row by row: the corner rows cut
  // to the quarter ellipse of roundCorner (width, height). Empty for square
  // corners.
  static std::vector<XRectangle> RoundRectangles(const XWin& win) {
    std::vector<XRectangle> rows;
    const SIZE corner = win.roundCorner;
    if (corner.cx <= 0 || corner.cy <= 0) return rows;
    const int width = std::max(1, win.width), height = std::max(1, win.height);
    const double rx = std::min(corner.cx, width) / 2.0, ry = std::min(corner.cy, height) / 2.0;
    const int band = static_cast<int>(std::ceil(ry));
    auto add = [&](int y, int inset, int count) {
      if (count <= 0 || width - 2 * inset <= 0) return;
      rows.push_back({static_cast<short>(inset), static_cast<short>(y), static_cast<unsigned short>(width - 2 * inset),
                      static_cast<unsigned short>(count)});
    };
    std::vector<int> insets;
    for (int y = 0; y < band; ++y) {
      // Measured at the row's outer edge, so a rounding of 2,2 takes the corner pixel.
      const double dy = (ry - y) / ry;
      insets.push_back(static_cast<int>(std::lround(rx - rx * std::sqrt(std::max(0.0, 1.0 - dy * dy)))));
    }
    for (int y = 0; y < band && y < height; ++y) add(y, insets[y], 1);
    add(band, 0, height - 2 * band);
    for (int y = band - 1; y >= 0; --y) {
      if (height - 1 - y >= band) add(height - 1 - y, insets[y], 1);
    }
    return rows;
  }

  void Grab(const XWin& win) {
    const int pointer = XGrabPointer(m_display, win.window, True,
                                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask,
                                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    // The keys go to the pop-up whichever window has the focus (Escape closes a menu).
    const int keyboard = XGrabKeyboard(m_display, win.window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    m_grabbed = pointer == GrabSuccess;
    m_grabbedKeys = keyboard == GrabSuccess;
  }

  void ReleaseGrab() {
    if (m_grabbed) XUngrabPointer(m_display, CurrentTime);
    if (m_grabbedKeys) XUngrabKeyboard(m_display, CurrentTime);
    m_grab = nullptr;
    m_grabbed = m_grabbedKeys = false;
    XFlush(m_display);
  }

  // A press while a pop-up holds the pointer: one outside it ends the grab and
  // posts the pop-up WM_KILLFOCUS. Returns true when the press is used up (it
  // fell outside every window of ours).
  bool PressOutsideGrab(const XEvent& event) {
    auto grab = m_windows.find(m_grab);
    if (grab == m_windows.end()) {
      ReleaseGrab();
      return false;
    }
    const XWin& win = grab->second;
    const bool onGrab = event.xbutton.window == win.window;
    if (onGrab && event.xbutton.x >= 0 && event.xbutton.y >= 0 && event.xbutton.x < win.width &&
        event.xbutton.y < win.height) {
      return false;
    }
    const HWND popup = m_grab;
    ReleaseGrab();
    PostMessage(popup, WM_KILLFOCUS, 0, 0);
    return onGrab;
  }

  void SetPositionHints(Window window, const RECT& rect) {
    // Skinned windows keep their layout's size: min = max.
    XSizeHints hints{};
    hints.flags = USPosition | PPosition | PSize | PMinSize | PMaxSize;
    hints.x = rect.left;
    hints.y = rect.top;
    hints.width = hints.min_width = hints.max_width = rect.right - rect.left;
    hints.height = hints.min_height = hints.max_height = rect.bottom - rect.top;
    XSetWMNormalHints(m_display, window, &hints);
  }

  // The bounding box of the pixels that differ; false when the sizes differ.
  static bool ChangedArea(cairo_surface_t* before, cairo_surface_t* after, RECT& box) {
    const int width = cairo_image_surface_get_width(after), height = cairo_image_surface_get_height(after);
    const int stride = cairo_image_surface_get_stride(after);
    if (cairo_image_surface_get_width(before) != width || cairo_image_surface_get_height(before) != height ||
        cairo_image_surface_get_stride(before) != stride ||
        cairo_image_surface_get_format(before) != CAIRO_FORMAT_RGB24 ||
        cairo_image_surface_get_format(after) != CAIRO_FORMAT_RGB24) {
      return false;
    }
    cairo_surface_flush(before);
    cairo_surface_flush(after);
    const unsigned char* a = cairo_image_surface_get_data(before);
    const unsigned char* b = cairo_image_surface_get_data(after);
    if (a == nullptr || b == nullptr) return false;
    box = {width, height, 0, 0};
    for (int y = 0; y < height; ++y) {
      const auto* ra = reinterpret_cast<const uint32_t*>(a + static_cast<size_t>(y) * stride);
      const auto* rb = reinterpret_cast<const uint32_t*>(b + static_cast<size_t>(y) * stride);
      if (std::memcmp(ra, rb, static_cast<size_t>(width) * 4) == 0) continue;
      // RGB24 leaves the top byte undefined: compare the colour bytes only.
      int left = 0, right = width;
      while (left < right && ((ra[left] ^ rb[left]) & 0xFFFFFF) == 0) ++left;
      if (left == right) continue;
      while (((ra[right - 1] ^ rb[right - 1]) & 0xFFFFFF) == 0) --right;
      box.left = std::min(box.left, left);
      box.right = std::max(box.right, right);
      box.top = std::min(box.top, y);
      box.bottom = y + 1;
    }
    if (box.right <= box.left) box = {0, 0, 0, 0};
    return true;
  }

  // A window drawn with an alpha channel shows only its painted pixels: its
  // outline is every row's runs of pixels that are not fully transparent
  // (equal rows joined into one band). Set again only when it changes.
  void ShapeToAlpha(XWin& win) {
    int shapeEvent = 0, shapeError = 0;
    if (!XShapeQueryExtension(m_display, &shapeEvent, &shapeError)) return;
    cairo_surface_flush(win.image);
    const unsigned char* data = cairo_image_surface_get_data(win.image);
    if (data == nullptr) return;
    const int width = cairo_image_surface_get_width(win.image);
    const int height = cairo_image_surface_get_height(win.image);
    const int stride = cairo_image_surface_get_stride(win.image);
    std::vector<XRectangle> shape;
    size_t lastBand = 0;  // first rectangle of the previous row's band
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      std::vector<XRectangle> spans;
      for (int x = 0; x < width;) {
        if ((row[x] >> 24) == 0) {
          ++x;
          continue;
        }
        const int start = x;
        while (x < width && (row[x] >> 24) != 0) ++x;
        spans.push_back({static_cast<short>(start), static_cast<short>(y), static_cast<unsigned short>(x - start), 1});
      }
      const size_t bandSize = shape.size() - lastBand;
      bool same = y > 0 && bandSize == spans.size();
      for (size_t i = 0; same && i < spans.size(); ++i) {
        const XRectangle& above = shape[lastBand + i];
        same = above.x == spans[i].x && above.width == spans[i].width && above.y + above.height == y;
      }
      if (same && !spans.empty()) {
        for (size_t i = 0; i < spans.size(); ++i) ++shape[lastBand + i].height;
      } else if (!spans.empty()) {
        lastBand = shape.size();
        shape.insert(shape.end(), spans.begin(), spans.end());
      }
    }
    const bool unchanged = shape.size() == win.alphaShape.size() &&
                           std::memcmp(shape.data(), win.alphaShape.data(), shape.size() * sizeof(XRectangle)) == 0;
    if (unchanged && !win.alphaShape.empty()) return;
    win.alphaShape = std::move(shape);
    win.alphaShaped = true;
    ApplyShape(win);
  }

  // Copies the image, or the part `area` of it, onto the window. The window's
  // size is known here, so no round trip asks the server for it.
  void Draw(XWin& win, const RECT* area = nullptr) {
    if (win.image == nullptr) return;
    const int width = cairo_image_surface_get_width(win.image);
    const int height = cairo_image_surface_get_height(win.image);
    RECT box = area != nullptr ? *area : RECT{0, 0, width, height};
    box.left = std::max(box.left, 0);
    box.top = std::max(box.top, 0);
    box.right = std::min(box.right, std::min(width, std::max(1, win.width)));
    box.bottom = std::min(box.bottom, std::min(height, std::max(1, win.height)));
    if (box.right <= box.left || box.bottom <= box.top) return;
    if (!PutImage(win, box)) {
      // Another visual: cairo converts the whole image.
      cairo_surface_t* target = CheckedSurface(cairo_xlib_surface_create(
          m_display, win.window, DefaultVisual(m_display, m_screen), std::max(1, win.width), std::max(1, win.height)));
      if (target == nullptr) return;
      cairo_t* cr = cairo_create(target);
      cairo_set_source_surface(cr, win.image, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(target);
      cairo_surface_destroy(target);
    }
    XFlush(m_display);
  }

  // The image's pixels straight to the window when the screen takes them as
  // they are (24-bit true colour, 8 bits per channel); false otherwise.
  bool PutImage(XWin& win, const RECT& box) {
    Visual* visual = DefaultVisual(m_display, m_screen);
    // An ARGB32 image's colour bytes are those of its painted pixels (the
    // transparent ones lie outside the window's shape).
    const cairo_format_t format = cairo_image_surface_get_format(win.image);
    if ((format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32) || DefaultDepth(m_display, m_screen) != 24 ||
        visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
      return false;
    }
    cairo_surface_flush(win.image);
    unsigned char* data = cairo_image_surface_get_data(win.image);
    if (data == nullptr) return false;
    XImage* image = XCreateImage(m_display, visual, 24, ZPixmap, 0, reinterpret_cast<char*>(data),
                                 static_cast<unsigned>(cairo_image_surface_get_width(win.image)),
                                 static_cast<unsigned>(cairo_image_surface_get_height(win.image)), 32,
                                 cairo_image_surface_get_stride(win.image));
    if (image == nullptr) return false;
    // Cairo keeps each pixel as a native 32-bit word; Xlib swaps if the server differs.
    const uint32_t probe = 1;
    image->byte_order = *reinterpret_cast<const unsigned char*>(&probe) == 1 ? LSBFirst : MSBFirst;
    XPutImage(m_display, win.window, DefaultGC(m_display, m_screen), image, box.left, box.top, box.left, box.top,
              static_cast<unsigned>(box.right - box.left), static_cast<unsigned>(box.bottom - box.top));
    image->data = nullptr;  // cairo's buffer
    XDestroyImage(image);
    return true;
  }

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

}  // namespace

std::unique_ptr<Backend> MakeX11Backend() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  // Our descriptors never leak into started programs.
  fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
  return std::make_unique<X11Backend>(display);
}

}  // namespace DuiLib
