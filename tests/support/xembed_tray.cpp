// A system tray for tests (XEmbed): claims _NET_SYSTEM_TRAY_S<screen>,
// announces itself with MANAGER on the root window, and docks each icon that
// asks (SYSTEM_TRAY_REQUEST_DOCK): reparents it into its own 24-pixel slots,
// maps it and tells it so. Prints "ready <window>" and then
// "docked <icon> <x> <y>" (the icon's centre on the screen) per icon.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <map>
#include <string>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "xembed_tray: no display\n");
    return 2;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Atom selection = XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  const Atom manager = XInternAtom(display, "MANAGER", False);
  const Atom xembed = XInternAtom(display, "_XEMBED", False);

  // The bottom right corner: on a 1280x800 screen the tray's origin is 1080,760.
  const int x = DisplayWidth(display, screen) - 200, y = DisplayHeight(display, screen) - 40;
  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0x2A2D34;
  // Keeps a window manager from moving or framing the tray, so x and y stay true screen
  // coordinates for the "docked" lines.
  attributes.override_redirect = True;
  Window tray = XCreateWindow(display, root, x, y, 200, 40, 0, CopyFromParent, InputOutput, CopyFromParent,
                              CWBackPixel | CWOverrideRedirect, &attributes);
  XClassHint hint;
  char name[] = "xembed_tray";
  hint.res_name = name;
  hint.res_class = name;
  XSetClassHint(display, tray, &hint);
  XStoreName(display, tray, "Tray");
  XSelectInput(display, tray, SubstructureNotifyMask);
  XMapWindow(display, tray);
  XSetSelectionOwner(display, selection, tray, CurrentTime);
  // XSetSelectionOwner does not report whether the claim held, so the owner is read back before
  // anything is announced.
  if (XGetSelectionOwner(display, selection) != tray) {
    std::fprintf(stderr, "xembed_tray: selection taken\n");
    return 1;
  }
  // Sent only after the claim, so a program that reacts to it finds the owner in place. Programs
  // waiting for a tray select StructureNotify on the root window, hence the mask used below.
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = root;
  announce.xclient.message_type = manager;
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(selection);
  announce.xclient.data.l[2] = static_cast<long>(tray);
  XSendEvent(display, root, False, StructureNotifyMask, &announce);
  XFlush(display);
  std::printf("ready %lu\n", tray);
  // A piped stdout is block-buffered; without the flush a waiting script would not see the line.
  std::fflush(stdout);

  std::map<Window, int> slots;  // an icon asking again keeps its place
  // There is no way out of this loop: the program runs until it is killed or loses the X server,
  // when Xlib ends it.
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ClientMessage && event.xclient.message_type == opcode && event.xclient.data.l[1] == 0) {
      const Window icon = static_cast<Window>(event.xclient.data.l[2]);
      // emplace leaves a known icon's entry alone; a new one gets the count so far, so the first
      // icon has slot 0 and the second slot 1.
      const int slot = slots.emplace(icon, static_cast<int>(slots.size())).first->second;
      // A step of 32 leaves 8 pixels between 24-pixel icons: slot 2 starts at 8 + 64 = 72.
      const int slotX = 8 + slot * 32;
      // Should the tray's connection end, the server gives the icon back to the root window
      // instead of destroying it along with the tray.
      XAddToSaveSet(display, icon);
      XReparentWindow(display, icon, tray, slotX, 8);
      XResizeWindow(display, icon, 24, 24);
      XMapWindow(display, icon);
      XEvent notify{};
      notify.xclient.type = ClientMessage;
      notify.xclient.window = icon;
      notify.xclient.message_type = xembed;
      notify.xclient.format = 32;
      notify.xclient.data.l[0] = CurrentTime;
      notify.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
      notify.xclient.data.l[3] = static_cast<long>(tray);
      XSendEvent(display, icon, False, NoEventMask, &notify);
      // Waits until the server has handled the requests, so the line below is printed after the
      // icon has been moved and mapped.
      XSync(display, False);
      // The centre is 12 pixels into the icon, and 8 + 12 = 20 down the tray. With the tray at
      // 1080,760, slot 0 gives 1100 780.
      std::printf("docked %lu %d %d\n", icon, x + slotX + 12, y + 20);
      std::fflush(stdout);
    }
  }
}
