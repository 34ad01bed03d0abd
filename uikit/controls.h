// Controls the launcher's core layouts use: layouts, labels and texts.
// Setters take the kit lock and mark the window for repaint, so worker
// threads may call them; drawing happens on the UI thread.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "uikit/uidefs.h"

namespace DuiLib {

class CPaintManagerUI;

// What a paint pass gathers (tests read the glyph count).
struct PaintStats {
  int unknownGlyphs = 0;
};

class CControlUI {
 public:
  CControlUI() = default;
  virtual ~CControlUI() = default;
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  virtual const wchar_t* GetClass() const { return L"ControlUI"; }
  // Unknown attributes are ignored.
  virtual void SetAttribute(const std::wstring& name, const std::wstring& value);
  virtual void SetPos(const RECT& rect);
  virtual void DoPaint(cairo_t* cr, PaintStats& stats);
  virtual CControlUI* FindControl(const std::wstring& name);

  void SetManager(CPaintManagerUI* manager);
  CPaintManagerUI* GetManager() const { return m_manager; }
  std::wstring GetName() const;
  void SetName(const std::wstring& name);
  // The text id as set; shown through the language table.
  std::wstring GetText() const;
  void SetText(const std::wstring& text);
  // What is drawn: the language table's text for the id.
  std::wstring GetShownText() const;
  void SetBkImage(const std::wstring& path);
  void SetVisible(bool visible);
  bool IsVisible() const { return m_visible; }
  const RECT& GetPos() const { return m_rect; }
  int GetFixedWidth() const { return m_fixedWidth; }
  int GetFixedHeight() const { return m_fixedHeight; }
  const RECT& GetPadding() const { return m_padding; }

 protected:
  void Invalidate();
  void PaintBackground(cairo_t* cr);
  void PaintText(cairo_t* cr, PaintStats& stats, bool wrap);

  CPaintManagerUI* m_manager = nullptr;
  std::wstring m_name;
  std::wstring m_text;
  std::wstring m_bkImage;
  uint32_t m_bkColor = 0;  // ARGB; alpha 0 = none
  uint32_t m_textColor = 0xFF000000;
  int m_fontSize = 14;
  bool m_bold = false;
  int m_align = 0;  // 0 left, 1 centre, 2 right
  bool m_visible = true;
  int m_fixedWidth = 0;
  int m_fixedHeight = 0;
  RECT m_padding;
  RECT m_rect;
};

class CContainerUI : public CControlUI {
 public:
  const wchar_t* GetClass() const override { return L"ContainerUI"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoPaint(cairo_t* cr, PaintStats& stats) override;
  CControlUI* FindControl(const std::wstring& name) override;
  // Takes ownership.
  bool Add(std::unique_ptr<CControlUI> control);
  int GetCount() const { return static_cast<int>(m_items.size()); }
  CControlUI* GetItemAt(int index) const;

 protected:
  std::vector<std::unique_ptr<CControlUI>> m_items;
  RECT m_inset;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  const wchar_t* GetClass() const override { return L"VerticalLayoutUI"; }
  void SetPos(const RECT& rect) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  const wchar_t* GetClass() const override { return L"HorizontalLayoutUI"; }
  void SetPos(const RECT& rect) override;
};

class CLabelUI : public CControlUI {
 public:
  const wchar_t* GetClass() const override { return L"LabelUI"; }
  void DoPaint(cairo_t* cr, PaintStats& stats) override;
};

// A label whose text wraps over several lines.
class CTextUI : public CLabelUI {
 public:
  const wchar_t* GetClass() const override { return L"TextUI"; }
  void DoPaint(cairo_t* cr, PaintStats& stats) override;
};

// "#AARRGGBB", "#RRGGBB" or "0x..." to ARGB; 0 when unreadable.
uint32_t ParseColor(const std::wstring& text);
// "a,b,c,d" into a RECT; missing parts 0.
RECT ParseRect(const std::wstring& text);

}  // namespace DuiLib
