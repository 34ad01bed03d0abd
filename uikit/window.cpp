// Window table, default message handling and drawing hand-off.
#include "uikit/window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "platform/lifetime.h"
#include "uikit/backend.h"
#include "uikit/kitlog.h"
#include "uikit/messageloop.h"
#include "uikit/surface.h"

namespace DuiLib {
namespace {

// Private requests posted when another thread asks for a display change.
constexpr UINT kMsgShowRequest = 0xBF01;
// DispatchToWindow picks this message off and calls SetForegroundWindow on the UI thread, so a
// window's HandleMessage does not receive it.
constexpr UINT kMsgForegroundRequest = 0xBF02;

// State of one window, kept in the table under its handle. The record exists from Create until
// DestroyWindow or DropAllWindows erases it, and is read and written with KitLock held.
struct WindowRecord {
  // Not owned. It turns null when the object is deleted while its window is still open, so users
  // of the record check it before calling through it.
  CWindowWnd* wnd = nullptr;
  std::wstring className;
  std::wstring title;
  RECT rect;
  HWND owner = nullptr;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  bool visible = false;
  bool iconic = false;
  // Starts true so that the first pass of PaintDirtyWindows after the window becomes visible draws
  // it.
  bool dirty = true;
  bool enabled = true;
  // The wParam of the latest WM_CLOSE, stored by DispatchToWindow and copied into the modal frame
  // by DestroyWindow. It stays 0 when the window goes without a WM_CLOSE.
  UINT closeResult = 0;
  int flashes = 0;
  SIZE roundCorner;
  std::map<std::wstring, intptr_t> props;
};

// One running ShowModal call. The frame lives on that call's stack; DestroyWindow fills in done
// and result, and the nested loop's condition watches done.
struct ModalFrame {
  HWND hwnd;
  bool done = false;
  UINT result = 0;
};

struct Table {
  std::map<HWND, WindowRecord> windows;
  // Next handle to hand out. Create adds 0x10 each time, so the first windows get 0x10000, 0x10010
  // and 0x10020, and map order is also creation order.
  uintptr_t nextHandle = 0x10000;
  HWND foreground = nullptr;
  // Pointers to stack frames of ShowModal, so each call must take its own pointer out before it
  // returns.
  std::vector<ModalFrame*> modals;
  std::function<void(HWND)> modalHook;
  bool cursorInjected = false;
  // Last injected point. It outlives the injection and is the fallback when the display gives no
  // position.
  POINT cursor;
  // One reading of the cursor named by a tray host (its menu point).
  bool cursorHinted = false;
  POINT cursorHint;
  std::chrono::steady_clock::time_point cursorHintUntil;
};

Table& TheTable() {
  // Workers may ask about windows during exit.
  static auto& table = platform::KeepUntilExit(std::make_unique<Table>());
  return table;
}

// The caller must hold KitLock for the lookup and for as long as it uses the pointer. Adding other
// windows does not move a map entry, but erasing this one leaves the pointer dangling.
WindowRecord* Find(HWND hwnd) {
  auto it = TheTable().windows.find(hwnd);
  return it == TheTable().windows.end() ? nullptr : &it->second;
}

}  // namespace

// Recursive because code that holds the lock calls functions that take it again: a Paint run by
// SnapshotPng, for example, may ask for GetWindowRect on the same thread.
std::recursive_mutex& KitLock() {
  static auto& lock = platform::KeepUntilExit(std::make_unique<std::recursive_mutex>());
  return lock;
}

CWindowWnd::~CWindowWnd() {
  // A window object deleted while still open leaves the table without its final message.
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  // The record stays and only its pointer is cleared. From then on DispatchToWindow discards
  // messages for the handle and painting skips it, while DestroyWindow can still remove it.
  for (auto& entry : TheTable().windows) {
    if (entry.second.wnd == this) entry.second.wnd = nullptr;
  }
}

HWND CWindowWnd::Create(HWND parent, const wchar_t* title, uint32_t style, uint32_t exStyle, int x, int y, int cx,
                        int cy, void* /*menu*/) {
  // An object stands for one window, so a second call hands back the existing handle and ignores
  // the new arguments.
  if (m_hWnd != nullptr) return m_hWnd;
  ClaimUiThread();
  HWND hwnd;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    Table& table = TheTable();
    hwnd = reinterpret_cast<HWND>(table.nextHandle);
    table.nextHandle += 0x10;
    WindowRecord record;
    record.wnd = this;
    record.className = GetWindowClassName() ? GetWindowClassName() : L"";
    record.title = title ? title : L"";
    // A parent that is not in the table is dropped, which leaves the window without an owner.
    record.owner = Find(parent) != nullptr ? parent : nullptr;
    record.style = style;
    record.exStyle = exStyle;
    table.windows[hwnd] = record;
    // Set before WM_CREATE is sent, because the handlers reach their own window through m_hWnd.
    m_hWnd = hwnd;
    m_owner = record.owner;
  }
  // The record must be in the table by now, or the message would find no window. A handler can
  // refuse with -1 or destroy the window itself; in the second case the DestroyWindow call below
  // finds nothing and returns false.
  if (SendMessage(hwnd, WM_CREATE, 0, 0) == -1 || !IsWindow(hwnd)) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  RECT rect;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    // An explicit size wins, then the one set through SetInitialSize during WM_CREATE, then the
    // default. Reading it before WM_CREATE has run would miss the layout's size.
    const int width = cx != CW_USEDEFAULT ? cx : (m_initialWidth > 0 ? m_initialWidth : 640);
    const int height = cy != CW_USEDEFAULT ? cy : (m_initialHeight > 0 ? m_initialHeight : 480);
    WindowRecord* record = Find(hwnd);
    // A window placed during WM_CREATE (centred by its InitWindow) keeps its place.
    const bool placed =
        record->rect.right - record->rect.left == width && record->rect.bottom - record->rect.top == height;
    // With default coordinates, a 400 x 300 window that was centred to 440,250 during WM_CREATE
    // matches the final size and keeps 440,250. If the sizes differ, the default position is 0,0.
    rect.left = x != CW_USEDEFAULT ? x : (placed ? record->rect.left : 0);
    rect.top = y != CW_USEDEFAULT ? y : (placed ? record->rect.top : 0);
    rect.right = rect.left + width;
    rect.bottom = rect.top + height;
    record->rect = rect;
  }
  BackendWindowInfo info;
  info.owner = m_owner;
  info.exStyle = exStyle;
  // Read from the table, where WM_CREATE may have stored it, so the display window opens with its
  // corners already set.
  info.roundCorner = GetWindowRoundCorner(hwnd);
  GetBackend().CreateWindow(hwnd, GetWindowClassName(), title ? title : L"", rect, info);
  // Comes after the backend's CreateWindow, since showing needs a display window to act on. The
  // qualifier is needed because the member ShowWindow hides the free function.
  if (style & WS_VISIBLE) DuiLib::ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
  DuiLib::ShowWindow(m_hWnd, show ? SW_SHOW : SW_HIDE);
  if (show && takeFocus) SetForegroundWindow(m_hWnd);
}

