// The combo box and its drop box (see combo.h).
#include "uikit/combo.h"

#include <algorithm>
#include <mutex>

#include "uikit/paintmanager.h"
#include "uikit/window.h"

namespace DuiLib {

namespace {

// Shows a combo whose rows are its own children but appear in a separate pop-up window. Activate
// measures the rows and opens the box, which draws them and turns the pointer and keys into picks;
// a pick goes through PickItem and SelectItem to the window's notifiers. While the box is open,
// the combo filters its owner's messages to know when to close it. Combo and box point at each
// other, and whichever goes first must clear the other's pointer: DropClosed does it for the box,
// Detach for the combo.
constexpr int kDefaultRowHeight = 24;
constexpr int kDefaultDropHeight = 150;

void FillRect(cairo_t* cr, uint32_t color, double x, double y, double w, double h) {
  if ((color >> 24) == 0 || w <= 0 || h <= 0) return;
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        (color >> 24) / 255.0);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

// Painting, hit testing, scrolling and sizing the box all take the height from here, so that they
// agree on where a row lies.
int RowHeight(CControlUI* row) { return row->GetFixedHeight() > 0 ? row->GetFixedHeight() : kDefaultRowHeight; }

}  // namespace

// The drop box: draws the combo's rows itself (they stay the combo's) and
// answers the pointer and keys.
class CComboWnd : public CWindowWnd {
 public:
  explicit CComboWnd(CComboUI* combo) : m_combo(combo) {}
  const wchar_t* GetWindowClassName() const override { return L"ComboWnd"; }
  // Called when the combo dies first. From then on the box paints plain white, finds no rows and
  // picks nothing.
  void Detach() { m_combo = nullptr; }

  void Paint(cairo_t* cr, int width, int height) override {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (m_combo == nullptr) return;
    FillRect(cr, m_combo->m_dropBkColor, 0, 0, width, height);
    PaintStats stats;
    cairo_save(cr);
    // Clips one pixel inside each edge, so that rows do not paint over the border.
    cairo_rectangle(cr, 1, 1, width - 2, height - 2);
    cairo_clip(cr);
    // RowAt starts from the same offset. With a scroll of 30 and rows of 24, row 0 spans -29 to -5
    // and is not drawn, and row 1 spans -5 to 19 and is drawn in part.
    int y = 1 - m_scroll;
    for (int i = 0; i < m_combo->GetCount(); ++i) {
      auto* row = dynamic_cast<CListLabelElementUI*>(m_combo->GetItemAt(i));
      if (row == nullptr || !row->IsVisible()) continue;
      const int h = RowHeight(row);
      if (y + h > 0 && y < height) row->PaintAt(cr, stats, RECT{1, y, width - 1, y + h}, i == m_hot);
      y += h;
    }
    cairo_restore(cr);
    const uint32_t border = m_combo->m_dropBorderColor;
    if ((border >> 24) != 0) {
      cairo_set_source_rgba(cr, ((border >> 16) & 0xFF) / 255.0, ((border >> 8) & 0xFF) / 255.0,
                            (border & 0xFF) / 255.0, (border >> 24) / 255.0);
      cairo_set_line_width(cr, 1);
      // The half-pixel offset centres the one-pixel line on the pixels, which keeps it sharp.
      cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
      cairo_stroke(cr);
    }
    m_combo->m_dropUnknownGlyphs = stats.unknownGlyphs;
  }

  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    switch (msg) {
      case WM_MOUSEMOVE:
        SetHot(RowAt(GET_Y_LPARAM(lParam)));
        return 0;
      case WM_MOUSELEAVE:
        SetHot(-1);
        return 0;
      case WM_LBUTTONDOWN:
        // The press does nothing; the row is picked on release.
        return 0;
      case WM_LBUTTONUP:
        Pick(RowAt(GET_Y_LPARAM(lParam)));
        return 0;
      case WM_MOUSEWHEEL:
        // Turning the wheel away by two notches gives -2 * 24 = -48, which moves the view towards
        // the first row.
        ScrollBy(-GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * kDefaultRowHeight);
        return 0;
      case WM_KEYDOWN:
        if (wParam == VK_ESCAPE) Close();
        // With no hot row m_hot is -1, and Pick then closes the box without choosing.
        if (wParam == VK_RETURN) Pick(m_hot);
        return 0;
      case WM_KILLFOCUS:
        Close();
        return 0;
      default:
        return CWindowWnd::HandleMessage(msg, wParam, lParam);
    }
  }

