// Frame animations of a control on its control timers: each animation has a
// number, which is also its timer id, a frame count and a frame period.
//
// Each tick of a running animation calls OnAnimationStep with the current
// frame n = 0, 1, ..., total: OnAnimationStart comes just before n = 0 and
// OnAnimationStop just after n = total, after which the timer ends (or, when
// looping, starts again at 0). UI thread only.
#pragma once

#include <map>

namespace DuiLib {

class CControlUI;

class IUIAnimation {
 public:
  virtual ~IUIAnimation() = default;
  virtual bool StartAnimation(int elapseMs, int totalFrames, int id, bool loop) = 0;
  virtual void StopAnimation(int id) = 0;
  virtual bool IsAnimationRunning(int id) const = 0;
  virtual int GetCurrentFrame(int id) const = 0;
  virtual void OnAnimationStep(int totalFrames, int currentFrame, int id) = 0;
  virtual void OnAnimationStart(int id, bool firstLoop) = 0;
  virtual void OnAnimationStop(int id) = 0;
  // The owner's timer event for the animation's number.
  virtual void OnAnimationElapse(int id) = 0;
};

class CUIAnimation : public IUIAnimation {
 public:
  // The owner's paint manager runs the timers; the owner must stop them (or
  // outlive them): its destructor kills its timers.
  explicit CUIAnimation(CControlUI* owner) : m_owner(owner) {}
  ~CUIAnimation() override = default;
  CUIAnimation(const CUIAnimation&) = delete;
  CUIAnimation& operator=(const CUIAnimation&) = delete;

  // False when the owner has no paint manager or the values make no sense.
  bool StartAnimation(int elapseMs, int totalFrames, int id, bool loop) override;
  // Stops a running animation (OnAnimationStop follows); nothing otherwise.
  void StopAnimation(int id) override;
  bool IsAnimationRunning(int id) const override;
  int GetCurrentFrame(int id) const override;
  void OnAnimationElapse(int id) override;
  void OnAnimationStep(int, int, int) override {}
  void OnAnimationStart(int, bool) override {}
  void OnAnimationStop(int) override {}

 private:
  struct Running {
    int elapseMs = 0;
    int totalFrames = 0;
    int currentFrame = 0;
    bool loop = false;
    bool firstLoop = true;
  };
  CControlUI* m_owner;
  std::map<int, Running> m_running;
};

}  // namespace DuiLib