// Works from the size in the table, so it can run during WM_CREATE once a size has been set there.
// The lock is released before the backend is called.
void CWindowWnd::CenterWindow() {
  if (!IsUiThread()) return;
  int screenWidth = 0, screenHeight = 0;
  GetBackend().ScreenSize(screenWidth, screenHeight);
  RECT rect;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    WindowRecord* record = Find(m_hWnd);
    if (record == nullptr) return;
    const int width = record->rect.right - record->rect.left;
    const int height = record->rect.bottom - record->rect.top;
    RECT area{0, 0, screenWidth, screenHeight};
    if (const WindowRecord* owner = Find(record->owner)) {
      // A hidden or minimized owner is passed over and the window is centred on the screen
      // instead.
      if (owner->visible && !owner->iconic) area = owner->rect;
    }
    const int left = area.left + (area.right - area.left - width) / 2;
    const int top = area.top + (area.bottom - area.top - height) / 2;
    // Keeps the window on the screen. Over an owner spanning 1000 to 1280, a 400 wide window would
    // start at 1000 + (280 - 400) / 2 = 940; a 1280 wide screen limits that to 880. A window wider
    // than the screen starts at 0, because the outer max is applied last.
    record->rect.left = std::max(0, std::min(left, screenWidth - width));
    record->rect.top = std::max(0, std::min(top, screenHeight - height));
    record->rect.right = record->rect.left + width;
    record->rect.bottom = record->rect.top + height;
    rect = record->rect;
  }
  GetBackend().MoveWindow(m_hWnd, rect);
}

