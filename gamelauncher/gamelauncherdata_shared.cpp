// Worker half: the helpers the pipeline steps share (checking text, worker
// start).
#include <mutex>

#include "foundation/logger.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "uikit/window.h"

void CGameLauncherWnd::SetCheckingText(const std::wstring& text) {
  std::lock_guard<std::mutex> lock(m_checkingTextLock);
  m_checkingText = text;
}

std::wstring CGameLauncherWnd::CheckingText() {
  std::lock_guard<std::mutex> lock(m_checkingTextLock);
  return m_checkingText;
}

bool CGameLauncherWnd::WindowAlive() const { return !m_threads.StopRequested() && DuiLib::IsWindow(m_hWnd); }

bool CGameLauncherWnd::StartWorker(PipelineThreads::Kind kind, void (*proc)(CGameLauncherWnd*)) {
  const bool started = m_threads.Enabled() && m_threads.Start(kind, [this, proc] { proc(this); });
  if (!started) {
    VLOG(L"pipeline thread not started");
    // The activity the thread belonged to ends with it.
    const bool check = kind == PipelineThreads::kVersionCheck || kind == PipelineThreads::kGameData ||
                       kind == PipelineThreads::kLocalMd5;
    m_threads.EndActivity(check ? PipelineThreads::kCheck : PipelineThreads::kPackage);
  }
  return started;
}
