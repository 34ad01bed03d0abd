/*
 * Pastes over a display connection of its own: it asks the CLIPBOARD owner to convert the
 * selection into a property on a small unmapped window, then waits for the SelectionNotify answer
 * and copies that property into out. The window and the connection last for one call, and out
 * keeps its old value unless the call succeeds.
 */
#include "tests/support/x_selection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

namespace testsupport {

bool ReadClipboard(const std::string& displayName, const std::string& targetName, std::string& out, int timeoutMs) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (display == nullptr) return false;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom target = XInternAtom(display, targetName.c_str(), False);
  const Atom property = XInternAtom(display, "NETTRY_PASTE", False);
  bool ok = false;
  if (XGetSelectionOwner(display, clipboard) != None) {
    XConvertSelection(display, clipboard, target, property, window, CurrentTime);
    XFlush(display);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < end) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != SelectionNotify) continue;
        answered = true;
        // The owner's refusal: it counts as an answer, so the waiting ends at once with ok still
        // false.
        if (event.xselection.property == None) break;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is in 32-bit units, so up to 4 MiB are read; True deletes the property once
        // it has been read to its end.
        if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr) {
          out.clear();
          if (type == XA_ATOM && format == 32) {
            // Xlib hands out format 32 items as C longs, 8 bytes each on 64-bit Linux, which
            // matches the size of Atom.
            const Atom* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count; ++i) {
              char* name = XGetAtomName(display, atoms[i]);
              if (name != nullptr) out += std::string(name) + "\n";
              XFree(name);
            }
          } else if (format == 8) {
            out.assign(reinterpret_cast<const char*>(data), count);
          }
          ok = true;
        }
        XFree(data);
        break;
      }
      if (!answered) {
        // Sleeps at most 50 ms at a time, so the deadline is checked again even when no event
        // comes.
        pollfd entry{ConnectionNumber(display), POLLIN, 0};
        poll(&entry, 1, 50);
      }
    }
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return ok;
}

}  // namespace testsupport