// Updates the table first and then the display. Off the UI thread it changes nothing and returns
// false; it does not post a request.
bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool /*repaint*/) {
  if (!IsUiThread()) return false;
  RECT rect{x, y, x + width, y + height};
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    WindowRecord* record = Find(hwnd);
    if (record == nullptr) return false;
    record->rect = rect;
    record->dirty = true;
  }
  GetBackend().MoveWindow(hwnd, rect);
  return true;
}

bool SetWindowPos(HWND hwnd, HWND after, int x, int y, int width, int height, uint32_t flags) {
  if (!MoveWindow(hwnd, x, y, width, height, true)) return false;
  if (after == HWND_TOPMOST) {
    {
      std::lock_guard<std::recursive_mutex> lock(KitLock());
      // The lookup needs no null test: MoveWindow returned true, so this is the UI thread and the
      // record exists, and DestroyWindow acts only on that thread.
      Find(hwnd)->exStyle |= WS_EX_TOPMOST;
    }
    GetBackend().SetTopmost(hwnd);
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
  return true;
}

// Posted, so the window is still there when this returns. The result travels in wParam to
// closeResult and from there to ShowModal.
void CWindowWnd::Close(UINT result) { PostMessage(m_hWnd, WM_CLOSE, result, 0); }

// Runs until DestroyWindow marks the frame done. For example, Close(2) posts WM_CLOSE with 2,
// DispatchToWindow stores it as closeResult, the default handler destroys the window,
// DestroyWindow copies 2 into the frame, and this returns 2.
UINT CWindowWnd::ShowModal() {
  // Copied to a local so that the steps after the loop need no member; the object may have been
  // deleted in OnFinalMessage by then.
  const HWND hwnd = m_hWnd;
  if (!IsUiThread() || !IsWindow(hwnd)) return 0;
  ModalFrame frame{hwnd};
  HWND owner = nullptr;
  std::function<void(HWND)> hook;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    TheTable().modals.push_back(&frame);
    owner = Find(hwnd)->owner;
    // Copied under the lock and called after it is released, so the hook runs without this
    // function holding the lock.
    hook = TheTable().modalHook;
  }
  // Remembers the earlier state for nested dialogs: if an outer dialog already disabled the same
  // owner, this one leaves it disabled on return.
  const bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
  if (owner != nullptr) EnableWindow(owner, false);
  DuiLib::ShowWindow(hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(hwnd);
  if (hook) hook(hwnd);
  const bool ended = RunNestedLoop([&frame] { return frame.done; });
  // The loop stopped before the window was destroyed. The frame is still registered here, so this
  // DestroyWindow also fills in its result.
  if (!ended && IsWindow(hwnd)) DestroyWindow(hwnd);
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    auto& modals = TheTable().modals;
    modals.erase(std::remove(modals.begin(), modals.end(), &frame), modals.end());
  }
  // The owner may have been destroyed while the loop ran, so it is looked up again. Only an owner
  // that is visible takes the foreground back.
  if (ownerWasEnabled && IsWindow(owner)) {
    EnableWindow(owner, true);
    if (IsWindowVisible(owner)) SetForegroundWindow(owner);
  }
  return frame.result;
}

void CWindowWnd::SetInitialSize(int cx, int cy) {
  m_initialWidth = cx;
  m_initialHeight = cy;
}

