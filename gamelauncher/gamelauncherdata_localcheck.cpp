// Worker half: the local package check: started on the UI thread by its
// timer, the MD5 of a package already in the game folder, then the decision
// on what the player sees next.
#include <cerrno>
#include <cstring>

#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/packagerecord.h"
#include "foundation/utils.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/serverpaths.h"
#include "gamelauncher/textformat.h"
#include "uikit/messageloop.h"
#include "uikit/window.h"

using namespace DuiLib;

namespace {
const char* const kThreadFunc = "CGameLauncherWnd::GetFileMD5Thread";
// GetFilesMd52, OfferFullPackage and FinishLocalDecision all log under this name, so a log line
// with it may come from a later step of the same check.
const char* const kFunc = "CGameLauncherWnd::GetFilesMd52";

// Gives two hex digests one case before they are compared: "9e10ab" and "9E10AB" both become
// "9E10AB". The cast to unsigned char is needed because toupper is undefined for negative char
// values.
void UpperInPlace(std::string& text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
}
}  // namespace

// Runs on a worker and touches no controls. It leaves its result in m_localPackagePath and
// m_localPackageMd5 and tells the window by a message; an empty digest means that there is no
// package to compare.
void CGameLauncherWnd::GetFileMD5Thread(CGameLauncherWnd* wnd) {
  VLOGF(kThreadFunc, L"开启比较本地版本信息线程");
  // The local path comes from the package URL, so the file looked at is the one that a download of
  // this URL would be stored as.
  const std::wstring path = PackagePathForUrl(CGameCilentRuntime::GetInstance()->GameSavePath(), wnd->m_packageUrl);
  std::string name;
  PackageFileNameFromUrl(wnd->m_packageUrl, name);
  const std::wstring fileName = Utf8ToUnicode(name);
  // Set whether or not the file exists; GetFilesMd52 uses it once the digest has matched.
  wnd->m_localPackagePath = UnicodeToUtf8(path);
  if (!path.empty() && IsFileReadable(path)) {
    VLOGF(kThreadFunc, L"本地存在文件：" + fileName);
    // A link, FIFO or device there is no package of ours: unreadable, so downloaded over.
    wnd->m_md5.Reset();
    if (wnd->m_md5.UpdateFromFile(UnicodeToUtf8(path))) {
      // The stop flag is looked at after success and after failure alike: a stopped read says
      // nothing about the file, so neither a digest nor an error may be derived from it. No
      // message is posted then.
      if (wnd->m_md5.m_stopDownload.load()) return;
      wnd->m_localPackageMd5 = wnd->m_md5.HexDigest();
      VLOGF(kThreadFunc, L"本地文件：" + fileName);
    } else {
      if (wnd->m_md5.m_stopDownload.load()) return;
      VLOGF(kThreadFunc, L"本地文件打开失败：" + fileName + L" (" + Utf8ToUnicode(strerror(errno)) + L")");
      // An unreadable file is treated like an absent one: with an empty digest GetFilesMd52 queues
      // the package for download.
      wnd->m_localPackageMd5.clear();
    }
  } else {
    VLOGF(kThreadFunc, L"本地不存在文件：" + fileName);
  }
  if (wnd->m_threads.StopRequested()) return;
  VLOGF(kThreadFunc, L"本地文件MD5获取完成");
  // Posted last, after the members are written, so the window's handler finds them complete.
  PostMessage(wnd->m_hWnd, WM_LOCAL_PACKAGE_MD5_DONE, 0, 0);
}

