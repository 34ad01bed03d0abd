// A window's events to its controls: notifications and message filters, the
// focus, control timers, the control under the pointer, and the window
// messages turned into control events (with the tooltip's share of them).
#include <algorithm>
#include <mutex>
#include <vector>

#include "uikit/controls.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/tablayout.h"
#include "uikit/tooltip.h"
#include "uikit/window.h"

namespace DuiLib {

// Routes a window's messages to its control tree and reports back to the window's listeners.
// MessageHandler gives each message to the tooltip, then the filters, then the controls.
// Left-button and move messages take two independent paths: SendMouseEvent delivers a TEventUI to
// whichever control wants it, with m_eventCapture held from press to release, while the switch
// keeps the hot, pushed and focused states in m_hot, m_capture and m_focus. These members and the
// timer table hold plain pointers into the tree, so a control must be dropped from them before it
// is destroyed.
void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  if (std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end()) m_notifiers.push_back(notifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  m_notifiers.erase(std::remove(m_notifiers.begin(), m_notifiers.end(), notifier), m_notifiers.end());
}

// Unlike AddNotifier this does not check for duplicates: a filter added twice runs twice per
// message, and one RemoveMessageFilter takes out both entries.
void CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter) { m_filters.push_back(filter); }

void CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter) {
  m_filters.erase(std::remove(m_filters.begin(), m_filters.end(), filter), m_filters.end());
}

void CPaintManagerUI::SendNotify(CControlUI* control, const std::wstring& type, WPARAM wParam, LPARAM lParam) {
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = control;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.dwTimestamp = static_cast<uint64_t>(TimerClockNowMs());
  // The pointer position is read at the time of sending, not taken from the message that led here.
  GetCursorPos(msg.ptMouse);
  // A notifier may close or change the window; copy the list first.
  const std::vector<INotifyUI*> notifiers = m_notifiers;
  for (INotifyUI* notifier : notifiers) notifier->Notify(msg);
}

void CPaintManagerUI::SetFocus(CControlUI* control) {
  if (m_focus == control) return;
  // The new focus is in place before the old one hears of its loss.
  CControlUI* old = m_focus;
  m_focus = control;
  if (old != nullptr) old->SetFocused(false);
  // The old control's SetFocused(false) may itself move the focus; the second test then keeps this
  // control from being told of a focus it no longer has.
  if (control != nullptr && m_focus == control) control->SetFocused(true);
}

namespace {
// The deepest shown control under the point, whether it takes the mouse or not.
CControlUI* DeepestAt(CControlUI* control, POINT point) {
  // A hidden control, or a point outside its rectangle, rules out the whole subtree, so a child
  // reaching beyond its parent is not found there.
  if (!control->IsVisible() || !PtInRect(control->GetPos(), point)) return nullptr;
  if (auto* container = dynamic_cast<CContainerUI*>(control)) {
    // Walks from the last child back, so where siblings overlap the later one wins.
    for (int i = container->GetCount() - 1; i >= 0; --i) {
      if (CControlUI* found = DeepestAt(container->GetItemAt(i), point)) return found;
    }
  }
  return control;
}
}  // namespace

namespace {
// Window timer ids of control timers start here, above any id a window uses.
constexpr uintptr_t kControlTimerBase = 0x7F000000;

// Works like DeepestAt, except that a tab layout is entered only through the page PageAt gives.
CControlUI* ShownAt(CControlUI* control, POINT point) {
  if (!control->IsVisible() || !PtInRect(control->GetPos(), point)) return nullptr;
  if (auto* tab = dynamic_cast<CTabLayoutUI*>(control)) {
    CControlUI* page = tab->PageAt(point);
    CControlUI* found = page != nullptr ? ShownAt(page, point) : nullptr;
    // Falls back to the tab itself when no page is there, and returns either way, so the walk over
    // all children below is not reached for a tab.
    return found != nullptr ? found : control;
  }
  if (auto* container = dynamic_cast<CContainerUI*>(control)) {
    for (int i = container->GetCount() - 1; i >= 0; --i) {
      if (CControlUI* found = ShownAt(container->GetItemAt(i), point)) return found;
    }
  }
  return control;
}
}  // namespace

