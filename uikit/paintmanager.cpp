// Paint manager: process settings, picture cache, styles and fonts, the control
// tree and its paint. Its events are paintmanager_events.cpp.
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
#include "uikit/picturefit.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/surface.h"
#include "uikit/textlayout.h"
#include "uikit/tooltip.h"
#include "uikit/window.h"

namespace DuiLib {
namespace {

// A disk picture's entry holds a null surface when that file (same size and
// time) did not decode, so a bad file costs one decode, not one per paint.
struct CachedImage {
  cairo_surface_t* surface = nullptr;
  // Together with mtimeNs, the stamp a disk picture must still match to be reused. Skin pictures
  // keep -1 in both, since they are looked up by path alone.
  int64_t size = -1;
  int64_t mtimeNs = -1;
};

// Shared by the whole process, not by one window. The three maps are read and changed under
// KitLock().
struct KitSettings {
  HINSTANCE instance = nullptr;
  int resourceType = UILIB_FILE;
  std::wstring resourcePath;
  std::map<std::wstring, CachedImage> images;
  // How many control attributes show each disk picture (by cache key); the
  // picture leaves the cache when the last one lets go.
  std::map<std::wstring, int> shown;
  std::map<std::wstring, std::wstring> sharedStyles;
};

KitSettings& Settings() {
  static KitSettings settings;
  return settings;
}

// A disk picture's cache key: its path, and the size it is held at.
std::wstring DiskKey(const std::wstring& path, const PictureFit& fit) {
  // A newline parts the path from the fit text, so one file held at two sizes has two entries, and
  // without a fit the key is the bare path.
  return fit.IsSet() ? path + L"\n" + FitText(fit) : path;
}

// A picture from disk: looked up by path, fit, size and time; decoded (and
// fitted) outside the kit lock, so a worker that loads one ahead does not
// hold up the UI thread.
cairo_surface_t* GetDiskImage(const std::wstring& path, const PictureFit& fit) {
  const std::wstring key = DiskKey(path, fit);
  const std::string diskPath = platform::WideToUtf8(path);
  struct stat info {};
  // A missing file, or something that is not a regular file, returns before the cache is looked
  // at, so an entry already stored under this key stays as it is.
  if (stat(diskPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  const int64_t size = static_cast<int64_t>(info.st_size);
  // Whole seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020. A rewrite of
  // equal length within the same second can still be told apart where the file system records
  // finer times.
  const int64_t mtimeNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    auto it = Settings().images.find(key);
    if (it != Settings().images.end() && it->second.size == size && it->second.mtimeNs == mtimeNs) {
      // The caller gets a reference of its own and must destroy it. The surface therefore outlives
      // a replaced or released cache entry for as long as someone draws with it.
      return it->second.surface != nullptr ? cairo_surface_reference(it->second.surface) : nullptr;
    }
  }
  std::string bytes, why;
  cairo_surface_t* surface = nullptr;
  // Checked before reading, so an oversized file is not loaded into memory. It still ends up as a
  // null entry below, which keeps the log line from repeating until the file's size or time
  // changes.
  if (size > kMaxPictureFileBytes) {
    why = "file of " + std::to_string(size) + " bytes";
  } else if (!platform::ReadFileBytes(diskPath, bytes)) {
    // A failed read leaves no entry, unlike a failed decode, so the next call tries the file
    // again.
    return nullptr;
  } else {
    surface = DecodeFittedPicture(bytes, fit, why);
  }
  if (surface == nullptr) KitLog(__FILE__, __LINE__, __FUNCTION__, "picture not decoded: " + diskPath + ": " + why);
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  // The lock was free during the decode, so another thread may have stored this key meanwhile.
  // Whatever is found here, that or an outdated picture, loses the cache's reference before it is
  // overwritten.
  CachedImage& entry = Settings().images[key];
  if (entry.surface != nullptr) cairo_surface_destroy(entry.surface);
  // The entry takes over the reference that came from the decoder. The stamp is the one taken
  // before the read, so a file whose size or time changed since then is decoded anew at the next
  // call.
  entry = {surface, size, mtimeNs};
  return surface != nullptr ? cairo_surface_reference(surface) : nullptr;
}

}  // namespace

CPaintManagerUI::~CPaintManagerUI() {
  // The pop-up is the window's: it goes with the window, or here when the
  // object goes first.
  if (m_tipWnd != nullptr && IsUiThread() && IsWindow(m_tipWnd)) DestroyWindow(m_tipWnd);
  // Taken after the pop-up is dealt with. The mutex is recursive, so a control's destructor can
  // call functions that lock it again on this thread.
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
  // Kept here as wide text for GetResourcePath and handed to the skin reader as UTF-8; setting
  // both in one place keeps them in step.
  Settings().resourcePath = folder;
  SetSkinFolder(KitToUtf8(folder));
}

std::wstring CPaintManagerUI::GetResourcePath() {
  // An empty path means none was set yet, and the first call settles the default. The pieces are
  // joined directly, with no separator added.
  if (Settings().resourcePath.empty())
    SetResourcePath(platform::Utf8ToWide(platform::SelfExecutableFolder()) + L"skin/");
  return Settings().resourcePath;
}

int CPaintManagerUI::MessageLoop() {
  // Called for its side effect: the default skin folder is in place before messages run.
  GetResourcePath();
  return RunMessageLoop();
}

void CPaintManagerUI::Term() {
  // Windows go first, so messages posted during their teardown are dropped with the queue in the
  // next step.
  detail::DropAllWindows();
  ResetMessageQueue();
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    for (auto& entry : Settings().images) {
      // Gives up the cache's reference only; a surface still referenced elsewhere lives on.
      if (entry.second.surface != nullptr) cairo_surface_destroy(entry.second.surface);
    }
    Settings().images.clear();
    Settings().shown.clear();
    Settings().sharedStyles.clear();
  }
  ShutdownClipboard();
  ShutdownBackend();
  ClearSkinZip();
}

// Returns null or a reference that the caller must destroy. A leading slash means a disk file;
// other paths are read from the skin, where fit is not used.
cairo_surface_t* CPaintManagerUI::GetImage(const std::wstring& path, const PictureFit& fit) {
  if (path.empty()) return nullptr;
  if (path[0] == L'/') return GetDiskImage(path, fit);
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  auto& images = Settings().images;
  auto it = images.find(path);
  // Skin entries are stored only after a successful decode, so the surface is not null here. They
  // are not compared with their source again and stay until Term.
  if (it != images.end()) return cairo_surface_reference(it->second.surface);
  // A picture id from res.xml names its path.
  const wchar_t* indexed = GetSkinResourceManager()->FindImagePath(path.c_str());
  std::string bytes;
  cairo_surface_t* surface = nullptr;
  if (ReadSkinFile(KitToUtf8(indexed ? indexed : path), bytes)) surface = DecodeSkinPicture(bytes);
  if (surface == nullptr) return nullptr;
  // Stored under the name that was asked for, so a picture id and the path it stands for make
  // separate entries. The cache keeps the first reference and the caller gets a second.
  images[path] = {surface, -1, -1};
  return cairo_surface_reference(surface);
}

// Fills the cache ahead of painting: GetDiskImage stores the picture, and the extra reference it
// returns is dropped at once.
bool CPaintManagerUI::LoadDiskImage(const std::wstring& path, const PictureFit& fit) {
  if (path.empty() || path[0] != L'/') return false;
  cairo_surface_t* surface = GetDiskImage(path, fit);
  if (surface == nullptr) return false;
  cairo_surface_destroy(surface);
  return true;
}

void CPaintManagerUI::HoldImage(const std::wstring& attribute) {
  const ImageSpec spec = ParseImageSpec(attribute);
  if (spec.file.empty() || spec.file[0] != L'/') return;
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  // Counts the attribute whether or not the picture has been loaded. The key is the one the cache
  // uses, so ReleaseImage must be given an attribute naming the same file and fit.
  ++Settings().shown[DiskKey(spec.file, spec.fit)];
}

void CPaintManagerUI::ReleaseImage(const std::wstring& attribute) {
  const ImageSpec spec = ParseImageSpec(attribute);
  if (spec.file.empty() || spec.file[0] != L'/') return;
  const std::wstring key = DiskKey(spec.file, spec.fit);
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  auto count = Settings().shown.find(key);
  // A key that is not held is ignored, and that test comes first so the end iterator is not
  // dereferenced. A count going from 2 to 1 stops here; from 1 to 0 it goes on to evict.
  if (count == Settings().shown.end() || --count->second > 0) return;
  Settings().shown.erase(count);
  auto it = Settings().images.find(key);
  // A picture can be held without ever having been loaded.
  if (it == Settings().images.end()) return;
  if (it->second.surface != nullptr) cairo_surface_destroy(it->second.surface);
  Settings().images.erase(it);
}

bool CPaintManagerUI::IsImageCached(const std::wstring& path, const PictureFit& fit) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  // An entry for a file that did not decode counts as cached too, and the file itself is not
  // looked at.
  return Settings().images.count(DiskKey(path, fit)) != 0;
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
  // The first font added becomes the default even without the flag; a later one flagged as default
  // replaces it.
  if (isDefault || m_defaultFont < 0) m_defaultFont = id;
}

