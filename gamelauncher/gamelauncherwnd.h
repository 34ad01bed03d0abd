// The launcher's main window: the screen half (controls, private messages,
// timers, the action button, dialogs, tray) and the members the pipeline
// threads share with it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/md5.h"
#include "foundation/packagerecord.h"
#include "gamelauncher/answers/gameveroperator.h"
#include "gamelauncher/answers/servergameinfo.h"
#include "gamelauncher/common/urldownloadercurl.h"
#include "gamelauncher/gamelauncherwnd_state.h"
#include "gamelauncher/homepage.h"
#include "gamelauncher/launcherwindowoptions.h"
#include "gamelauncher/pipelinethreads.h"
#include "uikit/button.h"
#include "uikit/edit.h"
#include "uikit/progress.h"
#include "uikit/taskbar.h"
#include "uikit/tray.h"
#include "uikit/windowimplbase.h"

class CAnnWnd;
class CToolbarWnd;
class CMultiDownloader;
class AdExtParams;
struct DownloadItem;
struct tagDownloadItemResult;

// The main window's notification-area icon and its callback message.
constexpr int kTrayIconId = 130;
constexpr DuiLib::UINT WM_TRAY_ICON = DuiLib::WM_USER + 1;

// Private messages of the main window.
constexpr DuiLib::UINT WM_ANN_DATA_READY = DuiLib::WM_USER + 101;
constexpr DuiLib::UINT WM_TOOLBAR_DATA_READY = DuiLib::WM_USER + 103;
constexpr DuiLib::UINT WM_LAUNCHER_UPDATE_FOUND = DuiLib::WM_USER + 104;
constexpr DuiLib::UINT WM_LOCAL_PACKAGE_MD5_DONE = DuiLib::WM_USER + 108;
constexpr DuiLib::UINT WM_DOWNLOAD_PERCENT = DuiLib::WM_USER + 109;
constexpr DuiLib::UINT WM_UNCOMPRESS_PERCENT = DuiLib::WM_USER + 110;
constexpr DuiLib::UINT WM_UNCOMPRESS_DONE = DuiLib::WM_USER + 111;
constexpr DuiLib::UINT WM_UNCOMPRESS_FAILED = DuiLib::WM_USER + 112;
constexpr DuiLib::UINT WM_PACKAGE_DOWNLOADED = DuiLib::WM_USER + 113;
constexpr DuiLib::UINT WM_PACKAGE_MD5_READY = DuiLib::WM_USER + 114;
constexpr DuiLib::UINT WM_PACKAGE_DOWNLOAD_FAILED = DuiLib::WM_USER + 115;
constexpr DuiLib::UINT WM_VERSION_CHECK_FAILED = DuiLib::WM_USER + 117;
constexpr DuiLib::UINT WM_RUN_VERSION_CHECK = DuiLib::WM_USER + 118;
constexpr DuiLib::UINT WM_TRAY_COMMAND = DuiLib::WM_USER + 120;
constexpr DuiLib::UINT WM_START_REPAIR = DuiLib::WM_USER + 121;
constexpr DuiLib::UINT WM_REPAIR_SCAN_PROGRESS = DuiLib::WM_USER + 122;
constexpr DuiLib::UINT WM_REPAIR_SCAN_DONE = DuiLib::WM_USER + 123;
constexpr DuiLib::UINT WM_REPAIR_PROGRESS_TEXT = DuiLib::WM_USER + 124;
constexpr DuiLib::UINT WM_REPAIR_PERCENT = DuiLib::WM_USER + 125;
constexpr DuiLib::UINT WM_REPAIR_SPEED = DuiLib::WM_USER + 126;
constexpr DuiLib::UINT WM_REPAIR_RESULT = DuiLib::WM_USER + 127;
constexpr DuiLib::UINT WM_REPAIR_ITEM_FAILED = DuiLib::WM_USER + 128;
constexpr DuiLib::UINT WM_REPAIR_ITEM_DONE = DuiLib::WM_USER + 129;
constexpr DuiLib::UINT WM_REPAIR_CONFIG_FAILED = DuiLib::WM_USER + 130;
constexpr DuiLib::UINT WM_SHOW_MOBILE_GUIDE = DuiLib::WM_USER + 131;
constexpr DuiLib::UINT WM_PAY_IMAGE_READY = DuiLib::WM_USER + 132;
constexpr DuiLib::UINT WM_AUTO_UPDATE = DuiLib::WM_USER + 133;
constexpr DuiLib::UINT WM_SHOW_UPDATE_POPUP = DuiLib::WM_USER + 134;
constexpr DuiLib::UINT WM_AUTO_EXECUTE = DuiLib::WM_USER + 135;
constexpr DuiLib::UINT WM_RECHECK_AFTER_GAME = DuiLib::WM_USER + 136;
constexpr DuiLib::UINT WM_SHOW_RESERVATION = DuiLib::WM_USER + 137;
constexpr DuiLib::UINT WM_AUTO_DOWNLOAD = DuiLib::WM_USER + 138;
// The size query of the inconsistent install has its answer in m_packageSize.
constexpr DuiLib::UINT WM_PACKAGE_SIZE_READY = DuiLib::WM_USER + 139;