CControlUI* CPaintManagerUI::FindControl(POINT point) const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_root ? ShownAt(m_root.get(), point) : nullptr;
}

bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT elapseMs) {
  if (control == nullptr || m_hwnd == nullptr) return false;
  uintptr_t windowId = 0;
  // Reusing the window timer id of a known control and id pair makes a second call restart that
  // timer instead of adding another.
  for (const auto& entry : m_controlTimers) {
    if (entry.second.control == control && entry.second.id == id) windowId = entry.first;
  }
  // Zero can stand for "not found" because ids start at the base: the first is 0x7F000000, the
  // next 0x7F000001, and killing a timer does not free its number.
  if (windowId == 0) {
    windowId = kControlTimerBase + m_nextTimerId++;
    m_controlTimers[windowId] = {control, id};
  }
  if (DuiLib::SetTimer(m_hwnd, windowId, elapseMs) == 0) {
    // A failed start leaves no entry behind, not even that of a timer being restarted.
    m_controlTimers.erase(windowId);
    return false;
  }
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) {
  for (auto it = m_controlTimers.begin(); it != m_controlTimers.end(); ++it) {
    // One match is enough, since SetTimer keeps a single entry per control and id.
    if (it->second.control == control && it->second.id == id) {
      DuiLib::KillTimer(m_hwnd, it->first);
      m_controlTimers.erase(it);
      return true;
    }
  }
  return false;
}

void CPaintManagerUI::KillTimers(CControlUI* control) {
  for (auto it = m_controlTimers.begin(); it != m_controlTimers.end();) {
    if (it->second.control == control) {
      DuiLib::KillTimer(m_hwnd, it->first);
      it = m_controlTimers.erase(it);
    } else {
      ++it;
    }
  }
  // Also ends a press in progress, so later moves and the release no longer go to this control.
  if (m_eventCapture == control) m_eventCapture = nullptr;
}

void CPaintManagerUI::SendMouseEvent(int type, POINT point, WPARAM wParam) {
  CControlUI* target = m_eventCapture;
  if (target == nullptr) {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    // Starts at the deepest shown control and climbs the parents until one wants events at this
    // point.
    for (CControlUI* c = m_root ? ShownAt(m_root.get(), point) : nullptr; c != nullptr; c = c->GetParent()) {
      if (c->WantsEventsAt(point)) {
        target = c;
        break;
      }
    }
  }
  if (type == UIEVENT_BUTTONDOWN) m_eventCapture = target;
  // The capture ends before DoEvent runs, but the local target still gets this release, even when
  // the pointer is elsewhere.
  if (type == UIEVENT_BUTTONUP) m_eventCapture = nullptr;
  if (target == nullptr) return;
  TEventUI event;
  event.Type = type;
  event.pSender = target;
  event.ptMouse = point;
  event.wParam = wParam;
  target->DoEvent(event);
}

