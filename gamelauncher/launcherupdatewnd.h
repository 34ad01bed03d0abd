// The launcher's self-update dialog: offers the new version, downloads the
// installer on a thread it owns, checks it against the expected MD5 and starts
// it in a session of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gamelauncher/common/urldownloadercurl.h"
#include "uikit/button.h"
#include "uikit/progress.h"
#include "uikit/tablayout.h"
#include "uikit/taskbar.h"
#include "uikit/windowimplbase.h"

class CGameLauncherWnd;

// Message 22 is the system's WM_ENDSESSION; the kit never sends it.
constexpr DuiLib::UINT WM_LAUNCHER_AUTO_UPDATE = 22;
constexpr DuiLib::UINT WM_CLIENT_DOWNLOAD_PERCENT = DuiLib::WM_USER + 105;
constexpr DuiLib::UINT WM_CLIENT_DOWNLOAD_DONE = DuiLib::WM_USER + 106;
constexpr DuiLib::UINT WM_CLIENT_DOWNLOAD_FAILED = DuiLib::WM_USER + 107;

class CLauncherUpdateWnd : public DuiLib::WindowImplBase {
 public:
  // host: the main window (telemetry, net-bar mode); urls: installer URL, then its backup.
  CLauncherUpdateWnd(CGameLauncherWnd* host, std::wstring versionText, std::vector<std::string> urls,
                     std::string expectedMd5, int64_t timeBase);
  // Cancels a running download and waits for its thread.
  ~CLauncherUpdateWnd() override;

  const wchar_t* GetWindowClassName() const override { return L"CLauncherUpdateWnd"; }
  std::wstring GetSkinFile() override { return L"XML_UPDATE_MSG_BOX"; }
  DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam) override;
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam,
                                      bool& handled) override;

  static void DownloadGameClientThread(CLauncherUpdateWnd* dialog);
  void OnDownloadPercent(int percent);
  bool IsCancelled();

  // Read by the host after the modal loop: the launcher is to end.
  bool CloseLauncher() const { return m_closeLauncher; }

  // "${XDG_CACHE_HOME:-~/.cache}/varnel/update": each process downloads into a
  // private folder made below it; start-up removes what earlier runs left.
  static std::string UpdateRoot();
  static void RemoveStaleUpdateFolders();

  DuiLib::CButtonUI *btnCancel = nullptr, *btnUpdate = nullptr;
  DuiLib::CControlUI *lbUpdateVersion = nullptr, *ibprogress = nullptr;
  DuiLib::CTabLayoutUI* tabdlg = nullptr;
  DuiLib::CProgressUI* client_down_progress = nullptr;

 private:
  void OnTimerStep();
  void AutoUpdate();
  void Report(const wchar_t* eventId, bool withAuto);
  // The private folder of this process, ending with "/"; "" when none can be made.
  static std::string TemporaryFolder();
  // Waits up to ms unless the download is cancelled; false when cancelled.
  bool WaitUnlessCancelled(int ms);

  CGameLauncherWnd* m_host;
  bool m_closeLauncher = false;
  bool m_automatic = false;
  std::wstring m_versionText;
  std::vector<std::string> m_urls;
  std::string m_expectedMd5;
  std::atomic<int32_t> m_cancel{0};
  std::wstring m_progressFormat;
  std::string m_installerPath;  // written by the download thread before it posts
  std::wstring m_failureText;
  UrlDownloaderCURL m_downloader;
  std::unique_ptr<DuiLib::CTaskbarList> m_taskbar;
  int64_t m_timeBase;
  std::unique_ptr<std::thread> m_thread;
  std::mutex m_waitLock;
  std::condition_variable m_wake;
};
