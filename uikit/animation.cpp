// Frame animations on control timers.
#include "uikit/animation.h"

#include "uikit/controls.h"
#include "uikit/paintmanager.h"

namespace DuiLib {

// Steps numbered animations from the owner's timer events, keeping one entry per id in m_running.
// StartAnimation records the run and sets the timer, OnAnimationElapse advances it a frame per
// tick, and StopAnimation ends it. Handlers may stop or restart animations, so entries are looked
// up again after each callback.
bool CUIAnimation::StartAnimation(int elapseMs, int totalFrames, int id, bool loop) {
  if (m_owner == nullptr || m_owner->GetManager() == nullptr || elapseMs <= 0 || totalFrames <= 0 || id < 0) {
    return false;
  }
  StopAnimation(id);
  Running running;
  running.elapseMs = elapseMs;
  running.totalFrames = totalFrames;
  running.loop = loop;
  m_running[id] = running;
  if (!m_owner->GetManager()->SetTimer(m_owner, static_cast<UINT>(id), static_cast<UINT>(elapseMs))) {
    m_running.erase(id);
    return false;
  }
  return true;
}

void CUIAnimation::StopAnimation(int id) {
  auto it = m_running.find(id);
  if (it == m_running.end()) return;
  // Erased before OnAnimationStop, so the handler sees the animation as ended and may start the
  // same id again.
  m_running.erase(it);
  if (m_owner->GetManager() != nullptr) m_owner->GetManager()->KillTimer(m_owner, static_cast<UINT>(id));
  OnAnimationStop(id);
}

bool CUIAnimation::IsAnimationRunning(int id) const { return m_running.count(id) != 0; }

int CUIAnimation::GetCurrentFrame(int id) const {
  auto it = m_running.find(id);
  return it == m_running.end() ? 0 : it->second.currentFrame;
}

void CUIAnimation::OnAnimationElapse(int id) {
  auto it = m_running.find(id);
  if (it == m_running.end()) return;
  const int total = it->second.totalFrames;
  const int frame = it->second.currentFrame;
  if (frame == 0) {
    const bool first = it->second.firstLoop;
    OnAnimationStart(id, first);
    // A start handler may have stopped or restarted it.
    it = m_running.find(id);
    // A handler that restarts its own animation on each start event must not step here; the
    // missing or changed entry is caught before it is used.
    if (it == m_running.end() || it->second.currentFrame != frame) return;
    it->second.firstLoop = false;
  }
  OnAnimationStep(total, frame, id);
  it = m_running.find(id);
  if (it == m_running.end() || it->second.currentFrame != frame || it->second.totalFrames != total) return;
  // With a total of 3 the steps are 0, 1, 2 and 3, so a run takes four ticks.
  if (frame < total) {
    ++it->second.currentFrame;
    return;
  }
  if (it->second.loop) {
    it->second.currentFrame = 0;
    return;
  }
  StopAnimation(id);
}

}  // namespace DuiLib