// Timers of the main window (set on its handle, arriving as WM_TIMER).
constexpr uintptr_t kCheckingDotsTimer = 21;    // checking dots while the version check runs
constexpr uintptr_t kBackgroundTimer = 22;      // one shot: apply the downloaded background
constexpr uintptr_t kLocalCheckTimer = 23;      // one shot: local package check on the UI thread
constexpr uintptr_t kMd5DotsTimer = 24;         // dots while package MD5s are computed
constexpr uintptr_t kDownloadDetailTimer = 25;  // download-detail telemetry
constexpr uintptr_t kBannerTimer = 100;         // next banner page

// Status codes of the pipeline's "launcher_mainInterface.0.show" event.
enum MainInterfaceStatus : int {
  kStatusUpdateLauncher = 1,
  kStatusUncompressStart = 2,
  kStatusShowStartButton = 3,
  kStatusShowDownloadButton = 4,
  kStatusShowContinueButton = 5,
  kStatusShowUpdateButton = 6,
  kStatusDownloadDone = 7,
  kStatusDownloadFailed = 8,
  kStatusCompareMd5 = 9,
  kStatusCompareMd5Done = 10,
  kStatusUncompressDone = 11,
  kStatusUncompressFailed = 12,
};

// States of CGameLauncherWnd::m_newsLoaded: one fetch at a time, one answer per run.
enum NewsLoadState : int32_t { kNewsIdle = 0, kNewsFetching = 1, kNewsLoaded = 2 };

class CGameLauncherWnd : public DuiLib::WindowImplBase, private launcherwnd::Controls {
  // The home-page panels report through the window's telemetry.
  friend class CAnnWnd;
  friend class CToolbarWnd;
  // What tests read of the window and the states they set up (tests/support).
  friend class GameLauncherWndView;
  // The game update popup starts the update download itself.
  friend class CGameUpdatePopDlg;

 public:
  // The process's main window object, made on the first call with options (UI thread).
  static CGameLauncherWnd* GetInstance(LauncherWindowOptions options = {});
  // Deletes the object made by GetInstance (its destructor saves the settings).
  static void DestroyInstance();

  // Removes the game's advertising registry values and composes the launcher
  // action report "start". Runs once on the main thread before the window exists.
  static void ExecuteAdParam();

  using EventSink = LauncherWindowOptions::EventSink;
  using Timings = LauncherWindowOptions::Timings;
  // The window's telemetry path for the dialogs: the live window's sink, the
  // reporter when there is none.
  static void ReportEvent(const std::wstring& eventId, const std::wstring& page, const std::string& ext);
  // Off in window tests: no cloud configuration thread, no network diagnosis.
  bool BackgroundServicesEnabled() const { return m_options.backgroundServices; }
  // Periods the pipeline uses.
  const Timings& GetTimings() const { return m_options.timings; }

