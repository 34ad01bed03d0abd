// Banner carousel.
#include "gamelauncher/bannerlayout.h"

#include <cstdlib>

#include "uikit/paintmanager.h"

namespace DuiLib {

// Shows one page at a time and moves between pages sideways, either on a SlideTo call or by a
// mouse drag. Both set m_target and m_direction and let SetUpPages choose m_leaving and
// m_entering; timer events then drive OnAnimationStep, which moves the two as a pair until
// FinishPages puts the new one in place. While both pointers are set, SetPos and DoPaint work on
// the pair instead of the current page. GetCurSel keeps naming the old page until OnAnimationStop
// selects m_target.
CBannerLayoutUI::CBannerLayoutUI() : CUIAnimation(this) {}

CBannerLayoutUI::~CBannerLayoutUI() {
  // No frame may reach a control that is gone.
  if (m_manager != nullptr) m_manager->KillTimers(this);
}

void CBannerLayoutUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  CTabLayoutUI::SetAttribute(name, value);
}

bool CBannerLayoutUI::IsAnimating() const {
  return m_animating || IsAnimationRunning(kSlideAnimation) || IsAnimationRunning(kCommitAnimation);
}

// The sums are made in 64 bits, so a far-off page cannot overflow int before ClampRect sees it.
RECT CBannerLayoutUI::Shifted(const RECT& r, int dx) {
  return ClampRect(int64_t{r.left} + dx, r.top, int64_t{r.right} + dx, r.bottom);
}

void CBannerLayoutUI::SetPos(const RECT& rect) {
  // Moving pages keep the places the animation or the drag gave them.
  if (m_entering != nullptr && m_leaving != nullptr) {
    CControlUI::SetPos(rect);
    return;
  }
  CTabLayoutUI::SetPos(rect);
}

void CBannerLayoutUI::DoPaint(cairo_t* cr, PaintStats& stats) {
  PaintBackground(cr);
  cairo_save(cr);
  cairo_rectangle(cr, m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top);
  // Pages in motion reach past the control's sides; the clip hides those parts, and the save and
  // restore keep it from affecting later painting.
  cairo_clip(cr);
  if (m_entering != nullptr && m_leaving != nullptr) {
    for (CControlUI* page : {m_leaving, m_entering}) {
      if (page->IsVisible()) page->DoPaint(cr, stats);
    }
  } else if (CControlUI* page = GetItemAt(GetCurSel())) {
    if (page->IsVisible()) page->DoPaint(cr, stats);
  }
  cairo_restore(cr);
}

void CBannerLayoutUI::SetUpPages(int target) {
  const int current = GetCurSel();
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* page = GetItemAt(i);
    if (i == target) {
      // The empty rectangle is only a parking place: MovePages derives the entering page's
      // position from the leaving page.
      page->SetPos(RECT{});
      page->SetVisible(true);
      m_entering = page;
    } else if (i == current) {
      page->SetPos(m_rect);
      page->SetVisible(true);
      m_leaving = page;
    } else {
      page->SetVisible(false);
    }
  }
  m_finished = false;
  Invalidate();
}

bool CBannerLayoutUI::SlideTo(int index, bool reverse) {
  int old = 0;
  {
    // m_mutex is not recursive and RemoveAll takes it too, so the notice below can only be sent
    // once this block has ended.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (IsPressed() || IsAnimating() || index < 0 || index >= GetCount()) return false;
    // True is returned only when index is already the current page; a slide that starts returns
    // false.
    if (index == GetCurSel()) return true;
    m_target = index;
    m_direction = reverse ? -1 : 1;
    SetUpPages(index);
    old = GetCurSel();
  }
  StopAnimation(kSlideAnimation);
  StartAnimation(5, 5, kSlideAnimation, false);
  // After the lock: a handler may slide or remove pages.
  if (m_manager != nullptr) m_manager->SendNotify(this, L"bannerselect", static_cast<WPARAM>(m_target), old);
  return false;
}

void CBannerLayoutUI::RemoveAll() {
  std::lock_guard<std::mutex> lock(m_mutex);
  while (GetCount() > 0) Remove(GetItemAt(GetCount() - 1));
  // Cleared so that a frame arriving later stops at the null test in OnAnimationStep and does not
  // touch a removed page.
  m_entering = nullptr;
  m_leaving = nullptr;
}

void CBannerLayoutUI::StartCommitAnimation() {
  StopAnimation(kCommitAnimation);
  StartAnimation(5, 20, kCommitAnimation, false);
}

// Needs both pages set. Keeps them exactly one width apart, the entering one on the right for
// direction 1: with width 800, leaving.left 0 and dx -30, they land at -30 and 770.
void CBannerLayoutUI::MovePages(const RECT& leaving, int dx, int width) {
  const int w = width * m_direction;
  m_leaving->SetPos(Shifted(leaving, dx));
  m_entering->SetPos(Shifted(leaving, dx + w));
  Invalidate();
}

void CBannerLayoutUI::FinishPages(bool last) {
  // Copied before the page is emptied, because its top and bottom may still be needed for the
  // entering page.
  const RECT leaving = m_leaving->GetPos();
  m_leaving->SetPos(RECT{});
  m_leaving->SetVisible(false);
  RECT place = m_rect;
  if (!last) {
    place.top = leaving.top;
    place.bottom = leaving.bottom;
  }
  m_entering->SetPos(place);
  m_finished = true;
  Invalidate();
}

