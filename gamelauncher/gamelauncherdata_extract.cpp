// Worker half: extraction of the verified packages: its progress, the
// extraction records, the end of an install or update, or the failure box.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "archive/include/archive/archive.h"
#include "foundation/configfile.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/packagerecord.h"
#include "foundation/utils.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/textformat.h"
#include "uikit/messageloop.h"
#include "uikit/window.h"

using namespace DuiLib;

namespace {

const char* const kFunc = "CGameLauncherWnd::UncompressGameThread";

// The window whose extraction runs; the progress callback gets no pointer of its own.
std::atomic<CGameLauncherWnd*> g_extractingWindow{nullptr};

// The version file of the folder names the version (read back after a save).
bool VersionFileHolds(const std::wstring& folder, const std::wstring& version) {
  const std::wstring path = CGameCilentRuntime::GameVersionIniPath(folder);
  if (!IsFileReadable(path)) return false;
  CConfigFile file(path);
  return Utf8ToUnicode(file.GetValue("GAME", "gameversion")) == version;
}

}  // namespace

void CGameLauncherWnd::InitArchiveClient() {
  m_archiveReady = Initialize();
  if (m_archiveReady) {
    VLOG(L"7z初始化成功");
  } else {
    PostEvent(L"launcher_mainInterface.start_launcher.7z_init_failed", "");
    VLOG(L"7z初始化失败");
  }
}

void CGameLauncherWnd::UncompressGame() {
  if (!m_extractQueue.empty()) m_extractingPath = m_extractQueue.front();
  if (m_extractingPath.empty()) return;
  g_extractingWindow = this;
  StartWorker(PipelineThreads::kExtract, &CGameLauncherWnd::UncompressGameThread);
}

bool CGameLauncherWnd::UncompressProgress(float percent, int /*user*/) {
  CGameLauncherWnd* wnd = g_extractingWindow.load();
  if (wnd == nullptr) return false;
  PostMessage(wnd->m_hWnd, WM_UNCOMPRESS_PERCENT, static_cast<WPARAM>(percent), 0);
  return !wnd->CancelExtract();
}

void CGameLauncherWnd::UncompressGameThread(CGameLauncherWnd* wnd) {
  const std::wstring archive = wnd->m_extractingPath;
  const std::wstring folder = CGameCilentRuntime::GetInstance()->GameSavePath();
  const int result = Uncompress(archive.c_str(), folder.c_str(), &CGameLauncherWnd::UncompressProgress, 0);
  if (result == kUncompressOk) {
    wnd->ReportMainInterfaceStatus(kStatusUncompressDone, "uncompress package finished: " + UnicodeToUtf8(archive));
    PostMessage(wnd->m_hWnd, WM_UNCOMPRESS_DONE, 0, 0);
  } else if (!wnd->CancelExtract()) {
    wnd->ReportMainInterfaceStatus(kStatusUncompressFailed, FormatString("compress file failed: %s,code=%d",
                                                                         UnicodeToUtf8(archive).c_str(), result));
    PostMessage(wnd->m_hWnd, WM_UNCOMPRESS_FAILED, 0, 0);
  } else {
    VLOGF(kFunc, L"解压被取消：" + archive + L" code=" + std::to_wstring(result));
  }
}

