#include "uikit/tablayout.h"

#include <cwchar>
#include <mutex>

#include "uikit/window.h"

namespace DuiLib {

void CTabLayoutUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"selectedid") {
    m_current = static_cast<int>(wcstol(value.c_str(), nullptr, 10));
    return;
  }
  CContainerUI::SetAttribute(name, value);
}

bool CTabLayoutUI::SelectItem(int index) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    if (index < 0 || index >= GetCount()) return false;
    m_current = index;
  }
  Invalidate();
  return true;
}

void CTabLayoutUI::SetPos(const RECT& rect) {
  m_rect = rect;
  RECT inner{rect.left + m_inset.left, rect.top + m_inset.top, rect.right - m_inset.right, rect.bottom - m_inset.bottom};
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* item = GetItemAt(i);
    const RECT& pad = item->GetPadding();
    item->SetPos({inner.left + pad.left, inner.top + pad.top, inner.right - pad.right, inner.bottom - pad.bottom});
  }
}

void CTabLayoutUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  PaintBackground(cr);
  if (CControlUI* page = GetItemAt(m_current)) {
    if (page->IsVisible()) page->DoPaint(cr, stats);
  }
}

CControlUI* CTabLayoutUI::FindControlAt(POINT point) {
  if (!m_visible || !PtInRect(m_rect, point)) return nullptr;
  CControlUI* page = GetItemAt(m_current);
  return page != nullptr ? page->FindControlAt(point) : nullptr;
}

}  // namespace DuiLib
