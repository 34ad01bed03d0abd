// CContainerUI: a control with children: adding, finding and removing them,
// painting them under its clip, scroll bars with their range, position and
// wheel, and handing events to the child under the pointer.
#include "uikit/controls.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "uikit/cairo_shapes.h"
#include "uikit/paintmanager.h"
#include "uikit/window.h"

namespace DuiLib {

namespace {

// A scroll bar's attribute list into its style.
ScrollBarStyle ParseScrollBarStyle(const std::wstring& list, bool vertical) {
  // Parsing starts from a fresh style, so an attribute missing from the list goes back to its
  // default rather than keeping what an earlier list set.
  ScrollBarStyle style;
  ForEachAttribute(list, [&](const std::wstring& name, const std::wstring& value) {
    // A bar has one thickness: "width" for the vertical bar, "height" for the horizontal one, and
    // the other name is ignored. Thickness 0 makes ScrollBarRects return false, so the bar is
    // neither drawn nor pressed, though the range stays and the wheel still scrolls.
    if (name == (vertical ? L"width" : L"height"))
      style.size = std::clamp(ParseNumber(value), 0, 200);
    else if (name == L"bkcolor")
      style.bkColor = ParseColor(value);
    else if (name == L"thumbcolor")
      style.thumbColor = ParseColor(value);
    else if (name == L"bkimage" || name == L"bknormalimage")
      style.bkImage = value;
    else if (name == L"thumbimage" || name == L"thumbnormalimage")
      style.thumbImage = value;
  });
  return style;
}

}  // namespace

// Names the container knows are stored under the lock and return at once; the rest go to
// CControlUI::SetAttribute once this scope has released the lock.
void CContainerUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    if (name == L"inset") {
      m_inset = ParseRect(value);
      return;
    }
    if (name == L"vscrollbar") {
      m_vscroll = value == L"true";
      return;
    }
    if (name == L"hscrollbar") {
      m_hscroll = value == L"true";
      return;
    }
    if (name == L"scrollstepsize") {
      // At least 1, so a full wheel notch moves something and a negative value can't reverse the
      // direction.
      m_scrollStep = std::clamp(ParseNumber(value), 1, 10000);
      return;
    }
    if (name == L"vscrollbarstyle") {
      m_vbarStyle = ParseScrollBarStyle(value, true);
      return;
    }
    if (name == L"hscrollbarstyle") {
      m_hbarStyle = ParseScrollBarStyle(value, false);
      return;
    }
  }
  CControlUI::SetAttribute(name, value);
}

// The order is the stacking order: background, border, children, then the bars on top. Children
// are clipped to the container only when it scrolls; otherwise they may draw outside its
// rectangle.
void CContainerUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  PaintBackground(cr);
  PaintBorder(cr);
  const bool scrolls = m_vscroll || m_hscroll;
  if (scrolls) {
    cairo_save(cr);
    cairo_rectangle(cr, m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top);
    cairo_clip(cr);
  }
  for (auto& item : m_items) {
    if (!item->IsVisible()) continue;
    // Children scrolled out of sight are not drawn.
    const RECT& pos = item->GetPos();
    // Floats skip this test and are cut by the clip alone. Touching edges count as out of sight,
    // since a child whose bottom equals our top has no row inside.
    if (scrolls && !item->IsFloat() &&
        (pos.bottom <= m_rect.top || pos.top >= m_rect.bottom || pos.right <= m_rect.left || pos.left >= m_rect.right))
      continue;
    item->DoPaint(cr, stats);
  }
  if (scrolls) {
    // The restore ends the children's clip and must match the save above, so both hang on the same
    // flag.
    cairo_restore(cr);
    PaintScrollBars(cr);
  }
}

void CContainerUI::EnableScrollBar(bool vertical, bool horizontal) {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    m_vscroll = vertical;
    m_hscroll = horizontal;
    // A bar that is off has no range and no position, the same rule UpdateScrollRange applies at
    // layout.
    if (!vertical) m_scrollPos.cy = m_scrollRange.cy = 0;
    if (!horizontal) m_scrollPos.cx = m_scrollRange.cx = 0;
  }
  Invalidate();
}

SIZE CContainerUI::GetScrollPos() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_scrollPos;
}

SIZE CContainerUI::GetScrollRange() const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  return m_scrollRange;
}

