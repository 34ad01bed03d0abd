// Stands in for OpenClipboard/EmptyClipboard/SetClipboardData(CF_UNICODETEXT):
// an in-process store plus, with a display, the X11 CLIPBOARD selection served
// from a thread with its own connection (Xlib connections are not shared
// between threads here).
#include "uikit/clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "uikit/backend.h"
#include "uikit/kitlog.h"
#include "uikit/kittext.h"

namespace DuiLib {
namespace {

// Serves the selection from its own thread; every Xlib call on its display
// happens on that thread.
class SelectionServer {
 public:
  // Copies text to an in-process store and, with a display, to the X11 selection. SetClipboardText
  // makes the offer first and updates the store only if that succeeds; GetClipboardText reads the
  // store alone. Offer passes the bytes to the thread through fields guarded by m_mutex, wakes it
  // through an eventfd and waits on m_changed for its answer. Run alternates between taking new
  // bytes and answering other clients. Stop ends the thread and resets the flags, so a later Offer
  // can start a new one.
  ~SelectionServer() { Stop(); }

  // Hands the bytes to the thread and waits (bounded) until it owns the selection.
  bool Offer(const std::string& bytes) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable() && !StartLocked()) return false;
    m_pending = bytes;
    m_hasPending = true;
    // Cleared so that the answer to an earlier offer does not end this wait.
    m_answered = false;
    Wake();
    // The wait releases the mutex, which the thread needs to take the bytes. A display that cannot
    // be opened sets m_failed and ends the wait early.
    if (!m_changed.wait_for(lock, std::chrono::seconds(2), [this] { return m_answered || m_failed; })) return false;
    return m_answered && m_owned;
  }

  void Stop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable()) return;
    m_stop = true;
    Wake();
    // Run locks the mutex to read m_stop, so joining while holding it would deadlock.
    lock.unlock();
    m_thread.join();
    lock.lock();
    // Closed only after the join, because the thread polls this descriptor.
    close(m_wake);
    m_wake = -1;
    m_stop = false;
    m_failed = false;
  }

 private:
  bool StartLocked() {
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) return false;
    m_failed = false;
    m_thread = std::thread(&SelectionServer::Run, this);
    return true;
  }
  void Wake() {
    const uint64_t one = 1;
    if (m_wake >= 0 && write(m_wake, &one, sizeof one) < 0) KITLOG("clipboard: cannot wake the selection thread");
  }

  void Run() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      KITLOG("clipboard: cannot open the display");
      std::lock_guard<std::mutex> lock(m_mutex);
      // The ended thread stays joinable and this flag stays set, so further offers return false at
      // once until Stop clears both.
      m_failed = true;
      m_changed.notify_all();
      return;
    }
    fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom text = XInternAtom(display, "TEXT", False);
    const Atom timestamp = XInternAtom(display, "TIMESTAMP", False);
    std::string served;
    bool owner = false;

    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stop) break;
        if (m_hasPending) {
          // The thread's own copy: requests are answered from it without the mutex.
          served = m_pending;
          m_hasPending = false;
          XSetSelectionOwner(display, clipboard, window, CurrentTime);
          // XSetSelectionOwner reports no result, so the owner is asked for to learn whether the
          // request took effect.
          owner = XGetSelectionOwner(display, clipboard) == window;
          XFlush(display);
          m_owned = owner;
          m_answered = true;
          m_changed.notify_all();
        }
      }
      // Emptied before the poll below, since events already in Xlib's queue do not make the
      // connection readable.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionClear) {
          // Another client has taken the selection; requests are refused until the next offer.
          owner = false;
        } else if (event.type == SelectionRequest) {
          const XSelectionRequestEvent& request = event.xselectionrequest;
          XSelectionEvent reply{};
          reply.type = SelectionNotify;
          reply.display = request.display;
          reply.requestor = request.requestor;
          reply.selection = request.selection;
          reply.target = request.target;
          reply.time = request.time;
          // Old clients name no property: the target is used instead.
          const Atom property = request.property != None ? request.property : request.target;
          // None tells the requestor that it was refused; it is replaced only after the data has
          // been written.
          reply.property = None;
          if (owner && request.selection == clipboard) {
            if (request.target == targets) {
              const Atom offered[] = {targets, utf8, XA_STRING, text, timestamp};
              // Xlib expects format 32 data as an array of longs, which is what an Atom array is;
              // the length counts items, not bytes.
              XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                              reinterpret_cast<const unsigned char*>(offered), 5);
              reply.property = property;
            } else if (request.target == utf8 || request.target == XA_STRING || request.target == text) {
              // A TEXT request leaves the encoding to the owner, so the reply is typed as
              // UTF8_STRING.
              XChangeProperty(display, request.requestor, property, request.target == text ? utf8 : request.target, 8,
                              PropModeReplace, reinterpret_cast<const unsigned char*>(served.data()),
                              static_cast<int>(served.size()));
              reply.property = property;
            }
          }
          XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
          XFlush(display);
        }
      }
      pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {m_wake, POLLIN, 0}};
      if (poll(fds, 2, 1000) > 0 && (fds[1].revents & POLLIN) != 0) {
        uint64_t count = 0;
        // Reading resets the counter; otherwise the descriptor would stay readable and the loop
        // would spin.
        if (read(m_wake, &count, sizeof count) < 0) count = 0;
      }
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::thread m_thread;
  int m_wake = -1;
  bool m_stop = false;
  std::string m_pending;
  bool m_hasPending = false;
  bool m_answered = false;
  bool m_owned = false;
  bool m_failed = false;
};

std::mutex g_storeMutex;
std::wstring g_store;

SelectionServer& Server() {
  // Built on first use and destroyed at exit, when its destructor joins the thread.
  static SelectionServer server;
  return server;
}

}  // namespace

bool SetClipboardText(const std::wstring& text) {
  if (!GetBackend().IsHeadless() && !Server().Offer(KitToUtf8(text))) {
    KITLOG("clipboard: the display did not give the CLIPBOARD selection");
    return false;
  }
  std::lock_guard<std::mutex> lock(g_storeMutex);
  g_store = text;
  return true;
}

std::wstring GetClipboardText() {
  std::lock_guard<std::mutex> lock(g_storeMutex);
  return g_store;
}

void ShutdownClipboard() { Server().Stop(); }

}  // namespace DuiLib
