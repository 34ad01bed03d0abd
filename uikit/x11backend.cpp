// The X11 backend's windows: one X window per kit window with its hints
// (name, borderless, modal, topmost, size), icon, moves and showing, and the
// pointer and key grab of a pop-up. WM_DELETE_WINDOW becomes SC_CLOSE in
// x11events.cpp. UI thread only.
#include "uikit/x11backend.h"

#include <X11/Xatom.h>
#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "uikit/kittext.h"
#include "uikit/messageloop.h"

namespace DuiLib {
namespace {

// Xlib's default handler prints the error and ends the process. Returning instead lets a request
// on a window that is already gone fail quietly.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

X11Backend::X11Backend(Display* display) : m_display(display) {
  // The handler holds for the whole process, and is set before the first request made here.
  XSetErrorHandler(IgnoreXError);
  m_screen = DefaultScreen(display);
  // Interned once and kept, since a lookup can cost a round trip to the server. False creates an
  // atom the server does not know yet.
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
  // The tray selection has one name per screen: on screen 0 it is _NET_SYSTEM_TRAY_S0.
  m_traySelection = XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(m_screen)).c_str(), False);
  // Typed text through the input method, so any character arrives as UTF-8.
  XSetLocaleModifiers("");
  m_im = XOpenIM(display, nullptr, nullptr, nullptr);
  if (m_im == nullptr) {
    // XMODIFIERS may name an input method that is not running: the built-in one.
    XSetLocaleModifiers("@im=none");
    // Null again is accepted: CreateWindow then makes no input context, and Pump looks the keys up
    // without one.
    m_im = XOpenIM(display, nullptr, nullptr, nullptr);
  }
  // A tray that starts later announces itself on the root window.
  XSelectInput(display, RootWindow(display, m_screen), StructureNotifyMask);
}

// The backend owns the connection. Input contexts go before the input method they belong to, and
// the display is closed last because the calls above still use it.
X11Backend::~X11Backend() {
  for (auto& entry : m_trayIcons) {
    if (entry.second.icon) cairo_surface_destroy(entry.second.icon);
    XDestroyWindow(m_display, entry.second.window);
  }
  for (auto& entry : m_windows) {
    if (entry.second.image) cairo_surface_destroy(entry.second.image);
    if (entry.second.ic) XDestroyIC(entry.second.ic);
    XDestroyWindow(m_display, entry.second.window);
  }
  // Icons whose window was never created still hold the reference SetIcon took.
  for (auto& entry : m_pendingIcons) cairo_surface_destroy(entry.second);
  if (m_im) XCloseIM(m_im);
  XCloseDisplay(m_display);
}

