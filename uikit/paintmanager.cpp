// Paint manager: settings, picture cache, paint of the tree.
#include "uikit/paintmanager.h"

#include <pango/pangocairo.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/files.h"
#include "platform/processstart.h"
#include "platform/regtext.h"
#include "uikit/backend.h"
#include "uikit/clipboard.h"
#include "uikit/controls.h"
#include "uikit/kitlog.h"
#include "uikit/kittext.h"
#include "uikit/messageloop.h"
#include "uikit/picturedecode.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/surface.h"
#include "uikit/tablayout.h"
#include "uikit/textlayout.h"
#include "uikit/tooltip.h"
#include "uikit/window.h"

namespace DuiLib {
namespace {

// A disk picture's entry holds a null surface when that file (same size and
// time) did not decode, so a bad file costs one decode, not one per paint.
struct CachedImage {
  cairo_surface_t* surface = nullptr;
  int64_t size = -1;
  int64_t mtimeNs = -1;
};

struct KitSettings {
  HINSTANCE instance = nullptr;
  int resourceType = UILIB_FILE;
  std::wstring resourcePath;
  std::map<std::wstring, CachedImage> images;
  std::map<std::wstring, std::wstring> sharedStyles;
};

KitSettings& Settings() {
  static KitSettings settings;
  return settings;
}

// A picture from disk: looked up by path, size and time; decoded outside the
// kit lock, so a worker that loads one ahead does not hold up the UI thread.
cairo_surface_t* GetDiskImage(const std::wstring& path) {
  const std::string diskPath = platform::WideToUtf8(path);
  struct stat info {};
  if (stat(diskPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  const int64_t size = static_cast<int64_t>(info.st_size);
  const int64_t mtimeNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    auto it = Settings().images.find(path);
    if (it != Settings().images.end() && it->second.size == size && it->second.mtimeNs == mtimeNs) {
      return it->second.surface != nullptr ? cairo_surface_reference(it->second.surface) : nullptr;
    }
  }
  std::string bytes, why;
  cairo_surface_t* surface = nullptr;
  if (size > kMaxPictureFileBytes) {
    why = "file of " + std::to_string(size) + " bytes";
  } else if (!platform::ReadFileBytes(diskPath, bytes)) {
    return nullptr;
  } else {
    surface = DecodeOutsidePicture(bytes, why);
  }
  if (surface == nullptr) KitLog(__FILE__, __LINE__, __FUNCTION__, "picture not decoded: " + diskPath + ": " + why);
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  CachedImage& entry = Settings().images[path];
  if (entry.surface != nullptr) cairo_surface_destroy(entry.surface);
  entry = {surface, size, mtimeNs};
  return surface != nullptr ? cairo_surface_reference(surface) : nullptr;
}

}  // namespace

CPaintManagerUI::~CPaintManagerUI() {
  // The pop-up is the window's: it goes with the window, or here when the
  // object goes first.
  if (m_tipWnd != nullptr && IsUiThread() && IsWindow(m_tipWnd)) DestroyWindow(m_tipWnd);
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  m_root.reset();
  m_removed.clear();
}

void CPaintManagerUI::SetInstance(HINSTANCE instance) { Settings().instance = instance; }
HINSTANCE CPaintManagerUI::GetInstance() { return Settings().instance; }
void CPaintManagerUI::SetResourceType(int type) { Settings().resourceType = type; }
int CPaintManagerUI::GetResourceType() { return Settings().resourceType; }

bool CPaintManagerUI::SetResourceZip(const void* bytes, unsigned size, const wchar_t* /*password*/) {
  return SetSkinZip(bytes, size);
}

void CPaintManagerUI::SetResourcePath(const std::wstring& folder) {
  Settings().resourcePath = folder;
  SetSkinFolder(KitToUtf8(folder));
}

std::wstring CPaintManagerUI::GetResourcePath() {
  if (Settings().resourcePath.empty())
    SetResourcePath(platform::Utf8ToWide(platform::SelfExecutableFolder()) + L"skin/");
  return Settings().resourcePath;
}

int CPaintManagerUI::MessageLoop() {
  GetResourcePath();
  return RunMessageLoop();
}

void CPaintManagerUI::Term() {
  detail::DropAllWindows();
  ResetMessageQueue();
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    for (auto& entry : Settings().images) {
      if (entry.second.surface != nullptr) cairo_surface_destroy(entry.second.surface);
    }
    Settings().images.clear();
    Settings().sharedStyles.clear();
  }
  ShutdownClipboard();
  ShutdownBackend();
  ClearSkinZip();
}

cairo_surface_t* CPaintManagerUI::GetImage(const std::wstring& path) {
  if (path.empty()) return nullptr;
  if (path[0] == L'/') return GetDiskImage(path);
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  auto& images = Settings().images;
  auto it = images.find(path);
  if (it != images.end()) return cairo_surface_reference(it->second.surface);
  // A picture id from res.xml names its path.
  const wchar_t* indexed = GetSkinResourceManager()->FindImagePath(path.c_str());
  std::string bytes;
  cairo_surface_t* surface = nullptr;
  if (ReadSkinFile(KitToUtf8(indexed ? indexed : path), bytes)) surface = DecodeSkinPicture(bytes);
  if (surface == nullptr) return nullptr;
  images[path] = {surface, -1, -1};
  return cairo_surface_reference(surface);
}

bool CPaintManagerUI::LoadDiskImage(const std::wstring& path) {
  if (path.empty() || path[0] != L'/') return false;
  cairo_surface_t* surface = GetDiskImage(path);
  if (surface == nullptr) return false;
  cairo_surface_destroy(surface);
  return true;
}

void CPaintManagerUI::AddSharedStyle(const std::wstring& name, const std::wstring& attributes) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  Settings().sharedStyles[name] = attributes;
}