void CBannerLayoutUI::OnAnimationStep(int totalFrames, int currentFrame, int /*id*/) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_entering == nullptr || m_leaving == nullptr || totalFrames <= 0) return;
  const bool last = currentFrame >= totalFrames;
  if (m_finished) {
    // In place already; the last frame only settles the height.
    if (last) m_entering->SetPos(m_rect);
    return;
  }
  const RECT leaving = m_leaving->GetPos();
  const int width = m_rect.right - m_rect.left;
  const int w = width * m_direction;
  // A slide of width 800 in 5 frames steps 160. A commit uses the signed drag: offset -120,
  // direction 1 and 20 frames give 920 / 20 = 46. Division drops the remainder, so exact landing
  // is left to FinishPages.
  const int step =
      m_committing ? static_cast<int>((int64_t{m_rect.right} - m_dragOffset - m_rect.left) * m_direction / totalFrames)
                   : w / totalFrames;
  const int64_t enteringLeft = int64_t{leaving.left} - step + w;
  // Tests where the entering page would land, to avoid overshooting. With m_rect.left 0, width
  // 800, direction 1, leaving.left -700 and step 160 it would be at -60, so the move finishes now.
  const bool passed = m_direction > 0 ? enteringLeft <= m_rect.left : enteringLeft >= m_rect.left;
  const bool atEdge = m_committing && m_entering->GetPos().left == m_rect.left;
  if (last || passed || atEdge) {
    FinishPages(last);
    return;
  }
  MovePages(leaving, -step, width);
}

void CBannerLayoutUI::OnAnimationStart(int /*id*/, bool /*firstLoop*/) { m_animating = true; }

void CBannerLayoutUI::OnAnimationStop(int /*id*/) {
  // With the pair cleared, painting and layout go back to the current page. After a drag that was
  // let go early m_target equals GetCurSel, so nothing is selected.
  m_entering = nullptr;
  m_leaving = nullptr;
  m_animating = false;
  m_committing = false;
  m_finished = false;
  // Set directly: a plain change of the current page, no selection notice.
  if (m_target != GetCurSel()) SelectItem(m_target);
  Invalidate();
}

void CBannerLayoutUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_TIMER:
      OnAnimationElapse(static_cast<int>(event.wParam));
      return;
    case UIEVENT_BUTTONDOWN:
      if (PtInRect(m_rect, event.ptMouse) && !m_committing) {
        m_pressState |= kPressBit;
        m_lastPoint = event.ptMouse;
        m_dragOffset = 0;
        m_committing = false;
      }
      return;
    case UIEVENT_MOUSEMOVE: {
      if (!IsPressed() || GetCount() < 2) return;
      const int dx = event.ptMouse.x - m_lastPoint.x;
      if (dx == 0) return;
      m_dragOffset += dx;
      m_lastPoint.x = event.ptMouse.x;
      const int current = GetCurSel(), last = GetCount() - 1;
      // Wraps at both ends: with three pages, dragging left from page 2 brings in page 0, and
      // dragging right from page 0 brings in page 2.
      const int target = dx < 0 ? (current >= last ? 0 : current + 1) : (current <= 0 ? last : current - 1);
      const int direction = dx < 0 ? 1 : -1;
      if (m_entering == nullptr || m_leaving == nullptr) {
        m_target = target;
        m_direction = direction;
        SetUpPages(target);
      } else if (direction != m_direction && target != m_target) {
        // The drag turned: the page on the other side comes in instead, so
        // the page that ends current is the page that was shown.
        m_entering->SetPos(RECT{});
        m_entering->SetVisible(false);
        m_entering = GetItemAt(target);
        m_entering->SetVisible(true);
        m_target = target;
        m_direction = direction;
      } else {
        // Also handles a turn with just two pages: the same page lies on both sides, so only the
        // direction flips and MovePages puts it on the other side.
        m_target = target;
        m_direction = direction;
      }
      if (m_entering == nullptr || m_leaving == nullptr) return;
      if (std::abs(m_dragOffset) < kDragThreshold) {
        MovePages(m_leaving->GetPos(), dx, m_rect.right - m_rect.left);
        return;
      }
      if (m_manager != nullptr) m_manager->SendNotify(this, L"bannerselect", static_cast<WPARAM>(m_target), current);
      // The change commits as soon as the threshold is reached, without waiting for the button.
      // Clearing the press bit below makes further moves and the release do nothing.
      m_committing = true;
      StartCommitAnimation();
      m_pressState &= ~kPressBit;
      return;
    }
    case UIEVENT_BUTTONUP:
      if (IsPressed() && !m_committing && m_entering != nullptr && m_leaving != nullptr &&
          std::abs(m_dragOffset) < kDragThreshold) {
        // Let go too early, the shown page returns. With width 800 and the pages at -30 and 770,
        // swapping the roles and negating the direction still fits the one-width spacing: 770 -
        // 800 = -30.
        std::swap(m_entering, m_leaving);
        m_direction = -m_direction;
        m_committing = true;
        m_target = GetCurSel();
        StartCommitAnimation();
      }
      m_pressState &= ~kPressBit;
      return;
    default:
      return;
  }
}

}  // namespace DuiLib