  void OnFinalMessage(HWND /*hwnd*/) override {
    // The combo must drop its pointer before the box deletes itself. After a Detach there is no
    // combo to tell.
    if (m_combo != nullptr) m_combo->DropClosed();
    delete this;
  }

 private:
  // Row index under a y of the box, -1 for none.
  int RowAt(int yPoint) const {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    if (m_combo == nullptr) return -1;
    int y = 1 - m_scroll;
    for (int i = 0; i < m_combo->GetCount(); ++i) {
      CControlUI* row = m_combo->GetItemAt(i);
      if (!row->IsVisible()) continue;
      const int h = RowHeight(row);
      // The lower edge belongs to the next row. A disabled row counts as none, so it never turns
      // hot, and a click on it just closes the box.
      if (yPoint >= y && yPoint < y + h) return row->IsEnabled() ? i : -1;
      y += h;
    }
    return -1;
  }
  void SetHot(int row) {
    if (row == m_hot) return;
    m_hot = row;
    InvalidateWindow(m_hWnd);
  }
  void ScrollBy(int dy) {
    RECT rect;
    if (m_combo == nullptr || !GetWindowRect(m_hWnd, rect)) return;
    // Starts at 2 for the top and bottom border lines.
    int total = 2;
    for (int i = 0; i < m_combo->GetCount(); ++i) {
      if (m_combo->GetItemAt(i)->IsVisible()) total += RowHeight(m_combo->GetItemAt(i));
    }
    // Ten rows of 24 make a total of 242; in a box 150 high the scroll stops at 92. Content
    // shorter than the box keeps it at 0.
    m_scroll = std::clamp(m_scroll + dy, 0, std::max(0, total - (rect.bottom - rect.top)));
    InvalidateWindow(m_hWnd);
  }
  void Pick(int row) {
    // The pick may close the combo's window from a handler: keep our own handle.
    const HWND self = m_hWnd;
    if (row >= 0 && m_combo != nullptr) m_combo->PickItem(row);
    // A handler run by PickItem may have destroyed this window and, through OnFinalMessage, this
    // object. Only the local handle may be used until IsWindow has confirmed that the window still
    // exists.
    if (IsWindow(self)) Close();
  }

  CComboUI* m_combo;
  int m_hot = -1;
  int m_scroll = 0;
};

CComboUI::CComboUI() { m_dropSize.cy = kDefaultDropHeight; }

CComboUI::~CComboUI() {
  if (m_drop != nullptr) {
    CComboWnd* drop = m_drop;
    m_drop = nullptr;
    // Must come before DestroyWindow: OnFinalMessage then finds no combo and does not call
    // DropClosed on one that is being destroyed. The box deletes itself.
    drop->Detach();
    DestroyWindow(drop->GetHWND());
  }
}

void CComboUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    if (SetItemColorAttribute(name, value, m_colors)) return;
    if (name == L"dropboxsize") {
      // The size is read as a rectangle, with its left as the width and its top as the height.
      // Negative values become 0, which Activate takes as not set.
      const RECT size = ParseRect(value);
      m_dropSize.cx = std::max(0, size.left);
      m_dropSize.cy = std::max(0, size.top);
      return;
    }
    if (name == L"dropboxbkcolor") {
      m_dropBkColor = ParseColor(value);
      return;
    }
    if (name == L"dropboxbordercolor") {
      m_dropBorderColor = ParseColor(value);
      return;
    }
    if (name == L"itemtextpadding") {
      m_itemTextPadding = value;
      return;
    }
    if (name == L"arrowcolor") {
      m_arrowColor = ParseColor(value);
      return;
    }
    // Points at the field to change, or is null when the name is not one of the combo's pictures
    // and belongs to the container.
    std::wstring* image = name == L"normalimage"     ? &m_normalImage
                          : name == L"hotimage"      ? &m_hotImage
                          : name == L"pushedimage"   ? &m_pushedImage
                          : name == L"disabledimage" ? &m_disabledImage
                                                     : nullptr;
    if (image != nullptr) {
      *image = value;
      return;
    }
  }
  CContainerUI::SetAttribute(name, value);
}

