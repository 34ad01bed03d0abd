// The X11 backend's events: X events turned into the kit's window messages
// (pointer, wheel, focus, keys through the input method, close). UI thread only.
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "uikit/kittext.h"
#include "uikit/messageloop.h"
#include "uikit/window.h"
#include "uikit/x11backend.h"

namespace DuiLib {
namespace {

// Latin-1 keysyms are their code points; 0x1000000 + U is U+U.
std::string KeysymToUtf8(KeySym sym) {
  // Keys without a character, such as F1 or the arrows, give an empty string. Example: 0x10020AC
  // becomes U+20AC and takes the three-byte branch, giving E2 82 AC.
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
    // Surrogates are not characters and have no UTF-8 form.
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

}  // namespace

// Empties the queue. The order of the checks matters: the input method first, then the pop-up's
// grab, then the tray, and only then the kit's windows. Input is posted as messages, while exposes
// and mapping are handled at once.
void X11Backend::Pump() {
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
        // Exposes come in runs, and count tells how many follow. The last one redraws the whole
        // saved image, without asking the kit to paint.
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
        // A disabled window drops the button before the double-click state is touched.
        if (!IsWindowEnabled(hwnd)) break;
        const LPARAM at = MAKELPARAM(event.xbutton.x, event.xbutton.y);
        const bool press = event.type == ButtonPress;
        if (event.xbutton.button == Button1) {
          UINT msg = press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
          // X has no double-click event. Times are in milliseconds: presses at 1000 and 1300 on
          // one window make the second a WM_LBUTTONDBLCLK, sent in place of WM_LBUTTONDOWN.
          if (press && event.xbutton.time - m_lastPress < 400 && m_lastPressWindow == event.xbutton.window) {
            msg = WM_LBUTTONDBLCLK;
          }
          if (press) {
            // Stored after the test above, or each press would be compared with itself.
            m_lastPress = event.xbutton.time;
            m_lastPressWindow = event.xbutton.window;
          }
          PostMessage(hwnd, msg, 0, at);
        } else if (event.xbutton.button == Button3) {
          PostMessage(hwnd, press ? WM_RBUTTONDOWN : WM_RBUTTONUP, 0, at);
        } else if (press && (event.xbutton.button == Button4 || event.xbutton.button == Button5)) {
          // X reports a wheel notch as a press and a release, so only the press counts. The delta
          // goes in the high word: -120 becomes 0xFF880000.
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
        // The input context has to be told about the focus, or composing would not follow it to
        // this window.
        if (m_windows[hwnd].ic) XSetICFocus(m_windows[hwnd].ic);
        PostMessage(hwnd, WM_SETFOCUS, 0, 0);
        break;
      case FocusOut:
        // Keyboard grabs also produce FocusOut, with other modes, though the focus has not really
        // moved. Passing those on would report a lost focus whenever a pop-up takes the keys.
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
          // The status says which of text and sym were filled in. If the buffer was too small,
          // length is the size needed, not the bytes present, so it must not be used.
          if (status != XLookupChars && status != XLookupBoth) length = 0;
          if (status != XLookupKeySym && status != XLookupBoth) sym = NoSymbol;
        }
        if (length == 0 && sym == NoSymbol) {
          // No input method, or one whose locale cannot carry the
          // character (the C locale): the key's own character.
          XLookupString(&event.xkey, text, sizeof(text) - 1, &sym, nullptr);
          // The Latin-1 text from XLookupString is replaced by UTF-8 made from the keysym, four
          // bytes at most. An empty result sets length to 0, so no WM_CHAR follows.
          const std::string utf8 = KeysymToUtf8(sym);
          length = static_cast<int>(utf8.size());
          std::copy(utf8.begin(), utf8.end(), text);
        }
        // Letters become upper case, as virtual keys are: 'a' (0x61) gives 0x41. Keys outside
        // these cases are still posted, with 0.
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
        // Control characters are reported by WM_KEYDOWN alone: Return would otherwise also arrive
        // as character 0x0D. The unsigned cast lets UTF-8 lead bytes through where char is signed.
        if (length > 0 && static_cast<unsigned char>(text[0]) >= 0x20 && text[0] != 0x7F) {
          const std::wstring wide = KitFromUtf8(std::string(text, static_cast<size_t>(length)));
          // An input method may commit several characters at once; each wchar_t gets its own
          // message.
          for (wchar_t c : wide) PostMessage(hwnd, WM_CHAR, static_cast<WPARAM>(c), 0);
        }
        break;
      }
      case ClientMessage:
        // Several protocols share this message type, so the first data item must name the delete
        // request. The window is not destroyed here; it receives SC_CLOSE.
        if (event.xclient.message_type == m_wmProtocols && static_cast<Atom>(event.xclient.data.l[0]) == m_wmDelete) {
          PostMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace DuiLib
