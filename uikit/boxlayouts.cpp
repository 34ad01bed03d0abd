// The box layouts: CVerticalLayoutUI and CHorizontalLayoutUI share their
// length among their children along one axis.
#include "uikit/controls.h"

#include <algorithm>
#include <cstdint>

namespace DuiLib {

namespace {

// Shares `available` among the items along one axis: fixed sizes first, the
// rest split evenly among the items without one. 64 bits: many items with
// large sizes add up past an int. Hidden and floating items take no room.
template <typename FixedOf>
std::vector<int64_t> ShareAxis(const std::vector<std::unique_ptr<CControlUI>>& items, int64_t available,
                               FixedOf fixedOf) {
  // Arranges visible, non-floating children one after another, down a column or along a row. Each
  // SetPos stores its own rectangle, takes off the insets and sums the children's paddings, then
  // has ShareAxis divide what is left of the length. The resulting content size goes to
  // UpdateScrollRange, and the children are placed inside the view it returns, shifted back by the
  // scroll position. Sizes and children are matched by index alone, so the list must not change
  // during a pass. Floating children are left to PlaceFloats at the end.
  int64_t fixedTotal = 0, flexible = 0;
  for (const auto& item : items) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    const int fixed = fixedOf(*item);
    if (fixed > 0)
      fixedTotal += fixed;
    else
      ++flexible;
  }
  // With 301 available, one item fixed at 100 and two flexible ones, each flexible item gets 201 /
  // 2 = 100 and the odd pixel stays unused. Fixed sizes beyond the available length make the share
  // 0, not negative.
  const int64_t share = flexible > 0 ? std::max<int64_t>(0, available - fixedTotal) / flexible : 0;
  std::vector<int64_t> sizes;
  for (const auto& item : items) {
    const int fixed = fixedOf(*item);
    // Skipped items still get an entry of 0, which keeps sizes[i] in step with items[i] for the
    // SetPos loops.
    sizes.push_back(!item->IsVisible() || item->IsFloat() ? 0 : (fixed > 0 ? fixed : share));
  }
  return sizes;
}

}  // namespace

void CVerticalLayoutUI::SetPos(const RECT& rect) {
  CControlUI::SetPos(rect);
  const RECT inner = ClampRect(int64_t{m_rect.left} + m_inset.left, int64_t{m_rect.top} + m_inset.top,
                               int64_t{m_rect.right} - m_inset.right, int64_t{m_rect.bottom} - m_inset.bottom);
  int64_t paddingTotal = 0, contentWidth = 0;
  for (const auto& item : m_items) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    paddingTotal += int64_t{item->GetPadding().top} + item->GetPadding().bottom;
    // Only fixed widths can make the content wider than the view; a child without one follows the
    // view's width.
    if (item->GetFixedWidth() > 0)
      contentWidth = std::max<int64_t>(
          contentWidth, int64_t{item->GetFixedWidth()} + item->GetPadding().left + item->GetPadding().right);
  }
  const std::vector<int64_t> heights = ShareAxis(m_items, int64_t{inner.bottom} - inner.top - paddingTotal,
                                                 [](const CControlUI& c) { return c.GetFixedHeight(); });
  int64_t contentHeight = paddingTotal;
  // Two children fixed at 80 in an inner height of 100 give a content height of 160, which is what
  // makes the column scroll.
  for (int64_t h : heights) contentHeight += h;
  const RECT view = UpdateScrollRange(inner, contentWidth, contentHeight);
  const int64_t left = int64_t{view.left} - m_scrollPos.cx, right = int64_t{view.right} - m_scrollPos.cx;
  int64_t y = int64_t{view.top} - m_scrollPos.cy;
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI& item = *m_items[i];
    if (!item.IsVisible() || item.IsFloat()) continue;
    const RECT& pad = item.GetPadding();
    y += pad.top;
    const int64_t width = item.GetFixedWidth() > 0 ? item.GetFixedWidth() : right - left - pad.left - pad.right;
    // Positions stay in 64 bits until ClampRect. With y at -30, a top padding of 5 and a height of
    // 40, the child spans -25 to 15.
    item.SetPos(ClampRect(left + pad.left, y, left + pad.left + width, y + heights[i]));
    y += heights[i] + pad.bottom;
  }
  PlaceFloats(m_rect);
}

void CHorizontalLayoutUI::SetPos(const RECT& rect) {
  CControlUI::SetPos(rect);
  const RECT inner = ClampRect(int64_t{m_rect.left} + m_inset.left, int64_t{m_rect.top} + m_inset.top,
                               int64_t{m_rect.right} - m_inset.right, int64_t{m_rect.bottom} - m_inset.bottom);
  // The same steps as in the vertical layout with the axes swapped: paddings and shares run along
  // x, and fixed heights set the content height.
  int64_t paddingTotal = 0, contentHeight = 0;
  for (const auto& item : m_items) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    paddingTotal += int64_t{item->GetPadding().left} + item->GetPadding().right;
    if (item->GetFixedHeight() > 0)
      contentHeight = std::max<int64_t>(
          contentHeight, int64_t{item->GetFixedHeight()} + item->GetPadding().top + item->GetPadding().bottom);
  }
  const std::vector<int64_t> widths = ShareAxis(m_items, int64_t{inner.right} - inner.left - paddingTotal,
                                                [](const CControlUI& c) { return c.GetFixedWidth(); });
  int64_t contentWidth = paddingTotal;
  for (int64_t w : widths) contentWidth += w;
  const RECT view = UpdateScrollRange(inner, contentWidth, contentHeight);
  const int64_t top = int64_t{view.top} - m_scrollPos.cy, bottom = int64_t{view.bottom} - m_scrollPos.cy;
  int64_t x = int64_t{view.left} - m_scrollPos.cx;
  for (size_t i = 0; i < m_items.size(); ++i) {
    CControlUI& item = *m_items[i];
    if (!item.IsVisible() || item.IsFloat()) continue;
    const RECT& pad = item.GetPadding();
    x += pad.left;
    const int64_t height = item.GetFixedHeight() > 0 ? item.GetFixedHeight() : bottom - top - pad.top - pad.bottom;
    item.SetPos(ClampRect(x, top + pad.top, x + widths[i], top + pad.top + height));
    x += widths[i] + pad.right;
  }
  PlaceFloats(m_rect);
}

}  // namespace DuiLib