LRESULT CWindowWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(m_hWnd, msg, wParam, lParam);
}

void CWindowWnd::OnFinalMessage(HWND /*hwnd*/) {}

void CWindowWnd::Paint(cairo_t* cr, int /*width*/, int /*height*/) {
  cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
  cairo_paint(cr);
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM /*lParam*/) {
  switch (msg) {
    case WM_SYSCOMMAND:
      // The mask drops the low four bits, so a command that differs from SC_CLOSE only there still
      // matches. Sending WM_CLOSE lets an overriding HandleMessage see it, and its wParam of 0
      // makes the modal result 0.
      if ((wParam & 0xFFF0) == SC_CLOSE) return SendMessage(hwnd, WM_CLOSE, 0, 0);
      // The message result is 0 whether or not the window could be shown.
      if ((wParam & 0xFFF0) == SC_RESTORE) return ShowWindow(hwnd, SW_RESTORE) ? 0 : 0;
      if ((wParam & 0xFFF0) == SC_MINIMIZE) return ShowWindow(hwnd, SW_MINIMIZE) ? 0 : 0;
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    default:
      return 0;
  }
}

// A null argument matches every window, and both given arguments must match exactly. With several
// matches the oldest wins, since handles rise with creation.
HWND FindWindowW(const wchar_t* className, const wchar_t* title) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  for (const auto& entry : TheTable().windows) {
    if (className != nullptr && entry.second.className != className) continue;
    if (title != nullptr && entry.second.title != title) continue;
    return entry.first;
  }
  return nullptr;
}

bool IsWindow(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return Find(hwnd) != nullptr;
}

bool IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  const WindowRecord* record = Find(hwnd);
  return record != nullptr && record->visible;
}

bool IsIconic(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  const WindowRecord* record = Find(hwnd);
  return record != nullptr && record->iconic;
}

bool GetWindowRect(HWND hwnd, RECT& rect) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  const WindowRecord* record = Find(hwnd);
  if (record == nullptr) return false;
  rect = record->rect;
  return true;
}

std::wstring GetWindowClass(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  const WindowRecord* record = Find(hwnd);
  return record == nullptr ? std::wstring() : record->className;
}

HWND GetWindowOwner(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  const WindowRecord* record = Find(hwnd);
  return record == nullptr ? nullptr : record->owner;
}

uint32_t GetWindowStyle(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  const WindowRecord* record = Find(hwnd);
  return record == nullptr ? 0 : record->style;
}

void SetWindowStyle(HWND hwnd, uint32_t style) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  if (WindowRecord* record = Find(hwnd)) record->style = style;
}

uint32_t GetWindowExStyle(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  const WindowRecord* record = Find(hwnd);
  return record == nullptr ? 0 : record->exStyle;
}

bool IsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  const WindowRecord* record = Find(hwnd);
  return record != nullptr && record->enabled;
}

// Returns true if the window was disabled before the call, not whether the call worked; an unknown
// handle also gives false. Only the record changes, the backend is not told.
bool EnableWindow(HWND hwnd, bool enable) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  WindowRecord* record = Find(hwnd);
  if (record == nullptr) return false;
  const bool was = record->enabled;
  record->enabled = enable;
  return !was;
}

std::vector<HWND> FindWindowsByClass(const wchar_t* className) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  std::vector<HWND> found;
  for (const auto& entry : TheTable().windows) {
    if (className == nullptr || entry.second.className == className) found.push_back(entry.first);
  }
  return found;
}

bool SetProp(HWND hwnd, const std::wstring& name, intptr_t value) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    WindowRecord* record = Find(hwnd);
    if (record == nullptr) return false;
    record->props[name] = value;
  }
  // The table holds the value for every caller, but the display copy is updated only from the UI
  // thread. A value set by another thread stays in the table alone.
  if (IsUiThread()) GetBackend().SetProperty(hwnd, name, value, true);
  return true;
}