// Clamps the request to the current range and does nothing more if the position stays the same.
// With a range of 300 and a position of 250, asking for 400 moves to 300 and may send "scroll";
// asking for 400 again sends nothing.
void CContainerUI::SetScrollPos(SIZE pos, bool notify) {
  bool moved = false;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    // The range follows the layout: bring it up to date first.
    if (m_manager != nullptr) m_manager->UpdateLayout();
    SIZE clamped;
    clamped.cx = std::clamp(pos.cx, 0, m_scrollRange.cx);
    clamped.cy = std::clamp(pos.cy, 0, m_scrollRange.cy);
    moved = clamped.cx != m_scrollPos.cx || clamped.cy != m_scrollPos.cy;
    if (moved) {
      m_scrollPos = clamped;
      // Setting the same rectangle again reruns the layout, so the new position has to be stored
      // before this call.
      SetPos(m_rect);
    }
  }
  if (!moved) return;
  Invalidate();
  if (notify && m_manager != nullptr) m_manager->SendNotify(this, L"scroll");
}

// The line methods are one full wheel notch each. A positive delta moves towards the start, a
// negative one towards the end.
void CContainerUI::LineUp() { ScrollWheel(WHEEL_DELTA, false); }
void CContainerUI::LineDown() { ScrollWheel(-WHEEL_DELTA, false); }
void CContainerUI::LineLeft() { ScrollWheel(WHEEL_DELTA, true); }
void CContainerUI::LineRight() { ScrollWheel(-WHEEL_DELTA, true); }

bool CContainerUI::CanScroll(bool horizontal) const {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  // The vertical question also accepts a horizontal range, because ScrollWheel turns a plain wheel
  // sideways when there is nothing to scroll vertically.
  return horizontal ? m_scrollRange.cx > 0 : (m_scrollRange.cy > 0 || m_scrollRange.cx > 0);
}

// Returns whether the position really changed, found by comparing it before and after, since
// SetScrollPos may clamp the whole step away at either end.
bool CContainerUI::ScrollWheel(int delta, bool horizontal) {
  SIZE pos;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    if (!horizontal && m_scrollRange.cy == 0 && m_scrollRange.cx > 0) horizontal = true;
    // The sign flips because a positive delta means up. With a step of 40, delta 120 gives -40 and
    // delta -240 gives 80; a part notch of 30 gives -10. The product is taken in 64 bits so large
    // values can't overflow.
    const int64_t step = int64_t{m_scrollStep} * -int64_t{delta} / WHEEL_DELTA;
    pos = m_scrollPos;
    int& axis = horizontal ? pos.cx : pos.cy;
    // This clamp only keeps the sum within int; SetScrollPos applies the real range after updating
    // the layout.
    axis = static_cast<int>(std::clamp<int64_t>(int64_t{axis} + step, 0, kMaxCoordinate));
  }
  const SIZE before = GetScrollPos();
  SetScrollPos(pos);
  const SIZE after = GetScrollPos();
  return before.cx != after.cx || before.cy != after.cy;
}

// Returns the view left after the bars take their strips, and stores range, position and view for
// painting and hit tests. For a 100 by 100 view, 10 wide bars and content of 95 by 150, the
// vertical bar leaves a width of 90, which brings in the horizontal bar; the ranges are 5 and 60.
RECT CContainerUI::UpdateScrollRange(const RECT& view, int64_t contentWidth, int64_t contentHeight) {
  RECT inner = view;
  const auto width = [&] { return int64_t{inner.right} - inner.left; };
  const auto height = [&] { return int64_t{inner.bottom} - inner.top; };
  bool showV = false, showH = false;
  // A bar narrows the view, which may bring the other bar in.
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass serves the case where the horizontal bar comes first: content 105 by 95 in a
    // 100 by 100 view shows it, the height drops to 90, and only then does the vertical bar
    // appear.
    if (m_vscroll && !showV && contentHeight > height()) {
      showV = true;
      // A bar thicker than the view leaves an empty view, not one with its edges swapped.
      inner.right = std::max(inner.left, inner.right - m_vbarStyle.size);
    }
    if (m_hscroll && !showH && contentWidth > width()) {
      showH = true;
      inner.bottom = std::max(inner.top, inner.bottom - m_hbarStyle.size);
    }
  }
  m_scrollRange.cx = m_hscroll ? ClampCoordinate(std::max<int64_t>(0, contentWidth - width())) : 0;
  m_scrollRange.cy = m_vscroll ? ClampCoordinate(std::max<int64_t>(0, contentHeight - height())) : 0;
  // Content that shrank pulls the position back here, without a "scroll" notification.
  m_scrollPos.cx = std::clamp(m_scrollPos.cx, 0, m_scrollRange.cx);
  m_scrollPos.cy = std::clamp(m_scrollPos.cy, 0, m_scrollRange.cy);
  m_scrollView = inner;
  return inner;
}

