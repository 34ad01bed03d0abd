// Worker half: the watch of the started game.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "uikit/window.h"

using namespace DuiLib;

namespace {

// Waits until the game has ended (true) or the stop was signalled (false).
bool WaitForGame(int pidfd, pid_t pid, int stop) {
  if (pidfd < 0) {
    // No pidfd: look at the child between short waits for the stop.
    while (true) {
      if (waitpid(pid, nullptr, WNOHANG) != 0) return true;
      pollfd one{stop, POLLIN, 0};
      if (poll(&one, 1, 100) > 0) return false;
    }
  }
  pollfd fds[2] = {{pidfd, POLLIN, 0}, {stop, POLLIN, 0}};
  while (true) {
    const int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return false;
    if (fds[0].revents != 0) break;
  }
  // Reaped here, so no zombie is left behind.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

void CGameLauncherWnd::StartGameWatch(int pidfd, pid_t pid) {
  if (m_threads.StartPooled(PipelineThreads::kGameWatch,
                            [this, pidfd, pid] { CheckGameProcessThread(this, pidfd, pid); }))
    return;
  // Closing: the game keeps running unwatched.
  if (pidfd >= 0) close(pidfd);
  int watched = pidfd;
  m_gameProcess.compare_exchange_strong(watched, -1);
}

void CGameLauncherWnd::CheckGameProcessThread(CGameLauncherWnd* wnd, int pidfd, pid_t pid) {
  const bool ended = WaitForGame(pidfd, pid, wnd->m_threads.StopDescriptor());
  if (pidfd >= 0) close(pidfd);
  int watched = pidfd;
  wnd->m_gameProcess.compare_exchange_strong(watched, -1);
  // The window is closing: the game keeps running, nothing more is reported.
  if (!ended) return;

  wnd->btn_startgame->SetEnabled(true);
  wnd->m_allowUpdate = 1;
  CompactJsonObject ext;
  ext.AddString("game_version", UnicodeToUtf8(wnd->InstalledVersion()));
  ext.AddInt("cost", wnd->NowMs() - wnd->m_clickMs);
  ext.AddString("click_id", wnd->m_clickId);
  wnd->PostEvent(L"launcher_mainInterface.game_process_close.api", ext.Text());

  if (CGameCilentRuntime::GetInstance()->StartAfterGame() != L"true") return;
  const HWND hwnd = wnd->m_hWnd;
  DuiLib::ShowWindow(hwnd, SW_SHOW);
  if (IsIconic(hwnd)) {
    DuiLib::ShowWindow(hwnd, SW_RESTORE);
    SetForegroundWindow(hwnd);
  }
  wnd->GameQuitCheckUpdate();
}