  explicit CGameLauncherWnd(LauncherWindowOptions options = {});
  ~CGameLauncherWnd() override;

  const wchar_t* GetWindowClassName() const override { return L"CGameLauncherWnd"; }
  std::wstring GetSkinFile() override { return L"XML_LAUNCHER"; }
  DuiLib::LRESULT HandleMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam) override;
  // Ends the message loop once the window is gone.
  void OnFinalMessage(DuiLib::HWND hwnd) override;
  void InitWindow() override;
  void OnClick(DuiLib::TNotifyUI& msg) override;
  void Notify(DuiLib::TNotifyUI& msg) override;
  DuiLib::CControlUI* CreateControl(const wchar_t* className) override;
  // Neither Enter nor Escape is a default key here.
  bool ResponseDefaultKeyEvent(DuiLib::WPARAM) override { return false; }
  DuiLib::LRESULT OnMouseMove(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam, bool& handled) override;
  DuiLib::LRESULT HandleCustomMessage(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam,
                                      bool& handled) override;
  DuiLib::LRESULT OnTimer(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam, bool& handled);

  // Package downloader callbacks (download thread).
  void OnDownloadPercent(int percent);
  bool IsDownloadStopped();
  void OnCloudConfigReady();
  void SetTaskbarProgressState(int state);
  void SetTaskbarProgressValue(uint64_t completed, uint64_t total);

  // Action button and pipeline entry points.
  void ShowOnlyButton(DuiLib::CControlUI* button);
  void SetFeatureDownBtnText(const std::wstring& text);
  void GetDownloaderKey();
  void InitGameConfig();
  void CompareGameVersion();
  void StartDownload(int isUpdate);
  void StartUpdateDownload() { StartDownload(1); }
  void OnCancleDownloadBtnClick();
  void OnContinueDownloadBtnClick();
  void ResetProgressUi(bool startEnabled);

  // Install folder.
  void OnChoosePathBtnClick();
  void OnChoosePathOKBtnClick();

  // Game start.
  void OnStartGameBtnClick(std::wstring program);
  void GameQuitCheckUpdate();
  void PostPendingUpdatePop();
  bool CanAutoExecuteStart();
  // The advertising parameters the net-bar flag is read from; null: the process's own.
  void SetAdExtParams(std::shared_ptr<AdExtParams> params) { m_adExtParams = std::move(params); }
  void SetAutoExecuteBtn(DuiLib::CControlUI* button);

  // Dialogs.
  void OnSettingBtn();
  void ShowLauncherUpdateDlg();
  void ShowErrorDialog(std::wstring title, std::wstring message, bool exitAfter, bool retry, bool repair);
  void ShowTrayMenu(int x, int y);
  // The version line as the folder choice shows it.
  void SetStepVersionTextForScreens() { SetStepVersionText(L"NO_VERSION"); }

  // Pipeline steps that run elsewhere (worker half).
  void GetFilesMd52();
  void UncompressSuccess();
  void DownloadSuccess();
  void CompareAllFileMd5();
  void OnRepairGame();
  void OnDownloadRepairFiles();
  void HandleSettingConfig();
  void AddGamesToFirewall();
  static void DiffGameFilesThread(CGameLauncherWnd* wnd);
  // Repair engine callbacks (engine threads).
  void UpdateProgress(int64_t total, int64_t downloaded);
  void UpdateSpeed(int64_t bytesPerSecond, int64_t secondsLeft);
  void DownloadGameResult(int code, const std::string& message);
  void UpdateDownloadItemResult(const DownloadItem& item, const tagDownloadItemResult& result);
  // "speed_limit" (KB/s text) as KB/s: its leading integer, held to 0 ... 2097151
  // so that the bytes figure fits both download engines.
  static int64_t SpeedLimitKBps(const std::wstring& setting);
  void OnMobileTipsClick();
  void OnWebPayClick();
  static void InitGetHomePageThread(CGameLauncherWnd* wnd);
  static void GetFileMD5Thread(CGameLauncherWnd* wnd);
  static void DownloadGameThread(CGameLauncherWnd* wnd);
  // Waits for the game (pidfd, owned and closed here) or the window's stop,
  // which ends the watch and leaves the game running.
  static void CheckGameProcessThread(CGameLauncherWnd* wnd, int pidfd, pid_t pid);
  void StartGameWatch(int pidfd, pid_t pid);

  // Worker half: version check, package choice, local check, download,
  // verification, extraction.
  void GetNewPackageGameInfo();
  static void GetUserGameDataThread(CGameLauncherWnd* wnd);
  void GetGameInfo();
  static void CompareALLFileMD5Thread(CGameLauncherWnd* wnd);
  void UncompressGame();
  static void UncompressGameThread(CGameLauncherWnd* wnd);
  static bool UncompressProgress(float percent, int user);
  // Deletes m_extractedArchives; their blocks are freed on a worker.
  void DeleteExtractedArchives();
  void ReportDownloadDetail();
  void ReportMainInterfaceStatus(MainInterfaceStatus status, std::string message);
  // The home-page fetch after a check.
  void StartNewsFetch();
  // The extraction's cancel flag: set by the close pass, never cleared.
  bool CancelExtract() const { return m_threads.StopRequested(); }
  // Home page (gamelauncherdata_home.cpp). The thread procedures run in the
  // home pool of m_threads.
  static uint32_t GeNewsThread(CGameLauncherWnd* wnd);
  void GetNewsConfig();
  static uint32_t BgImageThread(CGameLauncherWnd* wnd);
  void GeBgImage();
  static uint32_t InitGetPayImgThread(CGameLauncherWnd* wnd);
  // The background an earlier run recorded, decoded off the UI thread at start.
  static uint32_t RecordedBackgroundThread(CGameLauncherWnd* wnd);
  // Starts GeNewsThread (after each version check).
  void StartNewsThread();
  // The process start (start-up sets it), the times the telemetry reports from.
  void SetStartMs(int64_t ms) { m_startMs = ms; }
  int64_t StartMs() const { return m_startMs; }
  // The settings dialog asked for a restart once the window is gone.
  bool RestartAfterClose() const { return m_restartAfterClose; }
  // What the settings dialog shows: this launcher's version and the game's latest.
  const std::wstring& LauncherVersion() const { return m_launcherVersion; }
  const std::string& LatestGameVersion() const { return m_serverGameInfo.gameVersion; }
  // Copies of the home records the fetch writes (any thread).
  WebPayInfo GetWebPay() const;
  DownloadAppInfo GetDownloadApp() const;

 protected:
  friend class CLauncherUpdateWnd;
  // Telemetry, page "launcher_mainInterface" unless given.
  void PostEvent(const std::wstring& eventId, const std::string& ext,
                 const std::wstring& page = L"launcher_mainInterface");
  int64_t NowMs() const;
  std::wstring Text(const wchar_t* key) const;
  std::wstring InstalledVersion() const;
  // Shows the window and brings it forward (restored when minimised).
  void BringForward();
  void WriteInstallRegistry(const std::wstring& folder);
  void SetStepVersionText(const std::wstring& noneKey);

 private:
  void ClosePass();
  // The one stop path of the workers, for the close pass and the destructor:
  // asks every worker to stop, then waits for all of them.
  void StopWorkers();
  void JoinWorkers();
  void OnAutoDownload();
  void OnFeatureDownClick();
  // The reservation dialog; true when it was accepted.
  bool RunReservationDialog();
  void PauseRepairDownloader();
  void ResumeRepairDownloader(int64_t bytesPerSecond);
  void StartCloudConfiguration();
  // Seams to the parts that land with other windows and the worker half.
  void InitArchiveClient();
  void RunNetTryConfiguration();
  void StopNetTry();
  void StopRepairDownloader();
  void ShowGameUpdatePopup();
  // True when a panel swallowed the message (the wheel over the tab captions).
  bool ForwardToPanels(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam);
  void ForwardNotify(DuiLib::TNotifyUI& msg);
  void ForwardMouseMove(DuiLib::UINT msg, DuiLib::WPARAM wParam, DuiLib::LPARAM lParam);
  DuiLib::CControlUI* CreateHomeControl(const wchar_t* className);
  void AdvanceBanner();
  std::string VersionEventVersion() const;
  // Handlers of the private messages and timers (gamelauncherwnd_messages.cpp
  // routes them), each in the file of its step; wParam and lParam as posted.
  void OnTrayIcon(DuiLib::WPARAM wParam, DuiLib::LPARAM lParam);
  void OnTrayCommand(DuiLib::WPARAM wParam, DuiLib::LPARAM lParam);
  void ShowVersionCheckFailure(DuiLib::WPARAM wParam, DuiLib::LPARAM lParam);
  void StartLocalCheck();
  void ShowDownloadProgress(DuiLib::WPARAM wParam, DuiLib::LPARAM lParam);
  void OnPackageDownloadFailed();
  void SendDownloadDetail();
  void ShowUncompressProgress(DuiLib::WPARAM wParam, DuiLib::LPARAM lParam);
  void ShowInstallFailure();
  void ShowRepairScanProgress(DuiLib::WPARAM wParam, DuiLib::LPARAM lParam);
  void ShowRepairProgressText(DuiLib::WPARAM wParam, DuiLib::LPARAM lParam);
  void ShowRepairPercent(DuiLib::WPARAM wParam, DuiLib::LPARAM lParam);
  // False for a negative time left: the handling ends there, unforwarded.
  bool ShowRepairSpeed(DuiLib::WPARAM wParam, DuiLib::LPARAM lParam);
  void OnRepairEnd(DuiLib::WPARAM wParam, DuiLib::LPARAM lParam);
  void OnRepairItemFailed();
  void OnRepairItemDone();
  void OnRepairConfigFailed();
  void ShowMobileGuide();
  void ShowPayCentreButton();
  void ApplyDownloadedBackground();
  void OnAutoUpdate();
  void OpenGameUpdatePopup();
  void OnAutoExecute();
  void ShowReservation();
  void AnimateCheckingDots(uintptr_t timer);
  // The handlers log under the dispatcher's name.
  static constexpr const char* kMessageLogName = "CGameLauncherWnd::HandleCustomMessage";
  // A speed in bytes per second as text: the download's units ("Mb/s", "Kb/s",
  // "b/s") or the repair's ("MB/s", "KB/s", "B/s").
  static std::wstring SpeedText(double speed, bool repair);
  // Pipeline helpers.
  bool WindowAlive() const;
  // False when the thread was not started (closing, or the pipeline off).
  bool StartWorker(PipelineThreads::Kind kind, void (*proc)(CGameLauncherWnd*));
  // Ends the check on the unreadable-answer screen (a bad field of the answer).
  void FailCheckUnreadable(const char* field);
  // HEAD of the package URL, then of each mirror; the announced size when all fail.
  void QueryPackageSizeWithMirrors(const std::string& announcedSize, bool checkWindow, bool& windowGone);
  // The chosen package's URL and MD5 are usable; false logs the bad field.
  bool ChosenPackageUsable(const char** field) const;
  // The inconsistent install: the size query on a worker, then the full
  // package offered on the UI thread; the local decision's common end.
  static void PackageSizeThread(CGameLauncherWnd* wnd);
  void OfferFullPackage();
  void FinishLocalDecision();
  void SetCheckingText(const std::wstring& text);
  std::wstring CheckingText();
  std::mutex m_checkingTextLock;
  // Home page workers; none starts once the workers were asked to stop.
  void StartHomeThread(uint32_t (*proc)(CGameLauncherWnd*));
  void CheckBackground(const std::string& url, const std::string& md5);
  // Guards the home records m_backgroundUrl, m_webPay, m_downloadApp.
  mutable std::mutex m_homeMutex;
  // Every worker thread the window starts, and their one stop token.
  PipelineThreads m_threads;

  // Dialogs and closing.
  DuiLib::HWND m_settingDlg = nullptr;
  DuiLib::HWND m_launcherUpdateDlg = nullptr;
  DuiLib::HWND m_errorDlg = nullptr;
  bool m_closing = false;
  bool m_mayClose = true;
  DuiLib::CTrayIcon m_trayIcon;

  // Version check and chosen package.
  std::wstring m_downloaderKey;
  std::vector<std::wstring> m_apiHosts;
  ServerGameInfo m_serverGameInfo;
  std::string m_packageUrl;
  std::vector<std::string> m_mirrorUrls;
  int32_t m_mirrorIndex = -1;
  std::string m_packageMd5;
  double m_packageSize = 0, m_uncompressSize = 0;
  bool m_isSdkDiff = false;
  std::string m_localPackagePath, m_localPackageMd5;
  std::wstring m_launcherVersion;
  std::wstring m_checkingText;
  Md5 m_md5;
  std::atomic<int32_t> m_stopFlag{0};

  // Package download, extraction, records.
  UrlDownloaderCURL m_downloader;
  std::vector<std::string> m_downloadQueue, m_downloadedList;
  std::vector<std::wstring> m_extractQueue;
  std::string m_backgroundUrl;
  std::vector<PackageRecord> m_packageRecords;
  std::wstring m_currentUrl;
  std::wstring m_extractingPath;
  // Archives of this run already extracted: deleted once the version is saved.
  std::vector<std::wstring> m_extractedArchives;
  std::wstring m_downloadErrorText;
  double m_totalBytes = 0, m_doneBytes = 0;
  int32_t m_packageCount = 0, m_extractedCount = 0;
  std::unique_ptr<DuiLib::CTaskbarList> m_taskbarList;
  int32_t m_isUpdate = 0;
  // The started game: a pidfd (-1 none; its watch thread owns it) and its pid.
  std::atomic<int> m_gameProcess{-1};
  pid_t m_gamePid = -1;
  std::string m_clickId;
  // Also written by the game watch and package download threads.
  std::atomic<int32_t> m_allowUpdate{0};

  // Home page, repair, times, automatic actions.
  // A NewsLoadState (taken by compare-exchange).
  std::atomic<int32_t> m_newsLoaded{kNewsIdle};
  std::wstring m_repairScanText;
  DownloadAppInfo m_downloadApp;
  std::vector<VersionFileInfo> m_repairFiles;
  int32_t m_repairDoneCount = 0;
  int64_t m_startMs = 0;
  WebPayInfo m_webPay;
  int64_t m_clickMs = 0;
  bool m_restartAfterClose = false;
  bool m_pendingUpdatePopup = false;
  std::atomic<bool> m_gameStarted{false};
  std::atomic<DuiLib::CControlUI*> m_autoExecuteBtn{nullptr};
  bool m_autoClick = false;
  std::shared_ptr<CMultiDownloader> m_repairDownloader;
  // The repair download is running (pause and continue take its branch).
  std::atomic<bool> m_repairDownloadActive{false};
  // What the scan found, handed to the UI thread with WM_REPAIR_SCAN_DONE:
  // the files to download and the permission bits each gets back.
  std::vector<VersionFileInfo> m_repairScanFiles;
  std::vector<uint32_t> m_repairScanModes;
  std::vector<uint32_t> m_repairModes;
  std::shared_ptr<AdExtParams> m_adExtParams;
  // The skin lacked a control the window needs: it only opens and closes.
  bool m_controlsMissing = false;
  // The archive client initialised in InitWindow.
  bool m_archiveReady = false;
  // Given at construction, never changed (read from any thread).
  const LauncherWindowOptions m_options;
};
