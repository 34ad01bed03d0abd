// What tests read of a main window, and the few states they put it in
// directly, so that no test reaches into the window's members.
//   EXPECT_EQ(View(wnd).AllowUpdate(), 1);
//   wnd->ShowOnlyButton(View(wnd).Controls().btn_download);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gamelauncher/gamelauncherwnd.h"

class GameLauncherWndView {
 public:
  explicit GameLauncherWndView(CGameLauncherWnd& wnd) : m_wnd(wnd) {}

  // The skin's controls and the home-page panels. The controls are the
  // paint manager's; tests drive and read them as a player would.
  const launcherwnd::Controls& Controls() const { return m_wnd; }

  // Version check and chosen package.
  const ServerGameInfo& GameInfo() const { return m_wnd.m_serverGameInfo; }
  const std::vector<std::wstring>& ApiHosts() const { return m_wnd.m_apiHosts; }
  const std::wstring& LauncherVersion() const { return m_wnd.m_launcherVersion; }
  int32_t MirrorIndex() const { return m_wnd.m_mirrorIndex; }
  const std::string& LocalPackageMd5() const { return m_wnd.m_localPackageMd5; }
  std::wstring CheckingText() const { return m_wnd.CheckingText(); }
  int32_t StopFlag() const { return m_wnd.m_stopFlag.load(); }

  // The owner of the window's workers; a test may start a stand-in worker on it.
  PipelineThreads& Threads() const { return m_wnd.m_threads; }

  // Package download and extraction.
  UrlDownloaderCURL& Downloader() const { return m_wnd.m_downloader; }
  const std::vector<std::string>& DownloadQueue() const { return m_wnd.m_downloadQueue; }
  const std::vector<std::wstring>& ExtractQueue() const { return m_wnd.m_extractQueue; }
  const std::wstring& CurrentUrl() const { return m_wnd.m_currentUrl; }
  double TotalBytes() const { return m_wnd.m_totalBytes; }
  int32_t PackageCount() const { return m_wnd.m_packageCount; }
  int32_t ExtractedCount() const { return m_wnd.m_extractedCount; }
  int32_t IsUpdate() const { return m_wnd.m_isUpdate; }
  // The action the window may take (1: a download, start or repair may begin).
  int32_t AllowUpdate() const { return m_wnd.m_allowUpdate.load(); }

  // Repair.
  const std::vector<VersionFileInfo>& RepairFiles() const { return m_wnd.m_repairFiles; }
  bool RepairDownloadActive() const { return m_wnd.m_repairDownloadActive.load(); }
  const std::shared_ptr<CMultiDownloader>& RepairDownloader() const { return m_wnd.m_repairDownloader; }

  // Game start.
  int GameProcess() const { return m_wnd.m_gameProcess.load(); }
  pid_t GamePid() const { return m_wnd.m_gamePid; }
  const std::string& ClickId() const { return m_wnd.m_clickId; }
  bool GameStarted() const { return m_wnd.m_gameStarted.load(); }
  bool PendingUpdatePopup() const { return m_wnd.m_pendingUpdatePopup; }
  DuiLib::CControlUI* AutoExecuteBtn() const { return m_wnd.m_autoExecuteBtn.load(); }
  bool AutoClick() const { return m_wnd.m_autoClick; }
  int64_t StartMs() const { return m_wnd.m_startMs; }

  // Home page.
  int32_t NewsLoaded() const { return m_wnd.m_newsLoaded.load(); }
  std::string BackgroundUrl() const {
    std::lock_guard<std::mutex> lock(m_wnd.m_homeMutex);
    return m_wnd.m_backgroundUrl;
  }

  // Dialogs and closing.
  DuiLib::HWND SettingDlg() const { return m_wnd.m_settingDlg; }
  DuiLib::HWND LauncherUpdateDlg() const { return m_wnd.m_launcherUpdateDlg; }
  DuiLib::HWND ErrorDlg() const { return m_wnd.m_errorDlg; }
  bool MayClose() const { return m_wnd.m_mayClose; }
  bool RestartAfterClose() const { return m_wnd.m_restartAfterClose; }

  // Set-up hooks: a state the window would reach the long way (a checked
  // game, a queued download, a running repair, a fetched home page), for a
  // test of what comes next.
  // The version check's answer as the test wants it.
  ServerGameInfo& EditGameInfo() const { return m_wnd.m_serverGameInfo; }
  void SetApiHosts(std::vector<std::wstring> hosts) const { m_wnd.m_apiHosts = std::move(hosts); }
  void SetDownloaderKey(std::wstring key) const { m_wnd.m_downloaderKey = std::move(key); }
  void SetLauncherVersion(std::wstring version) const { m_wnd.m_launcherVersion = std::move(version); }
  void SetStartMs(int64_t ms) const { m_wnd.m_startMs = ms; }
  void SetAllowUpdate(int32_t allow) const { m_wnd.m_allowUpdate = allow; }
  // The download thread's stop request, as a pause sets it.
  void SetStopFlag(int32_t stop) const { m_wnd.m_stopFlag = stop; }
  void SetDownloadQueue(std::vector<std::string> urls) const { m_wnd.m_downloadQueue = std::move(urls); }
  void SetIsUpdate(int32_t isUpdate) const { m_wnd.m_isUpdate = isUpdate; }
  void SetDownloadErrorText(std::wstring text) const { m_wnd.m_downloadErrorText = std::move(text); }
  void SetPackageCount(int32_t packages) const { m_wnd.m_packageCount = packages; }
  void SetExtractedCount(int32_t extracted) const { m_wnd.m_extractedCount = extracted; }
  void SetRepairDownloadActive(bool active) const { m_wnd.m_repairDownloadActive = active; }
  void SetRepairDownloader(std::shared_ptr<CMultiDownloader> downloader) const {
    m_wnd.m_repairDownloader = std::move(downloader);
  }
  void SetRepairScanText(std::wstring text) const { m_wnd.m_repairScanText = std::move(text); }
  // A repair list of this many (empty) files, for the count the screen shows.
  void SetRepairFileCount(size_t count) const { m_wnd.m_repairFiles.resize(count); }
  void SetPendingUpdatePopup(bool pending) const { m_wnd.m_pendingUpdatePopup = pending; }
  // The automatic press, without the checks SetAutoExecuteBtn makes.
  void SetAutoExecuteBtn(DuiLib::CControlUI* button) const { m_wnd.m_autoExecuteBtn = button; }
  void SetRestartAfterClose(bool restart) const { m_wnd.m_restartAfterClose = restart; }
  void SetBackgroundUrl(std::string url) const {
    std::lock_guard<std::mutex> lock(m_wnd.m_homeMutex);
    m_wnd.m_backgroundUrl = std::move(url);
  }
  void SetWebPay(WebPayInfo pay) const {
    std::lock_guard<std::mutex> lock(m_wnd.m_homeMutex);
    m_wnd.m_webPay = std::move(pay);
  }
  void SetDownloadApp(DownloadAppInfo app) const {
    std::lock_guard<std::mutex> lock(m_wnd.m_homeMutex);
    m_wnd.m_downloadApp = std::move(app);
  }

 private:
  CGameLauncherWnd& m_wnd;
};

inline GameLauncherWndView View(CGameLauncherWnd& wnd) { return GameLauncherWndView(wnd); }
inline GameLauncherWndView View(CGameLauncherWnd* wnd) { return GameLauncherWndView(*wnd); }
inline GameLauncherWndView View(const std::unique_ptr<CGameLauncherWnd>& wnd) { return GameLauncherWndView(*wnd); }