// The tracks lie just outside the right and bottom edges of m_scrollView. Returns false and leaves
// both rectangles untouched when there is no range or no thickness.
bool CContainerUI::ScrollBarRects(bool vertical, RECT& track, RECT& thumb) const {
  const RECT& v = m_scrollView;
  const int range = vertical ? m_scrollRange.cy : m_scrollRange.cx;
  const int size = vertical ? m_vbarStyle.size : m_hbarStyle.size;
  if (range <= 0 || size <= 0) return false;
  track = vertical ? RECT{v.right, v.top, v.right + size, v.bottom} : RECT{v.left, v.bottom, v.right, v.bottom + size};
  const int64_t length = vertical ? track.bottom - track.top : track.right - track.left;
  const int64_t viewLength = vertical ? v.bottom - v.top : v.right - v.left;
  // The thumb is to the track as the view is to the content: a track and view of 200 with a range
  // of 600 give 200 * 200 / 800 = 50. It is at least 16 long but not longer than the track.
  const int64_t thumbLength =
      std::min<int64_t>(length, std::max<int64_t>(16, length * viewLength / std::max<int64_t>(1, viewLength + range)));
  // Position 0 puts the thumb at the start and the full range puts it at the end. In the same
  // example, position 300 gives 150 * 300 / 600 = 75. The early return keeps the divisor above 0.
  const int64_t start = (length - thumbLength) * (vertical ? m_scrollPos.cy : m_scrollPos.cx) / range;
  thumb = vertical ? ClampRect(track.left, track.top + start, track.right, track.top + start + thumbLength)
                   : ClampRect(track.left + start, track.top, track.left + start + thumbLength, track.bottom);
  return true;
}

void CContainerUI::PaintScrollBars(cairo_t* cr) {
  const auto paintBar = [&](const ScrollBarStyle& style, const RECT& track, const RECT& thumb) {
    if ((style.bkColor >> 24) != 0) {
      SetColor(cr, style.bkColor);
      cairo_rectangle(cr, track.left, track.top, track.right - track.left, track.bottom - track.top);
      cairo_fill(cr);
    }
    PaintImage(cr, style.bkImage, track);
    // The thumb colour is a fallback for when no picture was drawn, while the track picture goes
    // over the track colour.
    if (!PaintImage(cr, style.thumbImage, thumb) && (style.thumbColor >> 24) != 0) {
      SetColor(cr, style.thumbColor);
      const double w = thumb.right - thumb.left, h = thumb.bottom - thumb.top;
      RoundedRect(cr, thumb.left, thumb.top, w, h, std::min(w, h) / 2);
      cairo_fill(cr);
    }
  };
  RECT track, thumb;
  if (ScrollBarRects(true, track, thumb)) paintBar(m_vbarStyle, track, thumb);
  if (ScrollBarRects(false, track, thumb)) paintBar(m_hbarStyle, track, thumb);
}

bool CContainerUI::WantsEventsAt(POINT point) const {
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    RECT track, thumb;
    for (bool vertical : {true, false}) {
      // A press on a bar belongs to the container even if it wants no other events. The thumb lies
      // inside the track, so testing the track covers both.
      if (ScrollBarRects(vertical, track, thumb) && PtInRect(track, point)) return true;
    }
  }
  return WantsEvents();
}

