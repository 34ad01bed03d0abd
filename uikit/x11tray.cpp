// The X11 backend's tray icons: small XEmbed windows docked in the desktop's
// system tray, asked again when a tray starts, their clicks posted to the owner.
#include <cairo-xlib.h>

#include <algorithm>
#include <functional>

#include "uikit/messageloop.h"
#include "uikit/surface.h"
#include "uikit/x11backend.h"

namespace DuiLib {

// A new key creates a window and asks for docking; a known key keeps its window and takes the new
// values. The entry holds its own reference to the icon, so the caller keeps and releases its own.
void X11Backend::AddTrayIcon(int key, HWND owner, UINT message, UINT id, cairo_surface_t* icon,
                             std::function<bool()> wanted) {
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
    // An icon still waiting asks again only if the tray differs from the one last asked, so
    // repeated updates do not pile up requests.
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
  // StructureNotifyMask brings the ReparentNotify and ConfigureNotify events from which
  // HandleTrayEvent learns of docking and resizing.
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
  // Works on the stored entry, so that askedManager is kept for later updates.
  RequestDock(m_trayIcons[key]);
}

// Events still queued for the destroyed window match no entry afterwards, and HandleTrayEvent
// returns false for them.
void X11Backend::RemoveTrayIcon(int key) {
  auto it = m_trayIcons.find(key);
  if (it == m_trayIcons.end()) return;
  if (it->second.icon) cairo_surface_destroy(it->second.icon);
  XDestroyWindow(m_display, it->second.window);
  m_trayIcons.erase(it);
  XFlush(m_display);
}

// Key 0 asks whether at least one icon is docked; other keys ask about that icon alone.
bool X11Backend::TrayIconDocked(int key) {
  if (key == 0) {
    for (const auto& entry : m_trayIcons)
      if (entry.second.docked) return true;
    return false;
  }
  auto it = m_trayIcons.find(key);
  return it != m_trayIcons.end() && it->second.docked;
}

// Only sends the request: docked stays false until a ReparentNotify shows that the tray took the
// window. Without a tray, wanted is not called; an empty wanted counts as yes.
void X11Backend::RequestDock(TrayIcon& tray) {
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
  // With no event mask, the server delivers the message to the client that created the manager
  // window.
  XSendEvent(m_display, manager, False, NoEventMask, &event);
  tray.askedManager = manager;
  XFlush(m_display);
}

// Repaints the whole window at the size the server reports now, since the tray may have resized
// it.
void X11Backend::DrawTrayIcon(const TrayIcon& tray) {
  XWindowAttributes attributes;
  if (tray.icon == nullptr || !XGetWindowAttributes(m_display, tray.window, &attributes)) return;
  cairo_surface_t* target = CheckedSurface(
      cairo_xlib_surface_create(m_display, tray.window, attributes.visual, attributes.width, attributes.height));
  if (target == nullptr) return;
  cairo_t* cr = cairo_create(target);
  // The tray's own background under a picture with transparent corners.
  cairo_set_source_rgb(cr, 0.16, 0.17, 0.2);
  cairo_paint(cr);
  // The smaller ratio keeps the proportions: a 32x32 picture in a 24x48 window gets 0.75 and fills
  // 24x24 at the top left, with background below.
  const double scale = std::min(attributes.width / double(cairo_image_surface_get_width(tray.icon)),
                                attributes.height / double(cairo_image_surface_get_height(tray.icon)));
  // The scale has to come before the source is set, because cairo fixes a pattern to the
  // transformation in force at that moment.
  cairo_scale(cr, scale, scale);
  cairo_set_source_surface(cr, tray.icon, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(target);
  XFlush(m_display);
}

// Returns true when the event needs no further handling, which includes every event on the root
// window, used or not. A new tray announces itself there, and the icons not yet docked then ask it
// for a place.
bool X11Backend::HandleTrayEvent(const XEvent& event) {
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
        // A parent other than the root counts as docked.
        tray.docked = event.xreparent.parent != RootWindow(m_display, m_screen);
        // Forgetting the tray lets a later AddTrayIcon update ask again, even if the same tray
        // window still owns the selection.
        if (!tray.docked) tray.askedManager = None;
        // Back on the root: the tray went away; keep the icon out of sight
        // until another one takes it.
        if (!tray.docked) XUnmapWindow(m_display, tray.window);
        break;
      case Expose:
        // A count above zero means more Expose events follow; since the whole window is redrawn,
        // the last one is enough.
        if (event.xexpose.count == 0) DrawTrayIcon(tray);
        break;
      case ConfigureNotify:
        DrawTrayIcon(tray);
        break;
      // The owner gets the icon's id as the first parameter and the mouse message as the second;
      // buttons other than left and right post nothing.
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

}  // namespace DuiLib