intptr_t GetProp(HWND hwnd, const std::wstring& name) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  const WindowRecord* record = Find(hwnd);
  // The 0 returned here and below can mean an unknown window, a missing name or a stored 0;
  // callers cannot tell them apart.
  if (record == nullptr) return 0;
  auto it = record->props.find(name);
  return it == record->props.end() ? 0 : it->second;
}

bool RemoveProp(HWND hwnd, const std::wstring& name) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    WindowRecord* record = Find(hwnd);
    // Removing a name that is not set returns false and leaves the display alone.
    if (record == nullptr || record->props.erase(name) == 0) return false;
  }
  if (IsUiThread()) GetBackend().SetProperty(hwnd, name, 0, false);
  return true;
}

bool FlashWindow(HWND hwnd, bool /*invert*/) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    WindowRecord* record = Find(hwnd);
    if (record == nullptr) return false;
    ++record->flashes;
  }
  if (IsUiThread()) GetBackend().Flash(hwnd);
  return true;
}

int GetFlashCount(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  const WindowRecord* record = Find(hwnd);
  return record == nullptr ? 0 : record->flashes;
}

// Tries four sources in order: a fresh hint, the injected point, the display on the UI thread, and
// the last injected point. It always returns true.
bool GetCursorPos(POINT& point) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    auto& table = TheTable();
    if (table.cursorHinted) {
      // Cleared before the deadline is tested, so one call uses up the hint even when it has
      // expired.
      table.cursorHinted = false;
      if (std::chrono::steady_clock::now() < table.cursorHintUntil) {
        point = table.cursorHint;
        return true;
      }
    }
    if (TheTable().cursorInjected) {
      point = TheTable().cursor;
      return true;
    }
  }
  if (IsUiThread() && GetBackend().CursorPos(point)) return true;
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  point = TheTable().cursor;
  return true;
}

void SetCursorHint(const POINT& point) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  TheTable().cursorHinted = true;
  TheTable().cursorHint = point;
  // The steady clock keeps the one second span right when the system time is changed.
  TheTable().cursorHintUntil = std::chrono::steady_clock::now() + std::chrono::seconds(1);
}

void SetInjectedCursorPos(const POINT* point) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  // Null ends the injection but leaves the last point in place, where GetCursorPos can still fall
  // back on it.
  TheTable().cursorInjected = point != nullptr;
  if (point != nullptr) TheTable().cursor = *point;
}

std::wstring GetWindowTitle(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  const WindowRecord* record = Find(hwnd);
  return record == nullptr ? std::wstring() : record->title;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return TheTable().foreground;
}

bool ShowWindow(HWND hwnd, int command) {
  if (!IsWindow(hwnd)) return false;
  // The command travels in wParam and DispatchToWindow calls this function again on the UI thread.
  // The return value then tells only whether the request was posted.
  if (!IsUiThread()) return PostMessage(hwnd, kMsgShowRequest, static_cast<WPARAM>(command), 0);
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    WindowRecord* record = Find(hwnd);
    switch (command) {
      // The iconic flag is left as it was, so hiding a minimized window does not restore it.
      case SW_HIDE:
        record->visible = false;
        break;
      case SW_MINIMIZE:
      case SW_SHOWMINIMIZED:
        record->visible = true;
        record->iconic = true;
        break;
      case SW_RESTORE:
        record->visible = true;
        record->iconic = false;
        break;
      // Other commands, SW_SHOW among them, only make the window visible. A minimized window stays
      // iconic in the table until SW_RESTORE or until OnDisplayMapped reports it mapped.
      default:
        record->visible = true;
        break;
    }
    record->dirty = true;
  }
  GetBackend().ShowWindow(hwnd, command);
  return true;
}

bool SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return false;
  if (!IsUiThread()) return PostMessage(hwnd, kMsgForegroundRequest, 0, 0);
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    TheTable().foreground = hwnd;
  }
  GetBackend().Raise(hwnd);
  return true;
}

