#include "uikit/edit.h"

#include <cwchar>
#include <mutex>

#include "uikit/paintmanager.h"
#include "uikit/window.h"

namespace DuiLib {

void CEditUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"readonly")
    m_readOnly = value == L"true";
  else if (name == L"maxchar")
    m_maxChar = static_cast<int>(wcstol(value.c_str(), nullptr, 10));
  else
    CLabelUI::SetAttribute(name, value);
}

bool CEditUI::OnChar(wchar_t c) {
  if (m_readOnly || !m_enabled || c < 0x20) return false;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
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
      if (m_text.empty()) return true;
      m_text.pop_back();
    }
    Invalidate();
    if (m_manager != nullptr) m_manager->SendNotify(this, L"textchanged");
    return true;
  }
  if (vk == VK_RETURN) {
    if (m_manager != nullptr) m_manager->SendNotify(this, L"return");
    return true;
  }
  return false;
}

void CEditUI::SetFocused(bool focused) {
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
    const double x = m_rect.left + m_textPadding.left + width + 1;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, x + 0.5, m_rect.top + 4);
    cairo_line_to(cr, x + 0.5, m_rect.bottom - 4);
    cairo_stroke(cr);
  }
}

}  // namespace DuiLib
