// Window table, default message handling and drawing hand-off.
#include "uikit/window.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "uikit/backend.h"
#include "uikit/messageloop.h"

namespace DuiLib {
namespace {

// Private requests posted when another thread asks for a display change.
constexpr UINT kMsgShowRequest = 0xBF01;
constexpr UINT kMsgForegroundRequest = 0xBF02;

struct WindowRecord {
  CWindowWnd* wnd = nullptr;
  std::wstring className;
  std::wstring title;
  RECT rect;
  bool visible = false;
  bool iconic = false;
  bool dirty = true;
};

struct Table {
  std::map<HWND, WindowRecord> windows;
  uintptr_t nextHandle = 0x10000;
  HWND foreground = nullptr;
};

Table& TheTable() {
  static Table* table = new Table();  // workers may ask about windows during exit
  return *table;
}

WindowRecord* Find(HWND hwnd) {
  auto it = TheTable().windows.find(hwnd);
  return it == TheTable().windows.end() ? nullptr : &it->second;
}

}  // namespace

std::recursive_mutex& KitLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex();
  return *lock;
}

CWindowWnd::~CWindowWnd() {
  // A window object deleted while still open leaves the table without its final message.
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  for (auto& entry : TheTable().windows) {
    if (entry.second.wnd == this) entry.second.wnd = nullptr;
  }
}

HWND CWindowWnd::Create(HWND /*parent*/, const wchar_t* title, uint32_t style, uint32_t /*exStyle*/, int x, int y,
                        int cx, int cy, void* /*menu*/) {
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
    table.windows[hwnd] = record;
    m_hWnd = hwnd;
  }
  if (SendMessage(hwnd, WM_CREATE, 0, 0) == -1 || !IsWindow(hwnd)) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  RECT rect;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    const int width = cx != CW_USEDEFAULT ? cx : (m_initialWidth > 0 ? m_initialWidth : 640);
    const int height = cy != CW_USEDEFAULT ? cy : (m_initialHeight > 0 ? m_initialHeight : 480);
    rect.left = x != CW_USEDEFAULT ? x : 0;
    rect.top = y != CW_USEDEFAULT ? y : 0;
    rect.right = rect.left + width;
    rect.bottom = rect.top + height;
    WindowRecord* record = Find(hwnd);
    record->rect = rect;
  }
  GetBackend().CreateWindow(hwnd, GetWindowClassName(), title ? title : L"", rect);
  if (style & WS_VISIBLE) DuiLib::ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
  DuiLib::ShowWindow(m_hWnd, show ? SW_SHOW : SW_HIDE);
  if (show && takeFocus) SetForegroundWindow(m_hWnd);
}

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
    record->rect.left = std::max(0, (screenWidth - width) / 2);
    record->rect.top = std::max(0, (screenHeight - height) / 2);
    record->rect.right = record->rect.left + width;
    record->rect.bottom = record->rect.top + height;
    rect = record->rect;
  }
  GetBackend().MoveWindow(m_hWnd, rect);
}

void CWindowWnd::Close(UINT result) { PostMessage(m_hWnd, WM_CLOSE, result, 0); }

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
      if ((wParam & 0xFFF0) == SC_CLOSE) return SendMessage(hwnd, WM_CLOSE, 0, 0);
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
  if (!IsUiThread()) return PostMessage(hwnd, kMsgShowRequest, static_cast<WPARAM>(command), 0);
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    WindowRecord* record = Find(hwnd);
    switch (command) {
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

bool DestroyWindow(HWND hwnd) {
  if (!IsWindow(hwnd) || !IsUiThread()) return false;
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  CWindowWnd* wnd = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    WindowRecord* record = Find(hwnd);
    if (record == nullptr) return false;
    wnd = record->wnd;
    TheTable().windows.erase(hwnd);
    if (TheTable().foreground == hwnd) TheTable().foreground = nullptr;
  }
  detail::RemoveTimersOf(hwnd);
  GetBackend().DestroyWindow(hwnd);
  if (wnd != nullptr) {
    wnd->OnFinalMessage(hwnd);
  }
  return true;
}

void InvalidateWindow(HWND hwnd) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    WindowRecord* record = Find(hwnd);
    if (record == nullptr) return;
    record->dirty = true;
  }
  detail::WakeLoop();
}

bool SnapshotPng(HWND hwnd, const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  WindowRecord* record = Find(hwnd);
  if (record == nullptr || record->wnd == nullptr) return false;
  const int width = record->rect.right - record->rect.left;
  const int height = record->rect.bottom - record->rect.top;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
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

LRESULT DispatchToWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter) {
  CWindowWnd* wnd = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    WindowRecord* record = Find(hwnd);
    if (record != nullptr) wnd = record->wnd;
  }
  if (wnd == nullptr) {
    if (deleter) deleter(lParam);
    return 0;
  }
  // Only the UI thread destroys windows, and this runs on it, so wnd stays valid.
  if (msg == kMsgShowRequest) return ShowWindow(hwnd, static_cast<int>(wParam)) ? 1 : 0;
  if (msg == kMsgForegroundRequest) return SetForegroundWindow(hwnd) ? 1 : 0;
  return wnd->HandleMessage(msg, wParam, lParam);
}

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
      if (!record.dirty || !record.visible || record.wnd == nullptr) continue;
      record.dirty = false;
      const int width = record.rect.right - record.rect.left;
      const int height = record.rect.bottom - record.rect.top;
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
      cairo_t* cr = cairo_create(surface);
      record.wnd->Paint(cr, width, height);
      cairo_destroy(cr);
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

void OnDisplayMapped(HWND hwnd, bool mapped) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  WindowRecord* record = Find(hwnd);
  if (record == nullptr) return;
  // An unmap while meant to be visible is the window manager iconifying it.
  if (!mapped && record->visible) record->iconic = true;
  if (mapped) record->iconic = false;
}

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

}  // namespace detail
}  // namespace DuiLib