// Order matters: owned windows, WM_DESTROY while the handle still works, modal frames and table
// entry, timers, display window, and last OnFinalMessage. Other threads get false.
bool DestroyWindow(HWND hwnd) {
  if (!IsWindow(hwnd) || !IsUiThread()) return false;
  // Owned windows go first; a modal loop among them ends as a close.
  std::vector<HWND> owned;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    for (const auto& entry : TheTable().windows) {
      // Collected first because the recursive calls erase entries from the map being walked.
      if (entry.second.owner == hwnd) owned.push_back(entry.first);
    }
  }
  for (HWND child : owned) DestroyWindow(child);
  // A handler run for an owned window may have destroyed this one already; the aim is reached, so
  // the answer is true.
  if (!IsWindow(hwnd)) return true;
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  CWindowWnd* wnd = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    WindowRecord* record = Find(hwnd);
    // The WM_DESTROY handler may itself have called DestroyWindow, and that inner call then did
    // the rest.
    if (record == nullptr) return false;
    wnd = record->wnd;
    for (ModalFrame* frame : TheTable().modals) {
      if (frame->hwnd == hwnd) {
        // Must happen before the record is erased, because closeResult is read from it. Setting
        // done is what lets ShowModal's loop end.
        frame->done = true;
        frame->result = record->closeResult;
      }
    }
    TheTable().windows.erase(hwnd);
    if (TheTable().foreground == hwnd) TheTable().foreground = nullptr;
  }
  detail::RemoveTimersOf(hwnd);
  GetBackend().DestroyWindow(hwnd);
  if (wnd != nullptr) {
    // The last use of the object, since the handler may delete it. Its record is gone by now, so
    // the destructor finds nothing to clear.
    wnd->OnFinalMessage(hwnd);
  }
  return true;
}

bool SetWindowRoundCorner(HWND hwnd, SIZE corner) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    WindowRecord* record = Find(hwnd);
    if (record == nullptr) return false;
    record->roundCorner = corner;
  }
  if (IsUiThread()) GetBackend().SetRoundCorner(hwnd, corner);
  return true;
}

SIZE GetWindowRoundCorner(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  const WindowRecord* record = Find(hwnd);
  return record == nullptr ? SIZE{} : record->roundCorner;
}

int GetSystemMetrics(int index) {
  // These values answer threads other than the UI thread, which may not ask the backend. An index
  // other than the two below gives 0.
  int width = 1280, height = 800;
  if (IsUiThread()) GetBackend().ScreenSize(width, height);
  if (index == SM_CXSCREEN) return width;
  if (index == SM_CYSCREEN) return height;
  return 0;
}

// Only sets the flag and wakes the loop; the drawing is left to PaintDirtyWindows. Many calls
// before the next pass therefore cost one repaint.
void InvalidateWindow(HWND hwnd) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    WindowRecord* record = Find(hwnd);
    if (record == nullptr) return;
    record->dirty = true;
  }
  detail::WakeLoop();
}