// Makes the window unmapped, and ShowWindow maps it later. The hints are set in between, so that
// the window manager finds them when it first sees the window.
void X11Backend::CreateWindow(HWND hwnd, const std::wstring& className, const std::wstring& title, const RECT& rect,
                              const BackendWindowInfo& info) {
  // X refuses a window with a zero side, so an empty rect grows to one pixel: left 10, right 10
  // gives width 1.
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
  // With this protocol a close request arrives as a ClientMessage that Pump turns into SC_CLOSE.
  // Without it the window manager may cut the whole connection.
  XSetWMProtocols(m_display, window, &m_wmDelete, 1);
  std::string cls = platform::WideToUtf8(className.c_str());
  XClassHint hint;
  // XClassHint wants writable char pointers, hence the non-const string. The call copies the text
  // into a property, so cls need not outlive it.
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
  // Format 32 means an array of C long to Xlib, even where long has 64 bits. The atoms, icon
  // pixels and integers set below follow the same rule; an int32_t array would be misread.
  XChangeProperty(m_display, window, m_motifHints, m_motifHints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), 5);
  XWMHints wmHints{};
  wmHints.flags = InputHint;
  wmHints.input = True;
  XSetWMHints(m_display, window, &wmHints);
  std::vector<Atom> states;
  // An owner counts only if its X window already exists here. With a null or unknown owner the
  // window is neither transient nor modal.
  auto owner = m_windows.find(info.owner);
  if (owner != m_windows.end()) {
    XSetTransientForHint(m_display, window, owner->second.window);
    states.push_back(m_stateModal);
  }
  if (info.exStyle & WS_EX_TOPMOST) states.push_back(m_stateAbove);
  if (info.exStyle & WS_EX_TOOLWINDOW) states.push_back(m_stateSkipTaskbar);
  if (!states.empty()) {
    // The list can be written directly because the window is not mapped yet.
    XChangeProperty(m_display, window, m_netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
  }
  SetPositionHints(window, rect);
  // Nothing-styles leave the display of half-composed text to the input method, so this window
  // draws none of it.
  XIC ic = m_im ? XCreateIC(m_im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
                            XNFocusWindow, window, nullptr)
                : nullptr;
  if (ic) {
    // The input method names the events it needs to see for XFilterEvent in Pump to work.
    long filtered = 0;
    XGetICValues(ic, XNFilterEvents, &filtered, nullptr);
    // XSelectInput replaces the earlier mask instead of adding to it, so the full list is
    // repeated. An event added to one list belongs in the other too.
    XSelectInput(m_display, window,
                 filtered | ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                     PointerMotionMask | LeaveWindowMask | KeyPressMask | FocusChangeMask);
  }
  // The values follow the field order of XWin. The image stays null until the first Present, and
  // the size is the one clamped above.
  m_windows[hwnd] = {window, nullptr, static_cast<int>(width), static_cast<int>(height), ic, popup, info.roundCorner};
  // The way back from X window to handle: Pump drops window events that have no entry here.
  m_handles[window] = hwnd;
  ApplyShape(m_windows[hwnd]);
  // The window is registered by now, so SetIcon writes the property instead of storing the icon
  // again. The reference taken while it waited is dropped afterwards.
  auto pending = m_pendingIcons.find(hwnd);
  if (pending != m_pendingIcons.end()) {
    cairo_surface_t* icon = pending->second;
    m_pendingIcons.erase(pending);
    SetIcon(hwnd, icon);
    cairo_surface_destroy(icon);
  }
  // Xlib buffers requests. Flushing sends them now, not at some later call that happens to flush.
  XFlush(m_display);
}

// A handle without an X window is ignored, here and in the other methods that look one up.
void X11Backend::SetTopmost(HWND hwnd) {
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end()) return;
  Atom states[2] = {m_stateAbove, m_stateSkipTaskbar};
  XChangeProperty(m_display, it->second.window, m_netWmState, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states), 2);
  XRaiseWindow(m_display, it->second.window);
  XFlush(m_display);
}

void X11Backend::SetProperty(HWND hwnd, const std::wstring& name, intptr_t value, bool set) {
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end()) return;
  // Interned on each call because the caller picks the name.
  const Atom atom = XInternAtom(m_display, KitToUtf8(name).c_str(), False);
  if (set) {
    // Copied to a long for format 32, of which the low 32 bits reach the server.
    const long data = static_cast<long>(value);
    XChangeProperty(m_display, it->second.window, atom, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&data), 1);
  } else {
    XDeleteProperty(m_display, it->second.window, atom);
  }
  XFlush(m_display);
}

void X11Backend::Flash(HWND hwnd) {
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end()) return;
  // Read, changed and written back, so that the input hint from CreateWindow survives. If the
  // window has no hints, a zeroed set is used.
  XWMHints* hints = XGetWMHints(m_display, it->second.window);
  XWMHints fresh{};
  XWMHints* use = hints ? hints : &fresh;
  use->flags |= XUrgencyHint;
  XSetWMHints(m_display, it->second.window, use);
  // Only the structure Xlib allocated is freed; the other one is on the stack.
  if (hints) XFree(hints);
  XFlush(m_display);
}