std::wstring CPaintManagerUI::GetSharedStyle(const std::wstring& name) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  auto it = Settings().sharedStyles.find(name);
  return it == Settings().sharedStyles.end() ? std::wstring() : it->second;
}

void CPaintManagerUI::AddFont(int id, int size, bool bold, bool isDefault) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  m_fonts[id] = {std::clamp(size, 1, kMaxFontSize), bold};
  if (isDefault || m_defaultFont < 0) m_defaultFont = id;
}

void CPaintManagerUI::ResolveFont(int id, int& size, bool& bold) const {
  auto it = m_fonts.find(id);
  if (it == m_fonts.end()) {
    // A control with its own size keeps it; otherwise the default font.
    if (id < 0) return;
    it = m_fonts.find(m_defaultFont);
    if (it == m_fonts.end()) return;
  }
  size = it->second.size;
  bold = it->second.bold;
}

void CPaintManagerUI::MeasureText(const std::wstring& text, int size, bool bold, int& width, int& height,
                                  int wrapWidth) {
  width = height = 0;
  cairo_surface_t* surface = CreateImageSurface(CAIRO_FORMAT_ARGB32, 1, 1);
  if (surface == nullptr) return;
  cairo_t* cr = cairo_create(surface);
  {
    TextLayout layout(cr, text, size, bold);
    if (wrapWidth > 0) {
      pango_layout_set_width(layout.get(), std::min(wrapWidth, static_cast<int>(kMaxCoordinate)) * PANGO_SCALE);
      pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_get_pixel_size(layout.get(), &width, &height);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

void CPaintManagerUI::AddStyle(const std::wstring& name, const std::wstring& attributes) {
  m_styles[name] = attributes;
}

std::wstring CPaintManagerUI::GetStyle(const std::wstring& name) const {
  auto it = m_styles.find(name);
  return it != m_styles.end() ? it->second : GetSharedStyle(name);
}

void CPaintManagerUI::AddDefaultAttributeList(const std::wstring& controlName, const std::wstring& attributes) {
  m_defaults[controlName] = attributes;
}

std::wstring CPaintManagerUI::GetDefaultAttributeList(const std::wstring& controlName) const {
  auto it = m_defaults.find(controlName);
  return it == m_defaults.end() ? std::wstring() : it->second;
}

void CPaintManagerUI::SetWindowAttribute(const std::wstring& name, const std::wstring& value) {
  m_windowAttributes[name] = value;
}

std::wstring CPaintManagerUI::GetWindowAttribute(const std::wstring& name) const {
  auto it = m_windowAttributes.find(name);
  return it == m_windowAttributes.end() ? std::wstring() : it->second;
}

bool CPaintManagerUI::HasTransparentBackground() const { return GetWindowAttribute(L"bktrans") == L"true"; }

RECT CPaintManagerUI::GetCaptionRect() const { return ParseRect(GetWindowAttribute(L"caption")); }

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  if (std::find(m_notifiers.begin(), m_notifiers.end(), notifier) == m_notifiers.end()) m_notifiers.push_back(notifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  m_notifiers.erase(std::remove(m_notifiers.begin(), m_notifiers.end(), notifier), m_notifiers.end());
}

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
  if (control != nullptr && m_focus == control) control->SetFocused(true);
}

void CPaintManagerUI::UpdateLayout() {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  RECT rect;
  if (!m_root || !GetWindowRect(m_hwnd, rect)) return;
  m_root->SetPos({0, 0, rect.right - rect.left, rect.bottom - rect.top});
}

namespace {
// The deepest shown control under the point, whether it takes the mouse or not.
CControlUI* DeepestAt(CControlUI* control, POINT point) {
  if (!control->IsVisible() || !PtInRect(control->GetPos(), point)) return nullptr;
  if (auto* container = dynamic_cast<CContainerUI*>(control)) {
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

CControlUI* ShownAt(CControlUI* control, POINT point) {
  if (!control->IsVisible() || !PtInRect(control->GetPos(), point)) return nullptr;
  if (auto* tab = dynamic_cast<CTabLayoutUI*>(control)) {
    CControlUI* page = tab->PageAt(point);
    CControlUI* found = page != nullptr ? ShownAt(page, point) : nullptr;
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
  for (const auto& entry : m_controlTimers) {
    if (entry.second.control == control && entry.second.id == id) windowId = entry.first;
  }
  if (windowId == 0) {
    windowId = kControlTimerBase + m_nextTimerId++;
    m_controlTimers[windowId] = {control, id};
  }
  if (DuiLib::SetTimer(m_hwnd, windowId, elapseMs) == 0) {
    m_controlTimers.erase(windowId);
    return false;
  }
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) {
  for (auto it = m_controlTimers.begin(); it != m_controlTimers.end(); ++it) {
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
  if (m_eventCapture == control) m_eventCapture = nullptr;
}

void CPaintManagerUI::SendMouseEvent(int type, POINT point, WPARAM wParam) {
  CControlUI* target = m_eventCapture;
  if (target == nullptr) {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    for (CControlUI* c = m_root ? ShownAt(m_root.get(), point) : nullptr; c != nullptr; c = c->GetParent()) {
      if (c->WantsEventsAt(point)) {
        target = c;
        break;
      }
    }
  }
  if (type == UIEVENT_BUTTONDOWN) m_eventCapture = target;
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
    if (std::find(m_filters.begin(), m_filters.end(), filter) == m_filters.end()) continue;
    bool handled = false;
    result = filter->MessageHandler(msg, wParam, lParam, handled);
    if (handled) return true;
  }
  const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (msg) {
    case WM_TIMER: {
      auto it = m_controlTimers.find(wParam);
      if (it == m_controlTimers.end()) return false;
      TEventUI event;
      event.Type = UIEVENT_TIMER;
      event.pSender = it->second.control;
      event.wParam = it->second.id;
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
          if (c->OnScrollWheel(GET_WHEEL_DELTA_WPARAM(wParam), horizontal)) return true;
          auto* container = dynamic_cast<CContainerUI*>(c);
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
      if (m_capture != nullptr) m_capture->SetPushed(false);
      m_capture = nullptr;
      return false;
    default:
      return false;
  }
}

namespace {
void CollectOptions(CControlUI* control, const std::wstring& group, std::vector<CControlUI*>& out) {
  if (control == nullptr) return;
  if (control->GetOptionGroupName() == group && !group.empty()) out.push_back(control);
  if (auto* container = dynamic_cast<CContainerUI*>(control)) {
    for (int i = 0; i < container->GetCount(); ++i) CollectOptions(container->GetItemAt(i), group, out);
  }
}
}  // namespace

std::vector<CControlUI*> CPaintManagerUI::GetOptionGroup(const std::wstring& group) const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  std::vector<CControlUI*> found;
  CollectOptions(m_root.get(), group, found);
  return found;
}

void CPaintManagerUI::KeepRemoved(std::unique_ptr<CControlUI> control) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  m_removed.push_back(std::move(control));
}

void CPaintManagerUI::ForgetControl(CControlUI* control) {
  if (m_tipControl == control) {
    HideToolTip();
    m_tipControl = nullptr;
  }
  if (m_eventCapture == control) m_eventCapture = nullptr;
  if (m_hot == control) m_hot = nullptr;
  if (m_capture == control) m_capture = nullptr;
  if (m_focus == control) m_focus = nullptr;
}

void CPaintManagerUI::Init(HWND hwnd) { m_hwnd = hwnd; }

void CPaintManagerUI::AttachDialog(std::unique_ptr<CControlUI> root) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  m_root = std::move(root);
  Invalidate();
}

CControlUI* CPaintManagerUI::FindControl(const std::wstring& name) const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_root ? m_root->FindControl(name) : nullptr;
}

void CPaintManagerUI::SetInitSize(int cx, int cy) {
  m_initWidth = cx;
  m_initHeight = cy;
}

void CPaintManagerUI::Invalidate() {
  if (m_hwnd != nullptr) InvalidateWindow(m_hwnd);
}

void CPaintManagerUI::Paint(cairo_t* cr, int width, int height) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  if (HasTransparentBackground()) {
    // What the layout leaves unpainted stays see-through.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
  } else {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  PaintStats stats;
  if (m_root) {
    m_root->SetPos({0, 0, width, height});
    m_root->DoPaint(cr, stats);
  }
  m_lastStats = stats;
}

}  // namespace DuiLib