void CComboUI::SetPos(const RECT& rect) {
  // The rows live in the drop box, not inside the combo.
  CControlUI::SetPos(rect);
}

// Hides the rows from the owner window's hit testing: the combo answers for its whole rectangle.
CControlUI* CComboUI::FindControlAt(POINT point) { return m_visible && PtInRect(m_rect, point) ? this : nullptr; }

std::wstring CComboUI::GetShownText() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  // m_curSel is -1 when nothing is selected, so this relies on GetItemAt returning null for an
  // index without a row.
  CControlUI* row = GetItemAt(m_curSel);
  return row != nullptr ? row->GetShownText() : std::wstring();
}

void CComboUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  PaintBackground(cr);
  // An open box counts as pushed. A disabled combo uses its disabled picture even if that is
  // empty, and then gets the drawn border and chevron.
  const std::wstring& image = !m_enabled                                                  ? m_disabledImage
                              : (m_pushed || m_drop != nullptr) && !m_pushedImage.empty() ? m_pushedImage
                              : m_hot && !m_hotImage.empty()                              ? m_hotImage
                                                                                          : m_normalImage;
  const bool pictured = PaintImage(cr, image, m_rect);
  if (!pictured) PaintBorder(cr);
  PaintText(cr, stats, false);
  if (!pictured) {
    // A small chevron at the right end.
    const double cx = m_rect.right - 14, cy = (m_rect.top + m_rect.bottom) / 2.0;
    cairo_set_source_rgba(cr, ((m_arrowColor >> 16) & 0xFF) / 255.0, ((m_arrowColor >> 8) & 0xFF) / 255.0,
                          (m_arrowColor & 0xFF) / 255.0, (m_arrowColor >> 24) / 255.0);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, cx - 4, cy - 2);
    cairo_line_to(cr, cx, cy + 2);
    cairo_line_to(cr, cx + 4, cy - 2);
    cairo_stroke(cr);
  }
}

// Gives each row its current index, which shifts when rows are added or removed; SelectItem and
// Activate call it before they use the rows.
void CComboUI::Reindex() {
  for (int i = 0; i < GetCount(); ++i) {
    auto* row = dynamic_cast<CListLabelElementUI*>(GetItemAt(i));
    if (row == nullptr) continue;
    // Applied only when the combo first takes the row over, so a padding set on the row later is
    // kept.
    if (row->GetOwner() != this && !m_itemTextPadding.empty()) row->SetAttribute(L"textpadding", m_itemTextPadding);
    row->SetOwner(this, i);
  }
}

void CComboUI::RemoveAll() {
  // The box goes first, since it draws the very rows that are removed below. They are taken from
  // the end, so the remaining indexes do not shift.
  CloseDropBox();
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  while (GetCount() > 0) Remove(GetItemAt(GetCount() - 1));
  m_curSel = -1;
}

int CComboUI::GetCurSel() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_curSel;
}

bool CComboUI::SelectItem(int index, bool /*takeFocus*/, bool triggerEvent) {
  int old = -1;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    Reindex();
    if (index < 0 || index >= GetCount()) return false;
    // Selecting the current row again succeeds without a notification; PickItem handles that case
    // for clicks.
    if (index == m_curSel) return true;
    old = m_curSel;
    if (auto* before = dynamic_cast<CListLabelElementUI*>(GetItemAt(old))) before->Select(false);
    if (auto* now = dynamic_cast<CListLabelElementUI*>(GetItemAt(index))) now->Select(true);
    m_curSel = index;
  }
  // Past the locked block, so the redraw and the handlers run without the lock taken above.
  Invalidate();
  if (m_drop != nullptr) InvalidateWindow(GetDropWindow());
  if (triggerEvent && m_manager != nullptr)
    m_manager->SendNotify(this, L"itemselect", static_cast<WPARAM>(index), static_cast<LPARAM>(old));
  return true;
}