// Draws straight from the object, so a hidden window can be captured too, and the dirty flag is
// left alone. The lock is held to the end, which keeps the controls steady while Paint runs on the
// calling thread.
bool SnapshotPng(HWND hwnd, const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  WindowRecord* record = Find(hwnd);
  if (record == nullptr || record->wnd == nullptr) return false;
  const int width = record->rect.right - record->rect.left;
  const int height = record->rect.bottom - record->rect.top;
  cairo_surface_t* surface = CreateImageSurface(
      record->wnd->HasTransparentBackground() ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
  if (surface == nullptr) return false;
  cairo_t* cr = cairo_create(surface);
  record->wnd->Paint(cr, width, height);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

namespace detail {

bool WindowExists(HWND hwnd) { return IsWindow(hwnd); }

// Finds the object under the lock but releases it before the handler runs, so a long handler does
// not by itself block threads that need the table.
LRESULT DispatchToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter) {
  CWindowWnd* wnd = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    WindowRecord* record = Find(hwnd);
    if (record != nullptr) wnd = record->wnd;
  }
  if (wnd == nullptr) {
    // No handler will take over the payload in lParam, so it is released here.
    if (deleter) deleter(lParam);
    return 0;
  }
  // Only the UI thread destroys windows, and this runs on it, so wnd stays valid.
  if (msg == kMsgShowRequest) return ShowWindow(hwnd, static_cast<int>(wParam)) ? 1 : 0;
  if (msg == WM_CLOSE) {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    // Stored before the handler runs, because the default handling destroys the window at once and
    // DestroyWindow reads this value. A later WM_CLOSE overwrites it.
    if (WindowRecord* record = Find(hwnd)) record->closeResult = static_cast<UINT>(wParam);
  }
  if (msg == kMsgForegroundRequest) return SetForegroundWindow(hwnd) ? 1 : 0;
  return wnd->HandleMessage(msg, wParam, lParam);
}

// Works in two steps: it paints each window into an image under the lock, then hands the images to
// the backend after releasing it, so workers do not wait for the display.
void PaintDirtyWindows() {
  struct Job {
    HWND hwnd;
    cairo_surface_t* surface;
  };
  std::vector<Job> jobs;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    for (auto& entry : TheTable().windows) {
      WindowRecord& record = entry.second;
      // A hidden window keeps its dirty flag and is painted in the first pass after it is shown.
      if (!record.dirty || !record.visible || record.wnd == nullptr) continue;
      // Cleared before Paint, so an invalidation raised while painting survives for the next pass.
      record.dirty = false;
      const int width = record.rect.right - record.rect.left;
      const int height = record.rect.bottom - record.rect.top;
      cairo_surface_t* surface = CreateImageSurface(
          record.wnd->HasTransparentBackground() ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
      if (surface == nullptr) {
        KITLOG("no surface for a window of " + std::to_string(width) + " x " + std::to_string(height));
        // The flag is already cleared, so a window without a surface is not retried, or logged
        // again, until something marks it dirty.
        continue;
      }
      cairo_t* cr = cairo_create(surface);
      record.wnd->Paint(cr, width, height);
      cairo_destroy(cr);
      // The job now holds the surface; the second loop destroys it after presenting it.
      jobs.push_back({entry.first, surface});
    }
  }
  for (const Job& job : jobs) {
    GetBackend().Present(job.hwnd, job.surface);
    cairo_surface_destroy(job.surface);
  }
}

void OnExpose(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  WindowRecord* record = Find(hwnd);
  if (record != nullptr) record->dirty = true;
}

// Hiding through ShowWindow clears visible before the backend is called, so the unmap it causes is
// not mistaken for a minimize.
void OnDisplayMapped(HWND hwnd, bool mapped) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  WindowRecord* record = Find(hwnd);
  if (record == nullptr) return;
  // An unmap while meant to be visible is the window manager iconifying it.
  if (!mapped && record->visible) record->iconic = true;
  if (mapped) record->iconic = false;
}

// Sends no WM_DESTROY and calls no OnFinalMessage. The handles are copied out because the table is
// emptied before the backend closes the display windows.
void DropAllWindows() {
  std::vector<HWND> handles;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    for (const auto& entry : TheTable().windows) handles.push_back(entry.first);
    TheTable().windows.clear();
    TheTable().foreground = nullptr;
  }
  for (HWND hwnd : handles) GetBackend().DestroyWindow(hwnd);
}

// Also null when the object was deleted but its record is still in the table.
CWindowWnd* WindowObject(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  WindowRecord* record = Find(hwnd);
  return record == nullptr ? nullptr : record->wnd;
}

// An empty function turns the hook off. ShowModal copies the hook as it starts, so a change
// affects only later modal windows.
void SetModalHook(std::function<void(HWND)> hook) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  TheTable().modalHook = std::move(hook);
}

// Counts registered frames, so a window already destroyed still counts until its ShowModal call
// has left the loop and removed its frame.
int ModalDepth() {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return static_cast<int>(TheTable().modals.size());
}

}  // namespace detail
}  // namespace DuiLib