// Turns the local digest into one of three outcomes: extract the package that is already here,
// start the installed game, or offer a download, continuation or update. It works on the controls
// directly, so it belongs on the UI thread. Paths that reach the end close the check through
// FinishLocalDecision; the early returns leave that to others.
void CGameLauncherWnd::GetFilesMd52() {
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  const std::wstring folder = runtime->GameSavePath();
  VLOGF(kFunc, L"开始计算本次需要下载哪些文件");
  // Queues and counters start from nothing because the sums below are added with +=, and a check
  // can run more than once.
  m_downloadQueue.clear();
  m_extractQueue.clear();
  m_totalBytes = 0;
  m_packageCount = 0;
  m_extractedCount = 0;

  // The records belong to the server's version, not the installed one. The path is kept because
  // the reinstall branch below deletes the same file.
  const std::wstring recordPath = PackageRecordFilePath(Utf8ToUnicode(m_serverGameInfo.gameVersion));
  if (!recordPath.empty() && IsFileReadable(recordPath)) {
    VLOGF(kFunc, L"获取历史解压记录：" + recordPath);
    CGameCilentRuntime::ReadPackageRecords(recordPath, m_packageRecords);
  } else {
    VLOGF(kFunc, L"没有历史解压记录");
  }

  // With no package chosen both queues stay empty, which leads to the test of the installed
  // program below. With one chosen, exactly one queue receives it.
  if (!m_packageUrl.empty()) {
    if (m_localPackageMd5.empty()) {
      m_downloadQueue.push_back(m_packageUrl);
      m_totalBytes += m_packageSize;
    } else {
      // Both sides are raised to upper case, as the server's digest and the computed one may
      // differ in case alone.
      UpperInPlace(m_localPackageMd5);
      UpperInPlace(m_packageMd5);
      if (m_localPackageMd5 == m_packageMd5) {
        m_extractQueue.push_back(Utf8ToUnicode(m_localPackagePath));
        ++m_packageCount;
        VLOGF(kFunc, L"此文件存在本地，md5相同，加入待解压队列：" + Utf8ToUnicode(m_packageUrl));
      } else {
        VLOGF(kFunc, L"此文件存在本地，md5不相同，加入待下载队列：" + Utf8ToUnicode(m_packageUrl));
        m_totalBytes += m_packageSize;
        m_downloadQueue.push_back(m_packageUrl);
      }
    }
  }

  if (m_downloadQueue.empty()) {
    VLOGF(kFunc, L"待下载队列为空");
    if (!m_extractQueue.empty()) {
      VLOGF(kFunc, L"待解压队列不为空，开始解压");
      // The activity passes to the package run before extraction begins. FinishLocalDecision ends
      // kCheck at the bottom, while the extraction goes on after this method has returned.
      m_threads.HandActivity(PipelineThreads::kCheck, PipelineThreads::kPackage);
      ShowOnlyButton(btn_startgame);
      btn_startgame->SetEnabled(false);
      label_uncompress->SetText(FormatText(L"UNCOMPRESS_GAME", {L"0%"}));
      label_uncompress->SetVisible(true);
      uncompress_progress->SetValue(0);
      uncompress_progress->SetVisible(true);
      UncompressGame();
      ReportMainInterfaceStatus(kStatusUncompressStart, "uncompress game package");
    } else {
      VLOGF(kFunc, L"待解压队列为空，判断游戏启动文件是否存在");
      std::string exe;
      IsSafeGameExe(m_serverGameInfo.gameExe, &exe);
      // With an empty exe this would be the game folder itself, which is a directory. That is why
      // both tests below ask for a non-empty exe first.
      const std::wstring program = folder + Utf8ToUnicode(exe);
      const std::wstring versionFile = CGameCilentRuntime::GameVersionIniPath(folder);
      if (!exe.empty() && IsDirectoryExist(program)) {
        // No reinstall puts a program where the answer names a folder: an
        // answer error, or every check would forget the game and download it again.
        VLOGF(kFunc, L"启动文件是文件夹：" + program);
        FailCheckUnreadable("game_exe");
        return;
      }
      // The program alone is not enough: without a readable version file the game counts as not
      // installed and goes to the full download.
      if (!exe.empty() && IsFileReadable(program) && IsFileReadable(versionFile)) {
        btn_startgame->SetEnabled(true);
        ShowOnlyButton(btn_startgame);
        SetAutoExecuteBtn(btn_startgame);
        m_allowUpdate = 1;
        VLOGF(kFunc, L"启动文件存在" + program + L" 配置文件存在：" + versionFile + L"  展示开始游戏按钮");
        ReportMainInterfaceStatus(kStatusShowStartButton, "show start game btn");
      } else {
        CompactJsonObject ext;
        ext.AddString("error", FormatString("game exe miss: %s,or game version config miss: %s",
                                            UnicodeToUtf8(program).c_str(), UnicodeToUtf8(versionFile).c_str()));
        PostEvent(L"launcher_mainInterface.get_game_path.failed", ext.Text());
        VLOGF(kFunc, L"启动文件不存在" + program + L" 或者配置文件不存在：" + versionFile + L"  重新下载");
        // Reached when no package had been chosen, yet the program or its version file is absent.
        // The version, the extraction records and the version file are all dropped, otherwise the
        // next check would again take the game for installed.
        m_downloadQueue.clear();
        m_extractQueue.clear();
        runtime->SetGameVersion(L"");
        m_totalBytes = 0;
        VLOGF(kFunc, L"删除解压成功记录文件" + recordPath);
        m_packageRecords.clear();
        if (!recordPath.empty()) ForceDeleteFile(recordPath);
        ForceDeleteFile(versionFile);
        // The full package replaces the empty choice, with the fields that GetGameInfo takes for a
        // first installation.
        m_packageUrl = m_serverGameInfo.packageUrl;
        m_packageMd5 = m_serverGameInfo.packageMd5;
        m_mirrorUrls.push_back(m_serverGameInfo.packageUrlBackup);
        m_uncompressSize = static_cast<double>(ParseSizeText(m_serverGameInfo.packageUncompressSize));
        SetStepVersionText(L"NO_VERSION");
        const char* bad = nullptr;
        if (!ChosenPackageUsable(&bad)) {
          FailCheckUnreadable(bad);
          return;
        }
        // The size query may wait on a silent CDN: it runs on the local-check
        // worker, and WM_PACKAGE_SIZE_READY finishes the decision here.
        if (!StartWorker(PipelineThreads::kLocalMd5, &CGameLauncherWnd::PackageSizeThread)) {
          // Without the worker no WM_PACKAGE_SIZE_READY will come, so the activity is ended here;
          // left open, it would block later ones.
          m_threads.EndActivity(PipelineThreads::kCheck);
        }
        return;
      }
    }
  } else {
    VLOGF(kFunc, L"待下载队列不为空");
    m_doneBytes = 0;
    m_downloader.SetDownloadedSize(0);
    m_downloader.SetTotalSize(m_totalBytes);
    // Three cases follow: nothing installed and no local package gives the download button;
    // nothing installed but a package whose digest differs gives the continue button; an installed
    // version gives the update button.
    const bool installed = !InstalledVersion().empty();
    bool skipToEnd = false;
    if (!installed && m_localPackageMd5.empty()) {
      VLOGF(kFunc, L"本地不存在下载文件，展示开始下载按钮");
      ShowOnlyButton(btn_download);
      ReportMainInterfaceStatus(kStatusShowDownloadButton, "show download game btn");
      m_allowUpdate = 1;
      SetAutoExecuteBtn(btn_download);
    } else if (!installed) {
      VLOGF(kFunc, L"本地存在下载文件，展示继续下载按钮");
      // The continue button gets no SetAutoExecuteBtn, unlike the download button, so this case
      // waits for the player.
      m_currentUrl = Utf8ToUnicode(m_packageUrl);
      btn_continuedownload->SetEnabled(true);
      ShowOnlyButton(btn_continuedownload);
      ReportMainInterfaceStatus(kStatusShowContinueButton, "show continue download game btn");
      m_allowUpdate = 1;
    } else {
      runtime->SetGamePackageMd5(L"");
      runtime->SetGamePackagePath(L"");
      m_isUpdate = 1;
      ShowOnlyButton(btn_updategame);
      ReportMainInterfaceStatus(kStatusShowUpdateButton, "show update download game btn");
      m_allowUpdate = 1;
      VLOGF(kFunc, L"本地版本号不一致，显示更新按钮");
      if (m_isSdkDiff) {
        // An SDK patch starts its update by message, without the pop-up that other updates get.
        PostMessage(m_hWnd, WM_AUTO_UPDATE, 0, 0);
        skipToEnd = true;
      } else {
        PostPendingUpdatePop();
        if (m_localPackageMd5.empty()) SetAutoExecuteBtn(btn_updategame);
      }
    }
    (void)skipToEnd;
  }
  FinishLocalDecision();
}

