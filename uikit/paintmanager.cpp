// Paint manager: settings, picture cache (stb_image), paint of the tree.
#include "uikit/paintmanager.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb_image.h>

#include <map>
#include <mutex>

#include "platform/processstart.h"
#include "platform/utf8.h"
#include "uikit/backend.h"
#include "uikit/messageloop.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/window.h"

namespace DuiLib {
namespace {

struct KitSettings {
  HINSTANCE instance = nullptr;
  int resourceType = UILIB_FILE;
  std::wstring resourcePath;
  std::map<std::wstring, cairo_surface_t*> images;
};

KitSettings& Settings() {
  static KitSettings settings;
  return settings;
}

// RGBA from stb_image to cairo's premultiplied native-endian ARGB32.
cairo_surface_t* DecodeImage(const std::string& bytes) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                          &width, &height, &channels, 4);
  if (pixels == nullptr) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) {
      const stbi_uc* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
      const uint32_t a = p[3];
      const uint32_t r = p[0] * a / 255, g = p[1] * a / 255, b = p[2] * a / 255;
      row[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  stbi_image_free(pixels);
  return surface;
}

}  // namespace

CPaintManagerUI::~CPaintManagerUI() {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  m_root.reset();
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
  SetSkinFolder(platform::WideToUtf8(folder.c_str()));
}

std::wstring CPaintManagerUI::GetResourcePath() {
  if (Settings().resourcePath.empty()) SetResourcePath(platform::Utf8ToWide(platform::SelfExecutableFolder()) + L"skin/");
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
    for (auto& entry : Settings().images) cairo_surface_destroy(entry.second);
    Settings().images.clear();
  }
  ShutdownBackend();
  ClearSkinZip();
}

cairo_surface_t* CPaintManagerUI::GetImage(const std::wstring& path) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  auto it = Settings().images.find(path);
  if (it != Settings().images.end()) return it->second;
  // A picture id from res.xml names its path.
  const wchar_t* indexed = GetSkinResourceManager()->FindImagePath(path.c_str());
  std::string bytes;
  cairo_surface_t* surface = nullptr;
  if (ReadSkinFile(platform::WideToUtf8(indexed ? indexed : path.c_str()), bytes)) surface = DecodeImage(bytes);
  Settings().images[path] = surface;  // failures are cached too: no re-reading per paint
  return surface;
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
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  PaintStats stats;
  if (m_root) {
    m_root->SetPos({0, 0, width, height});
    m_root->DoPaint(cr, stats);
  }
  m_lastStats = stats;
}

}  // namespace DuiLib
