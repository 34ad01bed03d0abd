// The one-line edit and the rich edit (see edit.h).
#include "uikit/edit.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cwchar>
#include <mutex>

#include "platform/utf8.h"

#include "uikit/paintmanager.h"
#include "uikit/textlayout.h"
#include "uikit/window.h"

namespace DuiLib {

// Handles typing in the one-line edit and scrolling of wrapped text in the rich one. Input changes
// the text under the kit lock, then repaints and notifies once that lock is released. The rich
// edit's DoPaint measures the text and stores the scroll range and bar rectangles, and the wheel
// and mouse handlers work from those last painted figures. m_atEnd ties the two together: it
// remembers that the view is at the bottom, so the next paint can follow added text.
void CEditUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"readonly")
    m_readOnly = value == L"true";
  else if (name == L"maxchar")
    m_maxChar = static_cast<int>(wcstol(value.c_str(), nullptr, 10));
  else
    CLabelUI::SetAttribute(name, value);
}

// Characters are added at the end only. Codes below 0x20 are refused, which leaves Backspace and
// Return to OnKeyDown.
bool CEditUI::OnChar(wchar_t c) {
  if (m_readOnly || !m_enabled || c < 0x20) return false;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    // A full edit still uses the key but sends no "textchanged": with maxchar 5, a sixth character
    // is swallowed.
    if (static_cast<int>(m_text.size()) >= m_maxChar) return true;
    m_text += c;
  }
  Invalidate();
  if (m_manager != nullptr) m_manager->SendNotify(this, L"textchanged");
  return true;
}

bool CEditUI::OnKeyDown(WPARAM vk) {
  if (m_readOnly || !m_enabled) return false;
  if (vk == VK_BACK) {
    {
      std::lock_guard<std::recursive_mutex> lock(KitLock());
      // Backspace in an empty edit counts as used, without a repaint or notification.
      if (m_text.empty()) return true;
      m_text.pop_back();
    }
    Invalidate();
    if (m_manager != nullptr) m_manager->SendNotify(this, L"textchanged");
    return true;
  }
  // Return is only reported; it never enters the text.
  if (vk == VK_RETURN) {
    if (m_manager != nullptr) m_manager->SendNotify(this, L"return");
    return true;
  }
  return false;
}

void CEditUI::SetFocused(bool focused) {
  // Worked out before the base call takes the new state. Only a change from focused to unfocused
  // counts, so repeated calls with false do not repeat "killfocus".
  const bool lost = m_focused && !focused;
  CLabelUI::SetFocused(focused);
  if (lost && m_manager != nullptr) m_manager->SendNotify(this, L"killfocus");
}

void CEditUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  CLabelUI::DoPaint(cr, stats);
  PaintBorder(cr);
  if (m_focused && !m_readOnly) {
    // A caret after the text.
    int width = 0, height = 0, size = 14;
    bool bold = false;
    ResolveFont(size, bold);
    CPaintManagerUI::MeasureText(GetText(), size, bold, width, height);
    // The caret follows the full measured text: left 10, padding 4 and width 30 give x 45. Drawing
    // at 45.5 centres the one-unit line on a pixel column, so it stays sharp.
    const double x = m_rect.left + m_textPadding.left + width + 1;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, x + 0.5, m_rect.top + 4);
    cairo_line_to(cr, x + 0.5, m_rect.bottom - 4);
    cairo_stroke(cr);
  }
}

// The defaults differ: the bar needs exactly "true", while following the end is switched off only
// by "false".
void CRichEditUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"vscrollbar")
    m_vscrollBar = value == L"true";
  else if (name == L"autovscroll")
    m_autoVScroll = value != L"false";
  else
    CEditUI::SetAttribute(name, value);
}

// Ignores read-only and maxchar and sends no "textchanged". Any scrolling to the new end happens
// in the next DoPaint.
void CRichEditUI::AppendText(const std::wstring& text) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    m_text += text;
  }
  Invalidate();
}

bool CRichEditUI::OnChar(wchar_t c) {
  if (IsReadOnly() || !IsEnabled()) return false;
  return CEditUI::OnChar(c);
}

int CRichEditUI::GetScrollPos() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_scrollY;
}

int CRichEditUI::GetScrollRange() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_scrollRange;
}

bool CRichEditUI::OnScrollWheel(int delta, bool horizontal) {
  if (horizontal || !m_vscrollBar) return false;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    if (m_scrollRange <= 0) return false;
    const int step = 3 * 18;  // about three lines a notch
    // A positive delta scrolls up: 240 is two notches, so position 200 becomes 92. The turn counts
    // as used even at either end.
    m_scrollY = std::clamp(m_scrollY - delta / 120 * step, 0, m_scrollRange);
    m_atEnd = m_scrollY == m_scrollRange;
  }
  Invalidate();
  return true;
}

// The range is tested as well because DoPaint leaves the old track rectangle in place when the bar
// no longer shows.
bool CRichEditUI::WantsEventsAt(POINT point) const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return (m_vscrollBar && m_scrollRange > 0 && PtInRect(m_barTrack, point)) || CEditUI::WantsEventsAt(point);
}