// Asks for the size of the full package after GetFilesMd52 has fallen back to it. The window test
// is switched off, so windowGone stays false, and the stop request is checked instead before
// posting.
void CGameLauncherWnd::PackageSizeThread(CGameLauncherWnd* wnd) {
  bool windowGone = false;
  wnd->QueryPackageSizeWithMirrors(wnd->m_serverGameInfo.packageSize, false, windowGone);
  if (wnd->m_threads.StopRequested()) return;
  PostMessage(wnd->m_hWnd, WM_PACKAGE_SIZE_READY, 0, 0);
}

// Completes the decision that GetFilesMd52 left open for the size query. m_totalBytes was set to 0
// there, so after the addition it equals the size of this one package.
void CGameLauncherWnd::OfferFullPackage() {
  m_totalBytes += m_packageSize;
  VLOGF(kFunc, L"加入待下载队列：" + Utf8ToUnicode(m_packageUrl));
  m_downloadQueue.push_back(m_packageUrl);
  for (CControlUI* c : {label_speed, label_time, label_perent}) {
    c->SetText(L"");
    c->SetVisible(true);
  }
  m_downloader.SetDownloadedSize(0);
  m_doneBytes = 0;
  m_downloader.SetTotalSize(m_totalBytes);
  ShowOnlyButton(btn_download);
  SetAutoExecuteBtn(btn_download);
  m_allowUpdate = 1;
  VLOGF(kFunc, L"展示下载按钮");
  ReportMainInterfaceStatus(kStatusShowDownloadButton, "show download game btn");
  FinishLocalDecision();
}

// Common end of the local check. The button to press automatically must be set before this, as
// WM_AUTO_EXECUTE is posted first.
void CGameLauncherWnd::FinishLocalDecision() {
  PostMessage(m_hWnd, WM_AUTO_EXECUTE, 0, 0);
  label_compremd5->SetVisible(false);
  KillTimer(m_hWnd, kMd5DotsTimer);
  VLOGF(kFunc, L"本次下载文件计算完成");
  m_threads.EndActivity(PipelineThreads::kCheck);
}

// Timer handler for the step from package choice to local check. A timer repeats until it is
// killed, so kLocalCheckTimer goes first; otherwise its 1 ms period would start the comparison
// again and again.
void CGameLauncherWnd::StartLocalCheck() {
  KillTimer(m_hWnd, kLocalCheckTimer);
  KillTimer(m_hWnd, kCheckingDotsTimer);
  SetTimer(m_hWnd, kMd5DotsTimer, GetTimings().checkingDotsMs);
  SetCheckingText(Text(L"COMPARE_MD5"));
  CompareGameVersion();
}