void X11Backend::StartMove(HWND hwnd, POINT clientPoint) {
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end()) return;
  int rootX = 0, rootY = 0;
  Window child = 0;
  // The move request wants root coordinates: a press at (20, 10) in a window whose origin is at
  // (100, 50) becomes (120, 60).
  XTranslateCoordinates(m_display, it->second.window, RootWindow(m_display, m_screen), clientPoint.x, clientPoint.y,
                        &rootX, &rootY, &child);
  // The window manager takes the drag over from here (as a caption would).
  XUngrabPointer(m_display, CurrentTime);
  // The press that began the drag gave this client the pointer. It had to be let go above, or the
  // window manager could not grab it.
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
  // Sent to the root window with the substructure masks, which is where the window manager listens
  // for such requests.
  XSendEvent(m_display, RootWindow(m_display, m_screen), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(m_display);
}

bool X11Backend::CursorPos(POINT& point) {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned mask = 0;
  // Fails when the pointer is on another X screen, and then leaves point untouched. Asking about
  // the root window makes the result screen coordinates.
  if (!XQueryPointer(m_display, RootWindow(m_display, m_screen), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) {
    return false;
  }
  point.x = rootX;
  point.y = rootY;
  return true;
}

// The caller keeps its own reference: an existing window gets a copy of the pixels, and a waiting
// icon takes a reference of its own. A null icon changes nothing.
void X11Backend::SetIcon(HWND hwnd, cairo_surface_t* icon) {
  if (icon == nullptr) return;
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end()) {
    // Set while the window is being made (its WM_CREATE): given to it once it exists.
    auto pending = m_pendingIcons.find(hwnd);
    // A second icon set before the window exists replaces the first, whose reference is given
    // back.
    if (pending != m_pendingIcons.end()) cairo_surface_destroy(pending->second);
    m_pendingIcons[hwnd] = cairo_surface_reference(icon);
    return;
  }
  // Finishes any pending drawing before the pixels are read from memory.
  cairo_surface_flush(icon);
  const int width = cairo_image_surface_get_width(icon), height = cairo_image_surface_get_height(icon);
  const int stride = cairo_image_surface_get_stride(icon);
  const unsigned char* data = cairo_image_surface_get_data(icon);
  // The property is width, height, then the pixels row by row, one long each: a 16 by 16 icon
  // makes 258 entries.
  std::vector<long> pixels;
  pixels.push_back(width);
  pixels.push_back(height);
  for (int y = 0; y < height; ++y) {
    // Rows are stepped by stride, since cairo may pad them beyond width times 4 bytes.
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) pixels.push_back(static_cast<long>(row[x]));
  }
  XChangeProperty(m_display, it->second.window, m_netIcon, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pixels.data()), static_cast<int>(pixels.size()));
  XFlush(m_display);
}

void X11Backend::DestroyWindow(HWND hwnd) {
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end()) return;
  if (it->second.image) cairo_surface_destroy(it->second.image);
  if (it->second.ic) XDestroyIC(it->second.ic);
  // Released while the handle is still known, so that m_grab does not go on naming a destroyed
  // window.
  if (m_grab == hwnd) ReleaseGrab();
  // Events still queued for this window now find no handle and are dropped by Pump.
  m_handles.erase(it->second.window);
  XDestroyWindow(m_display, it->second.window);
  m_windows.erase(it);
  XFlush(m_display);
}

void X11Backend::MoveWindow(HWND hwnd, const RECT& rect) {
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end()) return;
  // The hints fix the size (min = max), so they must change first, or the window manager could
  // hold the window to its old size.
  SetPositionHints(it->second.window, rect);
  // Kept here so that Draw and PressOutsideGrab need not ask the server for the size.
  it->second.width = std::max(1, static_cast<int>(rect.right - rect.left));
  it->second.height = std::max(1, static_cast<int>(rect.bottom - rect.top));
  XMoveResizeWindow(m_display, it->second.window, rect.left, rect.top, static_cast<unsigned>(rect.right - rect.left),
                    static_cast<unsigned>(rect.bottom - rect.top));
  // The outline depends on the size just stored, so it is set again after it.
  ApplyShape(it->second);
  XFlush(m_display);
}

