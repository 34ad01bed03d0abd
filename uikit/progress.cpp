// The progress bar (see progress.h).
#include "uikit/progress.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <mutex>

#include "uikit/window.h"

namespace DuiLib {

// Keeps a value inside a min and max range and draws it as the filled left part of a label. Layout
// attributes and program calls end in the same setters, which hold the kit lock while they bring
// the three numbers back to min <= value <= max. DoPaint turns them into a pixel width and paints
// background, filled part, border and text in that order.
void CProgressUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // wcstol gives a 64-bit long here, so it is clamped before narrowing: "5000000000" becomes
  // 2147483647 rather than a wrapped number.
  const int number = static_cast<int>(std::clamp<long>(wcstol(value.c_str(), nullptr, 10), INT_MIN, INT_MAX));
  if (name == L"min")
    SetMinValue(number);
  else if (name == L"max")
    SetMaxValue(number);
  else if (name == L"value")
    SetValue(number);
  else if (name == L"foreimage") {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    m_foreImage = value;
  } else if (name == L"forecolor") {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    m_foreColor = ParseColor(value);
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

void CProgressUI::SetValue(int value) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    // Clamped to the range of this moment: with the default 0 to 100, a value of 500 set before
    // max is raised to 1000 stays at 100.
    m_value = std::max(m_min, std::min(m_max, value));
  }
  Invalidate();
}

int CProgressUI::GetValue() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_value;
}

void CProgressUI::SetMinValue(int value) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  m_min = value;
  // A min above max pulls max and value up with it: 0 to 100 at 30 becomes 120 to 120 at 120 after
  // SetMinValue(120).
  m_max = std::max(m_max, m_min);
  m_value = std::max(m_value, m_min);
}

void CProgressUI::SetMaxValue(int value) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  m_max = std::max(value, m_min);
  m_value = std::min(m_value, m_max);
}

void CProgressUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  PaintBackground(cr);
  // A range from the layout may span more than an int.
  const int64_t range = int64_t{m_max} - m_min;
  if (range > 0 && m_value > m_min) {
    const int64_t width = int64_t{m_rect.right} - m_rect.left;
    // Multiplies before dividing so the fraction survives: 200 pixels at 25 of 0 to 100 gives 200
    // * 25 / 100 = 50.
    const int filled = static_cast<int>(width * (int64_t{m_value} - m_min) / range);
    RECT part{m_rect.left, m_rect.top, m_rect.left + filled, m_rect.bottom};
    if (!m_foreImage.empty()) {
      // The picture is stretched over the whole bar and shown up to the value.
      cairo_save(cr);
      cairo_rectangle(cr, part.left, part.top, part.right - part.left, part.bottom - part.top);
      cairo_clip(cr);
      PaintImage(cr, m_foreImage, m_rect);
      cairo_restore(cr);
    } else if ((m_foreColor >> 24) != 0) {
      const RECT saved = m_rect;
      // PaintFill is handed no rectangle, so the control's own is narrowed for the call and put
      // back before border and text are painted.
      m_rect = part;
      PaintFill(cr, m_foreColor);
      m_rect = saved;
    }
  }
  PaintBorder(cr);
  PaintText(cr, stats, false);
}

}  // namespace DuiLib
