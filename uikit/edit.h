// One-line edit: its text is shown as typed (never looked up), read-only on
// request; typing reaches it while it has the focus.
#pragma once

#include "uikit/controls.h"

namespace DuiLib {

class CEditUI : public CLabelUI {
 public:
  const wchar_t* GetClass() const override { return L"EditUI"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoPaint(cairo_t* cr, PaintStats& stats) override;
  std::wstring GetShownText() const override { return GetText(); }
  bool IsMouseTarget() const override { return true; }
  bool WantsFocus() const override { return !m_readOnly; }
  bool OnChar(wchar_t c) override;
  bool OnKeyDown(WPARAM vk) override;
  // Losing the focus sends "killfocus" (after the state changed).
  void SetFocused(bool focused) override;
  void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
  bool IsReadOnly() const { return m_readOnly; }
  void SetMaxChar(int count) { m_maxChar = count; }

 private:
  bool m_readOnly = false;
  int m_maxChar = 255;
};

// The rich edit of the layouts: several lines (CR LF is one line break, long
// lines wrap), appended to at the end, with a vertical scroll bar
// ("vscrollbar") that follows the end while the view is at the end
// ("autovscroll", on unless set "false"). The wheel scrolls it, its thumb
// drags, and a press on the bar beside the thumb moves one view.
class CRichEditUI : public CEditUI {
 public:
  const wchar_t* GetClass() const override { return L"RichEditUI"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void DoPaint(cairo_t* cr, PaintStats& stats) override;
  bool OnScrollWheel(int delta, bool horizontal) override;
  bool OnChar(wchar_t c) override;
  bool WantsEventsAt(POINT point) const override;
  void DoEvent(TEventUI& event) override;
  // Adds the text at the end (there is no undo to record); any thread.
  void AppendText(const std::wstring& text);
  // Pixels scrolled from the top, and the most there is to scroll (known once painted).
  int GetScrollPos() const;
  int GetScrollRange() const;

 private:
  bool m_vscrollBar = false;
  bool m_autoVScroll = true;
  bool m_atEnd = true;  // the view follows the end
  int m_scrollY = 0;
  int m_scrollRange = 0;
  // The bar as last painted; the thumb's drag (where it began, and the position then).
  RECT m_barTrack{}, m_barThumb{};
  bool m_dragging = false;
  int m_dragFrom = 0, m_dragStartPos = 0;
};

}  // namespace DuiLib