// The kit learns the outcome later, when Pump meets the MapNotify or UnmapNotify.
void X11Backend::ShowWindow(HWND hwnd, int command) {
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end()) return;
  if (command == SW_HIDE) {
    // X ends a grab by itself when its window disappears, but m_grab would stay set and later
    // presses would be judged against a hidden pop-up.
    if (m_grab == hwnd) ReleaseGrab();
    XUnmapWindow(m_display, it->second.window);
  } else if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED) {
    XIconifyWindow(m_display, it->second.window, m_screen);
  } else {
    XMapRaised(m_display, it->second.window);
  }
  XFlush(m_display);
}

void X11Backend::Raise(HWND hwnd) {
  auto it = m_windows.find(hwnd);
  if (it == m_windows.end()) return;
  XRaiseWindow(m_display, it->second.window);
  if (it->second.popup) {
    // No window manager gives a pop-up the focus, nor takes it away on a
    // click elsewhere: it holds the pointer and the keys itself.
    if (m_grab != nullptr && m_grab != hwnd) ReleaseGrab();
    // Recorded before the attempt, because X refuses a grab for a window that is not viewable yet.
    // Pump tries again at MapNotify when m_grab is set but m_grabbed is not.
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

void X11Backend::ScreenSize(int& width, int& height) {
  width = DisplayWidth(m_display, m_screen);
  height = DisplayHeight(m_display, m_screen);
}

void X11Backend::Grab(const XWin& win) {
  // True (owner events) reports presses over our other windows to those windows. A press elsewhere
  // comes to the pop-up, with coordinates outside it, which is what PressOutsideGrab tests.
  const int pointer = XGrabPointer(m_display, win.window, True,
                                   ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask,
                                   GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  // The keys go to the pop-up whichever window has the focus (Escape closes a menu).
  const int keyboard = XGrabKeyboard(m_display, win.window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  // The two grabs can fail separately, so each is remembered and ReleaseGrab undoes only what was
  // gained.
  m_grabbed = pointer == GrabSuccess;
  m_grabbedKeys = keyboard == GrabSuccess;
}

void X11Backend::ReleaseGrab() {
  if (m_grabbed) XUngrabPointer(m_display, CurrentTime);
  if (m_grabbedKeys) XUngrabKeyboard(m_display, CurrentTime);
  m_grab = nullptr;
  m_grabbed = m_grabbedKeys = false;
  XFlush(m_display);
}

// With a 200 by 100 pop-up, a press on the desktop at (250, 40) is reported to the pop-up itself:
// the grab ends and true tells Pump to drop it. A press on another window of ours also ends the
// grab, but returns false, so that window still gets its click.
bool X11Backend::PressOutsideGrab(const XEvent& event) {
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
  // Copied first, because ReleaseGrab clears m_grab.
  const HWND popup = m_grab;
  ReleaseGrab();
  PostMessage(popup, WM_KILLFOCUS, 0, 0);
  return onGrab;
}

void X11Backend::SetPositionHints(Window window, const RECT& rect) {
  // Skinned windows keep their layout's size: min = max.
  XSizeHints hints{};
  // The position flags ask the window manager to use this place instead of choosing one.
  hints.flags = USPosition | PPosition | PSize | PMinSize | PMaxSize;
  hints.x = rect.left;
  hints.y = rect.top;
  hints.width = hints.min_width = hints.max_width = rect.right - rect.left;
  hints.height = hints.min_height = hints.max_height = rect.bottom - rect.top;
  XSetWMNormalHints(m_display, window, &hints);
}

std::unique_ptr<Backend> MakeX11Backend() {
  // Null when no X server can be reached; the caller then gets no backend. Otherwise the new
  // backend owns the connection.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  // Our descriptors never leak into started programs.
  fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
  return std::make_unique<X11Backend>(display);
}

}  // namespace DuiLib
