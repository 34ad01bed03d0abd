// CPaintManagerUI: the kit's process settings (module, resource type, skin
// ZIP and folder, loop, clean-up) and, per window, its control tree and paint.
#pragma once

#include <cairo.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uikit/controls.h"
#include "uikit/notify.h"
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
  // Decoded picture by skin path, picture id or absolute disk path; a new
  // reference the caller destroys; null when unreadable. A disk picture is
  // one from outside (see picturedecode.h): checked, then decoded outside the
  // kit lock, and read again only when its size or time changes, also after
  // a failure (logged once per version of the file).
  // With a fit, a disk picture is held at that size (picturefit.h) and
  // refused when far larger; each fit of a file is its own entry.
  static cairo_surface_t* GetImage(const std::wstring& path, const PictureFit& fit = {});
  // Decodes a disk picture into that cache ahead of its first paint; false
  // when it cannot be read or decoded. Any thread: a worker that calls it
  // keeps the decoding (and the fitting) off the UI thread.
  static bool LoadDiskImage(const std::wstring& path, const PictureFit& fit = {});
  // A control's picture attribute starts or stops showing its picture. A disk
  // picture leaves the cache when nothing shows it any more (one loaded
  // ahead stays until it has been shown once).
  static void HoldImage(const std::wstring& attribute);
  static void ReleaseImage(const std::wstring& attribute);
  static bool IsImageCached(const std::wstring& path, const PictureFit& fit = {});
  // Shared styles (<Style shared="true">) by name.
  static void AddSharedStyle(const std::wstring& name, const std::wstring& attributes);
  static std::wstring GetSharedStyle(const std::wstring& name);

  // Per window.
  void Init(HWND hwnd);
  HWND GetPaintWindow() const { return m_hwnd; }
  // Takes ownership of the tree.
  void AttachDialog(std::unique_ptr<CControlUI> root);
  CControlUI* GetRoot() const { return m_root.get(); }
  CControlUI* FindControl(const std::wstring& name) const;
  // The deepest shown control under a client point, whether or not it takes
  // the mouse (of a tab layout only its shown page); null when none.
  CControlUI* FindControl(POINT point) const;
  // Control timers (UI thread): UIEVENT_TIMER with the id in wParam every
  // elapseMs; setting a running one again restarts it. They ride on window
  // timers of the manager's window.
  bool SetTimer(CControlUI* control, UINT id, UINT elapseMs);
  bool KillTimer(CControlUI* control, UINT id);
  void KillTimers(CControlUI* control);
  void SetInitSize(int cx, int cy);
  int GetInitWidth() const { return m_initWidth; }
  int GetInitHeight() const { return m_initHeight; }
  void Invalidate();
  void Paint(cairo_t* cr, int width, int height);
  // Places the controls for the window's current size (paint does it too).
  void UpdateLayout();
  // Pango's count of unknown glyphs in the last paint.
  int GetLastUnknownGlyphs() const { return m_lastStats.unknownGlyphs; }

  // Fonts by id from <Font>; -1 (or an unknown id) means the default font.
  void AddFont(int id, int size, bool bold, bool isDefault);
  void ResolveFont(int id, int& size, bool& bold) const;
  // Pixel size of a text in a font: on one line (apart from its line breaks),
  // or wrapped at wrapWidth pixels as a Text control wraps it when that is above 0.
  static void MeasureText(const std::wstring& text, int size, bool bold, int& width, int& height, int wrapWidth = 0);
  // Styles and per-class defaults from the layout.
  void AddStyle(const std::wstring& name, const std::wstring& attributes);
  std::wstring GetStyle(const std::wstring& name) const;
  void AddDefaultAttributeList(const std::wstring& controlName, const std::wstring& attributes);
  std::wstring GetDefaultAttributeList(const std::wstring& controlName) const;
  // <Window> attributes (caption, roundcorner, bktrans, mininfo, ...).
  void SetWindowAttribute(const std::wstring& name, const std::wstring& value);
  std::wstring GetWindowAttribute(const std::wstring& name) const;
  // <Window bktrans="true">: Paint starts from transparent pixels, not white.
  bool HasTransparentBackground() const;
  // The caption band: a press there drags the window.
  RECT GetCaptionRect() const;

  // Notifications.
  void AddNotifier(INotifyUI* notifier);
  void RemoveNotifier(INotifyUI* notifier);
  void SendNotify(CControlUI* control, const std::wstring& type, WPARAM wParam = 0, LPARAM lParam = 0);
  void AddMessageFilter(IMessageFilterUI* filter);
  void RemoveMessageFilter(IMessageFilterUI* filter);
  // Mouse, keys and focus for the controls; true when handled.
  bool MessageHandler(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
  CControlUI* GetFocus() const { return m_focus; }
  void SetFocus(CControlUI* control);
  // Options of a group: selecting one clears the others.
  std::vector<CControlUI*> GetOptionGroup(const std::wstring& group) const;
  // A removed control stays alive until this manager goes.
  void KeepRemoved(std::unique_ptr<CControlUI> control);
  // Drops hot, pushed and focus pointers to a control about to go.
  void ForgetControl(CControlUI* control);
  // The tooltip pop-up shown now for a control of this window (null when none).
  HWND GetToolTipWindow() const;

 private:
  struct Font {
    int size = 14;
    bool bold = false;
  };
  HWND m_hwnd = nullptr;
  std::unique_ptr<CControlUI> m_root;
  std::vector<std::unique_ptr<CControlUI>> m_removed;
  std::map<int, Font> m_fonts;
  int m_defaultFont = -1;
  std::map<std::wstring, std::wstring> m_styles;
  std::map<std::wstring, std::wstring> m_defaults;
  std::map<std::wstring, std::wstring> m_windowAttributes;
  std::vector<INotifyUI*> m_notifiers;
  std::vector<IMessageFilterUI*> m_filters;
  CControlUI* m_hot = nullptr;
  CControlUI* m_capture = nullptr;
  CControlUI* m_focus = nullptr;
  int m_initWidth = 0;
  int m_initHeight = 0;
  PaintStats m_lastStats;
  struct ControlTimer {
    CControlUI* control = nullptr;
    UINT id = 0;
  };
  std::map<uintptr_t, ControlTimer> m_controlTimers;  // by window timer id
  uintptr_t m_nextTimerId = 0;
  // The control that took the button down: it gets the moves and the release.
  CControlUI* m_eventCapture = nullptr;
  // Hands a mouse event to the control under the point (or the capture) that wants it.
  void SendMouseEvent(int type, POINT point, WPARAM wParam);
  // Tooltips (tooltip.cpp): the control the pointer rests on and where; a
  // click or key quiets it until the pointer moves to another control.
  HWND m_tipWnd = nullptr;
  CControlUI* m_tipControl = nullptr;
  bool m_tipQuiet = false;
  POINT m_tipPoint;
  void ToolTipMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void ShowToolTip();
  void HideToolTip();
};

}  // namespace DuiLib
