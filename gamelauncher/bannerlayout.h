// The banner carousel: a tab layout whose pages slide sideways, animated when
// a page is chosen (5 frames, 5 ms apart) and following the mouse during a
// drag; a drag of 100 pixels changes the page (the rest of the way in 20
// frames), a shorter one slides back. "bannerselect" (wParam the new page,
// lParam the old one) goes out when a slide starts or a drag commits. UI
// thread only.
#pragma once

#include <mutex>

#include "uikit/animation.h"
#include "uikit/tablayout.h"

namespace DuiLib {

class CBannerLayoutUI : public CTabLayoutUI, public CUIAnimation {
 public:
  static constexpr int kSlideAnimation = 2;
  static constexpr int kCommitAnimation = 3;
  static constexpr int kDragThreshold = 100;
  static constexpr unsigned kPressBit = 0x10;

  CBannerLayoutUI();
  ~CBannerLayoutUI() override;

  const wchar_t* GetClass() const override { return L"BannerLayoutUI"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void SetPos(const RECT& rect) override;
  void DoPaint(cairo_t* cr, PaintStats& stats) override;
  bool WantsEvents() const override { return true; }
  void DoEvent(TEventUI& event) override;

  // Animated slide to the page (reverse: the pages move right). True only
  // when it is the current page already; false when refused (a press, a
  // running animation, no such page) and when the slide started.
  bool SlideTo(int index, bool reverse);
  // Removes every page; a running animation then moves nothing.
  void RemoveAll();
  void StartCommitAnimation();
  bool IsPressed() const { return (m_pressState & kPressBit) != 0; }
  bool IsAnimating() const;

  void OnAnimationStep(int totalFrames, int currentFrame, int id) override;
  void OnAnimationStart(int id, bool firstLoop) override;
  void OnAnimationStop(int id) override;

 private:
  // Entering page at the empty rectangle, the current page at the control's,
  // every other page hidden.
  void SetUpPages(int target);
  void MovePages(const RECT& leaving, int dx, int width);
  void FinishPages(bool last);
  static RECT Shifted(const RECT& r, int dx);

  int m_direction = 1;
  CControlUI* m_entering = nullptr;
  CControlUI* m_leaving = nullptr;
  int m_target = 0;
  bool m_animating = false;
  std::mutex m_mutex;
  unsigned m_pressState = 0;
  POINT m_lastPoint;
  int m_dragOffset = 0;
  bool m_committing = false;
  // The pages reached their places before the last frame.
  bool m_finished = false;
};

}  // namespace DuiLib