// size and bold come in with the control's own values and are changed only when a font is found.
// With font 0 (size 12, the default) and font 1 (size 18, bold), id 1 gives 18 bold, id 7 falls
// back to 12, and id -1 leaves both untouched.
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
  // Nothing is drawn; the one-pixel surface only supplies the cairo context that the text layout
  // needs. If it cannot be made, the result stays 0 by 0.
  cairo_surface_t* surface = CreateImageSurface(CAIRO_FORMAT_ARGB32, 1, 1);
  if (surface == nullptr) return;
  cairo_t* cr = cairo_create(surface);
  {
    // The inner block ends the layout before the context it was built on is destroyed.
    TextLayout layout(cr, text, size, bold);
    if (wrapWidth > 0) {
      // Pango widths are in units of 1/1024 pixel, so 200 becomes 204800; the cap is applied
      // before multiplying to bound the product.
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
  // The window's own style wins over a shared one of the same name, even when its text is empty.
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

// Only the exact text "true" counts; an unset attribute reads as empty and means opaque.
bool CPaintManagerUI::HasTransparentBackground() const { return GetWindowAttribute(L"bktrans") == L"true"; }

RECT CPaintManagerUI::GetCaptionRect() const { return ParseRect(GetWindowAttribute(L"caption")); }

void CPaintManagerUI::UpdateLayout() {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  RECT rect;
  if (!m_root || !GetWindowRect(m_hwnd, rect)) return;
  // The root is placed in window coordinates: a window from (100, 50) to (500, 350) gives 0, 0,
  // 400, 300.
  m_root->SetPos({0, 0, rect.right - rect.left, rect.bottom - rect.top});
}

namespace {
void CollectOptions(CControlUI* control, const std::wstring& group, std::vector<CControlUI*>& out) {
  if (control == nullptr) return;
  // A control is added before its children, so the result follows tree order. An empty group name
  // matches nothing, which keeps controls without a group from forming one.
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
  // The list now owns the control, so pointers to it stay valid until the list is cleared.
  m_removed.push_back(std::move(control));
}

// Clears the plain pointers kept to this control, which would otherwise dangle once it is freed.
// Only the control itself is compared, not its children.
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
  // The previous tree, if there was one, is destroyed here, under the lock.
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
  // Before Init has given a window this does nothing, so a tree may be attached earlier.
  if (m_hwnd != nullptr) InvalidateWindow(m_hwnd);
}

void CPaintManagerUI::Paint(cairo_t* cr, int width, int height) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  if (HasTransparentBackground()) {
    // What the layout leaves unpainted stays see-through.
    cairo_save(cr);
    // Clearing sets colour and alpha to zero. The save and restore around it keep this operator
    // from applying to the controls painted next.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
  } else {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  PaintStats stats;
  if (m_root) {
    // Layout runs again with the size being painted, so a resized window needs no separate
    // UpdateLayout before its paint.
    m_root->SetPos({0, 0, width, height});
    m_root->DoPaint(cr, stats);
  }
  // Replaced as a whole after the paint; without a root the stats are those of an empty pass.
  m_lastStats = stats;
}

}  // namespace DuiLib
