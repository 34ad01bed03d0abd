// The tab layout: pages on top of each other, one shown (see tablayout.h).
#include "uikit/tablayout.h"

#include <cwchar>
#include <mutex>

#include "uikit/window.h"

namespace DuiLib {

// Stacks pages in one rectangle and lets a single index choose which is painted and hit-tested.
// SetPos places every page, hidden ones too, so SelectItem only has to change the index and ask
// for a repaint.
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
    // The count is checked under the same lock as the write; a refused index leaves the current
    // page as it was.
    if (index < 0 || index >= GetCount()) return false;
    m_current = index;
  }
  Invalidate();
  return true;
}

void CTabLayoutUI::SetPos(const RECT& rect) {
  CControlUI::SetPos(rect);
  // 64-bit sums keep extreme edges from overflowing. With left 10, inset 5 and padding 3, a page
  // starts at 18.
  const int64_t left = int64_t{m_rect.left} + m_inset.left, top = int64_t{m_rect.top} + m_inset.top;
  const int64_t right = int64_t{m_rect.right} - m_inset.right, bottom = int64_t{m_rect.bottom} - m_inset.bottom;
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* item = GetItemAt(i);
    const RECT& pad = item->GetPadding();
    item->SetPos(ClampRect(left + pad.left, top + pad.top, right - pad.right, bottom - pad.bottom));
  }
}

void CTabLayoutUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  PaintBackground(cr);
  if (CControlUI* page = GetItemAt(m_current)) {
    if (page->IsVisible()) page->DoPaint(cr, stats);
  }
}

CControlUI* CTabLayoutUI::PageAt(POINT point) const {
  CControlUI* page = GetItemAt(m_current);
  return page != nullptr && page->IsVisible() && PtInRect(page->GetPos(), point) ? page : nullptr;
}

CControlUI* CTabLayoutUI::FindControlAt(POINT point) {
  if (!m_visible || !PtInRect(m_rect, point)) return nullptr;
  CControlUI* page = GetItemAt(m_current);
  // A point inside the tab but on no control of the page gives whatever the page answers, not the
  // tab itself.
  return page != nullptr ? page->FindControlAt(point) : nullptr;
}

}  // namespace DuiLib
