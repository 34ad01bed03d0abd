// CPaintManagerUI: the kit's process settings (module, resource type, skin
// ZIP and folder, loop, clean-up) and, per window, its control tree and paint.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

#include "uikit/controls.h"
#include "uikit/uidefs.h"

namespace DuiLib {

enum UILIB_RESOURCETYPE { UILIB_FILE = 1, UILIB_ZIP, UILIB_RESOURCE, UILIB_ZIPRESOURCE };

class CPaintManagerUI {
 public:
  CPaintManagerUI() = default;
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // Process settings.
  static void SetInstance(HINSTANCE instance);
  static HINSTANCE GetInstance();
  static void SetResourceType(int type);
  static int GetResourceType();
  // Hands the skin ZIP to the kit (bytes not copied; they must outlive the kit).
  static bool SetResourceZip(const void* bytes, unsigned size, const wchar_t* password = nullptr);
  // Skin folder: <exe dir>skin/ unless set.
  static void SetResourcePath(const std::wstring& folder);
  static std::wstring GetResourcePath();
  static int MessageLoop();
  // Final clean-up: windows, timers, queue, pictures, display connection, skin.
  static void Term();
  // Decoded picture by skin path (cached, owned by the kit); null when unreadable.
  static cairo_surface_t* GetImage(const std::wstring& path);

  // Per window.
  void Init(HWND hwnd);
  HWND GetPaintWindow() const { return m_hwnd; }
  // Takes ownership of the tree.
  void AttachDialog(std::unique_ptr<CControlUI> root);
  CControlUI* GetRoot() const { return m_root.get(); }
  CControlUI* FindControl(const std::wstring& name) const;
  void SetInitSize(int cx, int cy);
  int GetInitWidth() const { return m_initWidth; }
  int GetInitHeight() const { return m_initHeight; }
  void Invalidate();
  void Paint(cairo_t* cr, int width, int height);
  // Pango's count of unknown glyphs in the last paint.
  int GetLastUnknownGlyphs() const { return m_lastStats.unknownGlyphs; }

 private:
  HWND m_hwnd = nullptr;
  std::unique_ptr<CControlUI> m_root;
  int m_initWidth = 0;
  int m_initHeight = 0;
  PaintStats m_lastStats;
};

}  // namespace DuiLib
