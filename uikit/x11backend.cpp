// X11 backend: one X window per kit window, the painted image copied on Expose
// through cairo-xlib, WM_DELETE_WINDOW turned into SC_CLOSE. UI thread only.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

#include <fcntl.h>

#include <map>

#include "platform/utf8.h"
#include "uikit/backend.h"
#include "uikit/messageloop.h"
#include "uikit/window.h"

namespace DuiLib {
namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

class X11Backend : public Backend {
 public:
  explicit X11Backend(Display* display) : m_display(display) {
    XSetErrorHandler(IgnoreXError);
    m_screen = DefaultScreen(display);
    m_wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
    m_wmDelete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    m_netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    m_utf8 = XInternAtom(display, "UTF8_STRING", False);
  }
  ~X11Backend() override {
    for (auto& entry : m_windows) {
      if (entry.second.image) cairo_surface_destroy(entry.second.image);
      XDestroyWindow(m_display, entry.second.window);
    }
    XCloseDisplay(m_display);
  }

  bool IsHeadless() const override { return false; }
  int ConnectionFd() const override { return ConnectionNumber(m_display); }
  bool HasPendingEvents() override { return XQLength(m_display) > 0; }

  void CreateWindow(HWND hwnd, const std::wstring& className, const std::wstring& title, const RECT& rect) override {
    const unsigned width = static_cast<unsigned>(rect.right - rect.left);
    const unsigned height = static_cast<unsigned>(rect.bottom - rect.top);
    Window window = XCreateSimpleWindow(m_display, RootWindow(m_display, m_screen), rect.left, rect.top, width, height,
                                        0, BlackPixel(m_display, m_screen), BlackPixel(m_display, m_screen));
    XSelectInput(m_display, window, ExposureMask | StructureNotifyMask);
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
    SetPositionHints(window, rect);
    m_windows[hwnd] = {window, nullptr, static_cast<int>(width), static_cast<int>(height)};
    m_handles[window] = hwnd;
    XFlush(m_display);
  }

  void DestroyWindow(HWND hwnd) override {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    if (it->second.image) cairo_surface_destroy(it->second.image);
    m_handles.erase(it->second.window);
    XDestroyWindow(m_display, it->second.window);
    m_windows.erase(it);
    XFlush(m_display);
  }

  void MoveWindow(HWND hwnd, const RECT& rect) override {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    SetPositionHints(it->second.window, rect);
    XMoveResizeWindow(m_display, it->second.window, rect.left, rect.top, static_cast<unsigned>(rect.right - rect.left),
                      static_cast<unsigned>(rect.bottom - rect.top));
    XFlush(m_display);
  }

  void ShowWindow(HWND hwnd, int command) override {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    if (command == SW_HIDE) {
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
    XFlush(m_display);
  }

  void Present(HWND hwnd, cairo_surface_t* surface) override {
    auto it = m_windows.find(hwnd);
    if (it == m_windows.end()) return;
    if (it->second.image) cairo_surface_destroy(it->second.image);
    it->second.image = cairo_surface_reference(surface);
    Draw(it->second);
  }

  void Pump() override {
    while (XPending(m_display) > 0) {
      XEvent event;
      XNextEvent(m_display, &event);
      auto handle = m_handles.find(event.xany.window);
      if (handle == m_handles.end()) continue;
      const HWND hwnd = handle->second;
      switch (event.type) {
        case Expose:
          if (event.xexpose.count == 0) Draw(m_windows[hwnd]);
          break;
        case MapNotify:
          detail::OnDisplayMapped(hwnd, true);
          break;
        case UnmapNotify:
          detail::OnDisplayMapped(hwnd, false);
          break;
        case ClientMessage:
          if (event.xclient.message_type == m_wmProtocols &&
              static_cast<Atom>(event.xclient.data.l[0]) == m_wmDelete) {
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
  struct XWin {
    Window window;
    cairo_surface_t* image;
    int width;
    int height;
  };

  void SetPositionHints(Window window, const RECT& rect) {
    XSizeHints hints{};
    hints.flags = USPosition | PPosition | PSize;
    hints.x = rect.left;
    hints.y = rect.top;
    hints.width = rect.right - rect.left;
    hints.height = rect.bottom - rect.top;
    XSetWMNormalHints(m_display, window, &hints);
  }

  void Draw(XWin& win) {
    if (win.image == nullptr) return;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, win.window, &attributes)) return;
    cairo_surface_t* target =
        cairo_xlib_surface_create(m_display, win.window, attributes.visual, attributes.width, attributes.height);
    cairo_t* cr = cairo_create(target);
    cairo_set_source_surface(cr, win.image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    XFlush(m_display);
  }

  Display* m_display;
  int m_screen = 0;
  Atom m_wmProtocols, m_wmDelete, m_netWmName, m_utf8;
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