void CGameLauncherWnd::DeleteExtractedArchives() {
  // Each archive is held open across its deletion: the name goes at once,
  // and freeing its blocks (a good part of a second for a large package)
  // waits for the close, which a worker does instead of the window.
  std::vector<int> held;
  for (const std::wstring& archive : m_extractedArchives) {
    const int fd = open(UnicodeToUtf8(archive).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ForceDeleteFile(archive);
    if (fd >= 0) held.push_back(fd);
  }
  m_extractedArchives.clear();
  if (held.empty()) return;
  const auto release = [held] {
    for (const int fd : held) close(fd);
  };
  if (!m_threads.Start(PipelineThreads::kRelease, release)) release();
}

void CGameLauncherWnd::UncompressSuccess() {
  m_threads.Join(PipelineThreads::kExtract);
  const auto it = std::find(m_extractQueue.begin(), m_extractQueue.end(), m_extractingPath);
  if (it != m_extractQueue.end()) m_extractQueue.erase(it);
  // The archive stays until the install is on record: a close or a kill
  // before that leaves it to be extracted again, not downloaded again.
  m_extractedArchives.push_back(m_extractingPath);

  m_packageRecords.push_back(PackageRecord{m_packageUrl, m_localPackagePath, m_packageMd5});
  const std::wstring serverVersion = Utf8ToUnicode(m_serverGameInfo.gameVersion);
  const std::wstring recordPath = PackageRecordFilePath(serverVersion);
  if (!recordPath.empty()) CGameCilentRuntime::WritePackageRecords(recordPath, m_packageRecords);

  if (!m_extractQueue.empty()) {
    ++m_extractedCount;
    UncompressGame();
    return;
  }

  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  runtime->SetGameVersion(serverVersion);
  runtime->SaveConfig();
  if (!VersionFileHolds(runtime->GameSavePath(), serverVersion)) {
    // Without the version on disk the next start would install it all again.
    VLOG(L"游戏版本文件写入失败");
    ShowErrorDialog(Text(L"HINT"), Text(L"GAME_INSTALL_FILE_EXCEPTION"), true, false, false);
    return;
  }
  DeleteExtractedArchives();
  SetStepVersionText(L"NO_VERSION");
  AddGamesToFirewall();
  for (CControlUI* c :
       {static_cast<CControlUI*>(uncompress_progress), static_cast<CControlUI*>(down_progress), label_uncompress}) {
    c->SetVisible(false);
  }
  btn_startgame->SetEnabled(true);
  ShowOnlyButton(btn_startgame);
  SetAutoExecuteBtn(btn_startgame);
  m_allowUpdate = 1;
  m_threads.EndActivity(PipelineThreads::kPackage);
  FlashWindow(m_hWnd, true);
  ReportMainInterfaceStatus(kStatusShowStartButton, "show start game btn");
  PostMessage(m_hWnd, WM_AUTO_EXECUTE, 0, 0);
}

void CGameLauncherWnd::ShowUncompressProgress(DuiLib::WPARAM wParam, DuiLib::LPARAM /*lParam*/) {
  // A late message after the run was reset has nothing to divide by.
  if (m_packageCount <= 0) return;
  const int64_t overall =
      std::min<int64_t>((static_cast<int64_t>(wParam) + int64_t{m_extractedCount} * 100) / m_packageCount, 100);
  // The library reports many times per percent; a pass that changes
  // nothing shown must not repaint the window (it competes with the
  // extraction for the CPU).
  const std::wstring text = FormatText(L"UNCOMPRESS_ING", {static_cast<int>(overall)});
  if (uncompress_progress->GetValue() != overall) uncompress_progress->SetValue(static_cast<int>(overall));
  if (label_uncompress->GetText() != text) label_uncompress->SetText(text);
}

void CGameLauncherWnd::ShowInstallFailure() {
  const double needed = m_uncompressSize / 1048576;
  double freeMiB = 0;
  const std::wstring folder = CGameCilentRuntime::GetInstance()->GameSavePath();
  // Free space of the folder or of its nearest existing parent; unknown
  // space gives the general text.
  std::wstring probe = folder;
  while (!probe.empty() && !IsDirectoryExist(probe)) {
    const size_t slash = probe.find_last_of(L'/', probe.size() > 1 ? probe.size() - 2 : 0);
    probe = slash == std::wstring::npos ? L"" : probe.substr(0, slash + 1);
  }
  const bool freeKnown = !probe.empty() && GetDiskFreeSpaceGB(probe, freeMiB) >= 0;
  if (freeKnown && needed > freeMiB) {
    ShowErrorDialog(Text(L"HINT_INSTALL"), FormatText(L"GAME_INSTALL_FILE_FAILED_EXCEPTION", {needed}), true, false,
                    false);
  } else {
    ShowErrorDialog(Text(L"HINT"), Text(L"GAME_INSTALL_FILE_EXCEPTION"), true, false, false);
  }
}