// A press on a thumb starts a drag, moves follow it and a release ends it; a press elsewhere on
// the track scrolls by a page. m_dragBar is 0 for no drag, 1 for the vertical bar and 2 for the
// horizontal one.
void CContainerUI::DoEvent(TEventUI& event) {
  const POINT p = event.ptMouse;
  if (event.Type == UIEVENT_BUTTONUP) {
    m_dragBar = 0;
    return;
  }
  SIZE pos;
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    pos = m_scrollPos;
    if (event.Type == UIEVENT_MOUSEMOVE) {
      RECT track, thumb;
      const bool vertical = m_dragBar == 1;
      // The bar can vanish during a drag if the content shrinks; moves are then ignored until it
      // is back or the button is released.
      if (m_dragBar == 0 || !ScrollBarRects(vertical, track, thumb)) return;
      // The thumb's travel maps onto the whole range.
      const int64_t travel = vertical ? (track.bottom - track.top) - (thumb.bottom - thumb.top)
                                      : (track.right - track.left) - (thumb.right - thumb.left);
      const int64_t moved = (vertical ? p.y : p.x) - int64_t{m_dragFrom};
      const int64_t range = vertical ? m_scrollRange.cy : m_scrollRange.cx;
      // The target is counted from the press, not from the last move, so rounding doesn't build
      // up. With travel 150, range 600 and start 100, moving 30 gives 100 + 30 * 600 / 150 = 220.
      // A thumb that fills its track has no travel, so a move jumps to one end.
      const int64_t target = travel > 0 ? m_dragStartPos + moved * range / travel
                                        : (moved > 0   ? range
                                           : moved < 0 ? 0
                                                       : m_dragStartPos);
      (vertical ? pos.cy : pos.cx) = static_cast<int>(std::clamp<int64_t>(target, 0, range));
    } else if (event.Type == UIEVENT_BUTTONDOWN) {
      RECT track, thumb;
      bool onBar = false;
      for (bool vertical : {true, false}) {
        if (!ScrollBarRects(vertical, track, thumb) || !PtInRect(track, p)) continue;
        onBar = true;
        int& axis = vertical ? pos.cy : pos.cx;
        // Taking hold of the thumb only records the starting point; nothing scrolls until the
        // pointer moves.
        if (PtInRect(thumb, p)) {
          m_dragBar = vertical ? 1 : 2;
          m_dragFrom = vertical ? p.y : p.x;
          m_dragStartPos = axis;
          return;
        }
        // One view's length towards the press.
        const int64_t page = vertical ? m_scrollView.bottom - m_scrollView.top : m_scrollView.right - m_scrollView.left;
        const bool before = vertical ? p.y < thumb.top : p.x < thumb.left;
        axis = static_cast<int>(std::clamp<int64_t>(int64_t{axis} + (before ? -page : page), 0, kMaxCoordinate));
        break;
      }
      if (!onBar) return;
    } else {
      return;
    }
  }
  SetScrollPos(pos);
}

CControlUI* CContainerUI::FindControlAt(POINT point) {
  // A hidden container hides its whole subtree from the pointer, and a child can't be hit where it
  // sticks out of the container.
  if (!m_visible || !PtInRect(m_rect, point)) return nullptr;
  // Later children paint on top, so they are asked first.
  for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
    if (CControlUI* found = (*it)->FindControlAt(point)) return found;
  }
  return IsMouseTarget() ? this : nullptr;
}

// Takes the child out of the list and hands its ownership to the manager. Without a manager the
// child is destroyed on return, so the caller's pointer is then dead. Returns false if the control
// is not a direct child.
bool CContainerUI::Remove(CControlUI* control) {
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  for (auto it = m_items.begin(); it != m_items.end(); ++it) {
    if (it->get() != control) continue;
    // Ownership moves out before the erase, which would otherwise destroy the control while it is
    // still needed below.
    std::unique_ptr<CControlUI> owned = std::move(*it);
    m_items.erase(it);
    owned->SetParent(nullptr);
    if (m_manager != nullptr) m_manager->KeepRemoved(std::move(owned));
    Invalidate();
    return true;
  }
  return false;
}

void CContainerUI::PlaceFloats(const RECT& rect) {
  for (auto& item : m_items) {
    if (!item->IsFloat()) continue;
    const RECT& pos = item->GetFloatPos();
    // A float's rectangle is relative to the top left of rect: 10,20,60,50 in a rect starting at
    // 100,200 becomes 110,220,160,250.
    item->SetPos(ClampRect(int64_t{rect.left} + pos.left, int64_t{rect.top} + pos.top, int64_t{rect.left} + pos.right,
                           int64_t{rect.top} + pos.bottom));
  }
}

// Searches depth first, starting with the container itself, so with duplicate names the first in
// child order wins.
CControlUI* CContainerUI::FindControl(const std::wstring& name) {
  if (name == m_name) return this;
  for (auto& item : m_items) {
    if (CControlUI* found = item->FindControl(name)) return found;
  }
  return nullptr;
}

bool CContainerUI::Add(std::unique_ptr<CControlUI> control) {
  if (!control) return false;
  std::lock_guard<std::recursive_mutex> lock(KitLock());
  // The manager and parent are set before the control enters m_items, so it is already connected
  // when it can be found there.
  control->SetManager(m_manager);
  control->SetParent(this);
  m_items.push_back(std::move(control));
  Invalidate();
  return true;
}

// Null when the index is out of range. The pointer is borrowed; the container keeps ownership.
CControlUI* CContainerUI::GetItemAt(int index) const {
  return index >= 0 && index < GetCount() ? m_items[static_cast<size_t>(index)].get() : nullptr;
}

}  // namespace DuiLib