void CRichEditUI::DoEvent(TEventUI& event) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    // Handled before the range check, so a drag ends even if the text has shrunk and the bar has
    // gone meanwhile.
    if (event.Type == UIEVENT_BUTTONUP) {
      m_dragging = false;
      return;
    }
    if (!m_vscrollBar || m_scrollRange <= 0) return;
    const int y = event.ptMouse.y;
    if (event.Type == UIEVENT_BUTTONDOWN) {
      if (!PtInRect(m_barTrack, event.ptMouse)) return;
      if (PtInRect(m_barThumb, event.ptMouse)) {
        m_dragging = true;
        m_dragFrom = y;
        m_dragStartPos = m_scrollY;
        return;
      }
      // The track is as tall as the text box, so a press beside the thumb moves one view.
      const int page = m_barTrack.bottom - m_barTrack.top;
      m_scrollY = std::clamp(m_scrollY + (y < m_barThumb.top ? -page : page), 0, m_scrollRange);
    } else if (event.Type == UIEVENT_MOUSEMOVE && m_dragging) {
      // The thumb's travel maps onto the whole range.
      const int64_t travel = int64_t{m_barTrack.bottom - m_barTrack.top} - (m_barThumb.bottom - m_barThumb.top);
      const int64_t moved = int64_t{y} - m_dragFrom;
      // Track 200, thumb 50 and range 600 leave 150 of travel, so dragging 30 pixels scrolls 120.
      // Counting from the press keeps rounding from adding up, and a thumb that fills the track
      // leaves no travel to divide by.
      const int64_t target = travel > 0 ? m_dragStartPos + moved * m_scrollRange / travel : m_dragStartPos;
      m_scrollY = static_cast<int>(std::clamp<int64_t>(target, 0, m_scrollRange));
    } else {
      return;
    }
    m_atEnd = m_scrollY == m_scrollRange;
  }
  Invalidate();
}

// The lock is held throughout, so the text, range and bar rectangles belong together.
void CRichEditUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  PaintBackground(cr);
  PaintBorder(cr);
  // Space for the bar is kept even while the text fits; otherwise its appearance would rewrap the
  // text and change the height just measured.
  const int barWidth = m_vscrollBar ? 8 : 0;
  const RECT box =
      ClampRect(int64_t{m_rect.left} + m_textPadding.left, int64_t{m_rect.top} + m_textPadding.top,
                int64_t{m_rect.right} - m_textPadding.right - barWidth, int64_t{m_rect.bottom} - m_textPadding.bottom);
  const int width = box.right - box.left, height = box.bottom - box.top;
  if (width <= 0 || height <= 0) return;
  int fontSize = 14;
  bool bold = false;
  ResolveFont(fontSize, bold);
  TextLayout text(cr, m_text.c_str(), fontSize, bold);
  PangoLayout* layout = text.get();
  // Tabs line the report's values up a little past their labels.
  PangoTabArray* tabs = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, fontSize * 4);
  pango_layout_set_tabs(layout, tabs);
  // Pango keeps its own copy of the tabs, so the array is freed here.
  pango_tab_array_free(tabs);
  pango_layout_set_width(layout, width * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
  stats.unknownGlyphs += pango_layout_get_unknown_glyphs_count(layout);

  m_scrollRange = m_vscrollBar ? std::max(0, textHeight - height) : 0;
  // The new range must be known first. In a view of 200, text growing from 800 to 860 moves the
  // range from 600 to 660; a view at the end follows to 660, another stays put. The clamp then
  // covers text that got shorter.
  if (m_autoVScroll && m_atEnd) m_scrollY = m_scrollRange;
  m_scrollY = std::clamp(m_scrollY, 0, m_scrollRange);

  cairo_save(cr);
  cairo_rectangle(cr, box.left, box.top, width, height);
  cairo_clip(cr);
  // Alpha 0 means no disabled colour was set, so the normal one is used.
  const uint32_t color = (!m_enabled && (m_disabledTextColor >> 24) != 0) ? m_disabledTextColor : CurrentTextColor();
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        (color >> 24) / 255.0);
  cairo_move_to(cr, box.left, box.top - m_scrollY);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);

  if (m_vscrollBar && m_scrollRange > 0) {
    const int track = height;
    // The thumb shows the visible share but stays at least 20 pixels: track 200 with text 10000
    // would give 4. A positive range means textHeight exceeds height, so it is not zero.
    const int thumb = std::min(track, std::max(20, static_cast<int>(int64_t{track} * height / textHeight)));
    const int top = box.top + static_cast<int>(int64_t{track - thumb} * m_scrollY / m_scrollRange);
    // The full eight-pixel strip reacts to the mouse, though the thumb is drawn only five wide.
    m_barTrack = RECT{box.right, box.top, box.right + barWidth, box.bottom};
    m_barThumb = RECT{box.right, top, box.right + barWidth, top + thumb};
    cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
    cairo_rectangle(cr, box.right + 2, top, barWidth - 3, thumb);
    cairo_fill(cr);
  }
}

}  // namespace DuiLib