bool CPaintManagerUI::MessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // The hit tests below compare against control positions, so pending layout must be applied
  // first.
  if (msg >= WM_MOUSEMOVE && msg <= WM_MOUSEHWHEEL) UpdateLayout();
  if (msg == WM_TIMER && wParam == kToolTipTimerId) {
    ShowToolTip();
    result = 0;
    return true;
  }
  // Before the filters: a key or click that a filter takes still hides it.
  ToolTipMessage(msg, wParam, lParam);
  // A filter may take itself out while it runs; walk a copy.
  const std::vector<IMessageFilterUI*> filters = m_filters;
  for (IMessageFilterUI* filter : filters) {
    // Skips a filter that an earlier one removed during this same pass.
    if (std::find(m_filters.begin(), m_filters.end(), filter) == m_filters.end()) continue;
    bool handled = false;
    result = filter->MessageHandler(msg, wParam, lParam, handled);
    if (handled) return true;
  }
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (msg) {
    case WM_TIMER: {
      auto it = m_controlTimers.find(wParam);
      // An id not in the table is no control timer; false leaves it to the caller.
      if (it == m_controlTimers.end()) return false;
      TEventUI event;
      event.Type = UIEVENT_TIMER;
      event.pSender = it->second.control;
      event.wParam = it->second.id;
      // Nothing reads the table entry after this call, so the handler may kill its own timer.
      it->second.control->DoEvent(event);
      return true;
    }
    default:
      break;
  }
  if (msg == WM_MOUSEMOVE) SendMouseEvent(UIEVENT_MOUSEMOVE, point, wParam);
  if (msg == WM_LBUTTONDOWN) SendMouseEvent(UIEVENT_BUTTONDOWN, point, wParam);
  if (msg == WM_LBUTTONUP) SendMouseEvent(UIEVENT_BUTTONUP, point, wParam);
  switch (msg) {
    case WM_MOUSEMOVE: {
      CControlUI* target = nullptr;
      {
        std::lock_guard<std::recursive_mutex> lock(KitLock());
        target = m_root ? m_root->FindControlAt(point) : nullptr;
        // A disabled control counts as none, so moving onto it also clears the previous hot
        // control.
        if (target != nullptr && !target->IsEnabled()) target = nullptr;
      }
      if (target != m_hot) {
        if (m_hot != nullptr) m_hot->SetHot(false);
        m_hot = target;
        if (m_hot != nullptr) m_hot->SetHot(true);
      }
      return false;
    }
    case WM_MOUSELEAVE:
      if (m_hot != nullptr) m_hot->SetHot(false);
      m_hot = nullptr;
      return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      CControlUI* target = nullptr;
      {
        std::lock_guard<std::recursive_mutex> lock(KitLock());
        target = m_root ? m_root->FindControlAt(point) : nullptr;
      }
      if (target == nullptr || !target->IsEnabled()) {
        SetFocus(nullptr);
        return false;
      }
      m_capture = target;
      target->SetPushed(true);
      // Pressing a control that does not want the focus still takes it from the current holder.
      SetFocus(target->WantsFocus() ? target : nullptr);
      return true;
    }
    case WM_LBUTTONUP: {
      CControlUI* capture = m_capture;
      m_capture = nullptr;
      if (capture == nullptr) return false;
      capture->SetPushed(false);
      bool inside = false;
      {
        std::lock_guard<std::recursive_mutex> lock(KitLock());
        inside = PtInRect(capture->GetPos(), point);
      }
      // A release outside cancels the click: with a control spanning x 10 to 50, pressing at 20
      // and releasing at 60 only clears the pushed state.
      if (inside) capture->Activate();
      return true;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL: {
      // The innermost container under the pointer that can still move.
      CContainerUI* target = nullptr;
      const bool horizontal = msg == WM_MOUSEHWHEEL;
      {
        std::lock_guard<std::recursive_mutex> lock(KitLock());
        for (CControlUI* c = m_root ? DeepestAt(m_root.get(), point) : nullptr; c != nullptr; c = c->GetParent()) {
          // Each control on the way up may take the wheel itself before its scrolling as a
          // container is considered.
          if (c->OnScrollWheel(GET_WHEEL_DELTA_WPARAM(wParam), horizontal)) return true;
          auto* container = dynamic_cast<CContainerUI*>(c);
          // A container that cannot move in this direction is passed over, so its parent gets the
          // chance.
          if (container != nullptr && container->CanScroll(horizontal)) {
            target = container;
            break;
          }
        }
      }
      return target != nullptr && target->ScrollWheel(GET_WHEEL_DELTA_WPARAM(wParam), horizontal);
    }
    case WM_CHAR:
      return m_focus != nullptr && m_focus->OnChar(static_cast<wchar_t>(wParam));
    case WM_KEYDOWN:
      return m_focus != nullptr && m_focus->OnKeyDown(wParam);
    case WM_KILLFOCUS:
      // Cancels a press without activating: the later button release finds no capture. m_focus
      // stays as it is.
      if (m_capture != nullptr) m_capture->SetPushed(false);
      m_capture = nullptr;
      return false;
    default:
      return false;
  }
}

}  // namespace DuiLib
