// Lists and their elements (see list.h).
#include "uikit/list.h"

#include <mutex>

#include "uikit/paintmanager.h"
#include "uikit/window.h"

namespace DuiLib {

// Keeps the selection and row colours of a list, and draws label rows for whichever owner holds
// them. Activating a row calls the owner's SelectItem; the list then flips the flags of the old
// and new rows, stores m_curSel and sends "itemselect". Rows ask their owner for state colours
// while painting. A name's place in kNames fixes its slot in colors, so callers must pack and
// unpack the six in that order.
bool SetItemColorAttribute(const std::wstring& name, const std::wstring& value, uint32_t colors[6]) {
  static const wchar_t* const kNames[6] = {L"itembkcolor",   L"itemhotbkcolor",   L"itemselectedbkcolor",
                                           L"itemtextcolor", L"itemhottextcolor", L"itemselectedtextcolor"};
  for (int i = 0; i < 6; ++i) {
    if (name == kNames[i]) {
      colors[i] = ParseColor(value);
      return true;
    }
  }
  return false;
}

void CListLabelElementUI::Select(bool selected) {
  {
    // CListUI::SelectItem calls this with the lock held, which works because the mutex is
    // recursive.
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    if (m_selected == selected) return;
    m_selected = selected;
  }
  Invalidate();
}

bool CListLabelElementUI::Activate() {
  if (!CControlUI::Activate() || m_owner == nullptr) return false;
  // Sent before the selection changes, and also for a row already selected, where a list sends no
  // "itemselect".
  if (m_manager != nullptr) m_manager->SendNotify(this, L"itemclick");
  m_owner->SelectItem(m_index, true);
  return true;
}

uint32_t CListLabelElementUI::CurrentTextColor() const {
  if (m_owner != nullptr) {
    const uint32_t color = m_owner->ItemTextColor(m_selected, m_hot);
    // Zero alpha means the owner sets no colour, so the row's own applies.
    if ((color >> 24) != 0) return color;
  }
  return m_textColor;
}

void CListLabelElementUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  // The owner's fill goes first, so the row's own background lies over it.
  if (m_owner != nullptr) PaintFill(cr, m_owner->ItemBkColor(m_selected, m_hot));
  PaintBackground(cr);
  PaintText(cr, stats, false);
}

void CListLabelElementUI::PaintAt(cairo_t* cr, PaintStats& stats, const RECT& rect, bool hot) {
  const bool wasHot = m_hot;
  m_rect = rect;
  // Set directly and put back afterwards, so the hot state lasts for this drawing alone; m_rect
  // keeps the new place.
  m_hot = hot;
  DoPaint(cr, stats);
  m_hot = wasHot;
}

CListUI::CListUI() { m_vscroll = true; }

void CListUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // Starts from the present colours, so the five that do not match are written back unchanged.
  uint32_t colors[6] = {m_itemBk, m_itemHotBk, m_itemSelectedBk, m_itemText, m_itemHotText, m_itemSelectedText};
  if (SetItemColorAttribute(name, value, colors)) {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    m_itemBk = colors[0];
    m_itemHotBk = colors[1];
    m_itemSelectedBk = colors[2];
    m_itemText = colors[3];
    m_itemHotText = colors[4];
    m_itemSelectedText = colors[5];
    return;
  }
  CVerticalLayoutUI::SetAttribute(name, value);
}

// Selected wins over hot, and a colour with zero alpha is passed over: a selected, hot row without
// a selected colour gets the hot one.
uint32_t CListUI::ItemBkColor(bool selected, bool hot) const {
  if (selected && (m_itemSelectedBk >> 24) != 0) return m_itemSelectedBk;
  if (hot && (m_itemHotBk >> 24) != 0) return m_itemHotBk;
  return m_itemBk;
}

uint32_t CListUI::ItemTextColor(bool selected, bool hot) const {
  if (selected && (m_itemSelectedText >> 24) != 0) return m_itemSelectedText;
  if (hot && (m_itemHotText >> 24) != 0) return m_itemHotText;
  return m_itemText;
}

// Other elements count too: label, container, label gives the labels 0 and 2.
void CListUI::Reindex() {
  for (int i = 0; i < GetCount(); ++i) {
    if (auto* label = dynamic_cast<CListLabelElementUI*>(GetItemAt(i))) label->SetOwner(this, i);
  }
}

void CListUI::SetPos(const RECT& rect) {
  // Elements added or removed since the last layout learn their places.
  Reindex();
  CVerticalLayoutUI::SetPos(rect);
}

bool CListUI::SelectItem(int index, bool /*takeFocus*/, bool triggerEvent) {
  int old = -1;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    Reindex();
    // Choosing the current index again succeeds without a notification; an index out of range
    // fails and keeps the selection.
    if (index < 0 || index >= GetCount() || index == m_curSel) return index == m_curSel;
    old = m_curSel;
    if (auto* before = dynamic_cast<CListLabelElementUI*>(GetItemAt(old))) before->Select(false);
    if (auto* now = dynamic_cast<CListLabelElementUI*>(GetItemAt(index))) now->Select(true);
    m_curSel = index;
  }
  // Sent outside the locked block, so this function does not hold the lock while handlers run.
  if (triggerEvent && m_manager != nullptr)
    m_manager->SendNotify(this, L"itemselect", static_cast<WPARAM>(index), static_cast<LPARAM>(old));
  return true;
}

}  // namespace DuiLib