void CComboUI::PickItem(int index) {
  int current = -1;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    current = m_curSel;
  }
  // With row 0 shown, a click on row 2 sends "itemselect" with 2 and 0; a second click on row 2
  // sends 2 and 2.
  if (index != current) {
    SelectItem(index, true);
    return;
  }
  // The row already shown, clicked: still the user's choice, which the owner
  // may need to tell from the preselection.
  if (m_manager != nullptr) m_manager->SendNotify(this, L"itemselect", static_cast<WPARAM>(index), index);
}

// Entries 0 to 2 of m_colors are the normal, hot and selected fills, and 3 to 5 the text colours
// in the same order. Hot wins over selected, and a colour with alpha 0 is passed over.
uint32_t CComboUI::ItemBkColor(bool selected, bool hot) const {
  if (hot && (m_colors[1] >> 24) != 0) return m_colors[1];
  if (selected && (m_colors[2] >> 24) != 0) return m_colors[2];
  return m_colors[0];
}

uint32_t CComboUI::ItemTextColor(bool selected, bool hot) const {
  if (hot && (m_colors[4] >> 24) != 0) return m_colors[4];
  if (selected && (m_colors[5] >> 24) != 0) return m_colors[5];
  return m_colors[3];
}

void CComboUI::SetDropBoxSize(SIZE size) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  m_dropSize.cx = std::max(0, size.cx);
  m_dropSize.cy = std::max(0, size.cy);
}

SIZE CComboUI::GetDropBoxSize() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_dropSize;
}

HWND CComboUI::GetDropWindow() const { return m_drop != nullptr ? m_drop->GetHWND() : nullptr; }

bool CComboUI::Activate() {
  if (!CControlUI::Activate() || m_manager == nullptr || m_drop != nullptr) return false;
  const HWND owner = m_manager->GetPaintWindow();
  RECT window;
  if (owner == nullptr || !GetWindowRect(owner, window)) return false;
  // A height in pixels, not a count. It starts at 2 for the border, so a value still at 2 means
  // that no row is visible and nothing opens.
  int rows = 2;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    Reindex();
    for (int i = 0; i < GetCount(); ++i) {
      if (GetItemAt(i)->IsVisible()) rows += RowHeight(GetItemAt(i));
    }
    if (rows == 2) return false;
  }
  const SIZE size = GetDropBoxSize();
  const int width = size.cx > 0 ? size.cx : m_rect.right - m_rect.left;
  // The set height is an upper limit: three rows of 24 open a box of 74 under a limit of 150,
  // while ten rows get 150 and scroll.
  const int height = size.cy > 0 ? std::min(size.cy, rows) : rows;
  m_manager->SendNotify(this, L"dropdown");
  auto* drop = new CComboWnd(this);
  m_drop = drop;
  // m_rect is relative to the owner, so the window's origin is added: an owner at x = 100 and a
  // combo at 20 put the box at 120, just below the combo.
  if (drop->Create(owner, L"ComboWnd", WS_VISIBLE, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, window.left + m_rect.left,
                   window.top + m_rect.bottom, width, height) == nullptr) {
    // Nothing else needs undoing, because the message filter is added only after the window
    // exists.
    m_drop = nullptr;
    delete drop;
    return false;
  }
  m_manager->AddMessageFilter(this);
  Invalidate();
  return true;
}

void CComboUI::CloseDropBox() {
  // m_drop is not cleared here; DropClosed does that once the window is really gone.
  if (m_drop != nullptr) m_drop->Close();
}

void CComboUI::DropClosed() {
  // The box deletes itself right after this call, so the pointer must not be used again.
  m_drop = nullptr;
  if (m_manager != nullptr) m_manager->RemoveMessageFilter(this);
  Invalidate();
}

LRESULT CComboUI::MessageHandler(UINT msg, WPARAM /*wParam*/, LPARAM lParam, bool& handled) {
  // Messages go on to the window after closing the box, except for a left press on the combo.
  handled = false;
  if (m_drop == nullptr) return 0;
  if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MOUSEWHEEL || msg == WM_MOUSEHWHEEL ||
      msg == WM_KILLFOCUS || msg == WM_CLOSE) {
    CloseDropBox();
    // A press on the combo itself only closes the box (it would open it again).
    if (msg == WM_LBUTTONDOWN) handled = PtInRect(m_rect, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  }
  return 0;
}

}  // namespace DuiLib
