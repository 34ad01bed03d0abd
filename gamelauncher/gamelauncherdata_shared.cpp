// Worker half: the helpers the pipeline steps share (checking text and its
// dots, speed texts, worker start).
#include <mutex>

#include "foundation/logger.h"
#include "foundation/utils.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "uikit/window.h"

namespace {

// Dot counters of timers 21 and 24: process-wide, never reset.
int g_dots21 = 0;
int g_dots24 = 0;

}  // namespace

// The text is set on a worker and read by the dots animation, so both sides take the lock and
// readers get a copy.
void CGameLauncherWnd::SetCheckingText(const std::wstring& text) {
  std::lock_guard<std::mutex> lock(m_checkingTextLock);
  m_checkingText = text;
}

std::wstring CGameLauncherWnd::CheckingText() {
  std::lock_guard<std::mutex> lock(m_checkingTextLock);
  return m_checkingText;
}

bool CGameLauncherWnd::WindowAlive() const { return !m_threads.StopRequested() && DuiLib::IsWindow(m_hWnd); }

// On failure the matching activity is ended here, so callers may ignore the result: a refused
// kVerify ends kPackage, a refused kLocalMd5 ends kCheck.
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

void CGameLauncherWnd::AnimateCheckingDots(uintptr_t timer) {
  int& counter = timer == kCheckingDotsTimer ? g_dots21 : g_dots24;
  static const wchar_t* const kDots[3] = {L"...", L".", L".."};
  // The counter picks the dots by remainder: 0 gives three, 1 gives one, 2 gives two, then it
  // starts over.
  label_compremd5->SetText(CheckingText() + kDots[counter % 3]);
  ++counter;
}

std::wstring CGameLauncherWnd::SpeedText(double speed, bool repair) {
  const wchar_t* units[3] = {repair ? L"%.2lfMB/s" : L"%.2lfMb/s", repair ? L"%.2lfKB/s" : L"%.2lfKb/s",
                             repair ? L"%.2lfB/s" : L"%.2lfb/s"};
  // Both limits are strict, so exactly 1048576 still reads 1024.00 in the K unit, while 1536 reads
  // 1.50. The repair flag changes only the letter case of the unit.
  if (speed > 1048576) return FormatWString(units[0], speed / 1048576);
  if (speed > 1024) return FormatWString(units[1], speed / 1024);
  return FormatWString(units[2], speed);
}
