// Worker half: the package download with its retry and mirrors (its progress
// and failure as the window shows them), and the pipeline's telemetry reporters.
#include <cwchar>

#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/productids.h"
#include "foundation/utils.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/serverpaths.h"
#include "gamelauncher/textformat.h"
#include "uikit/messageloop.h"
#include "uikit/window.h"

using namespace DuiLib;

namespace {

const char* const kFunc = "CGameLauncherWnd::DownloadGameThread";

}  // namespace

// The cost field is the time in milliseconds since m_startMs, so a status sent 2500 ms after that
// moment carries 2500. The message must already be UTF-8, which is why callers convert their wide
// texts first.
void CGameLauncherWnd::ReportMainInterfaceStatus(MainInterfaceStatus status, std::string message) {
  CompactJsonObject ext;
  ext.AddString("launcher_version", product::kLauncherVersion);
  ext.AddInt("status", status);
  ext.AddString("status_msg", message);
  ext.AddInt("cost", NowMs() - m_startMs);
  PostEvent(L"launcher_mainInterface.0.show", ext.Text());
}

// The timer is set before the label is looked at, so a moment without speed skips one event but
// leaves the timer running. DownloadGameThread calls this once at its start to set the timer going
// and kills the timer on its pause, success and failure paths.
void CGameLauncherWnd::ReportDownloadDetail() {
  SetTimer(m_hWnd, kDownloadDetailTimer, GetTimings().downloadDetailMs);
  const std::wstring speedText = label_speed->GetText();
  if (speedText.empty() || speedText == L"0Kb/s") return;
  SendDownloadDetail();
}

// Runs on a worker and reduces all attempts to one End value, which the switch at the bottom turns
// into messages, telemetry and button states. A package gets one attempt on its main URL and then
// the mirrors; another file gets two attempts on its own URL and no mirrors.
void CGameLauncherWnd::DownloadGameThread(CGameLauncherWnd* wnd) {
  CGameLauncherWnd& w = *wnd;
  UrlDownloaderCURL& downloader = w.m_downloader;
  w.ReportDownloadDetail();

  const std::string current = UnicodeToUtf8(w.m_currentUrl);
  const bool isPackage = current == w.m_packageUrl;
  const int mirrorCount = static_cast<int>(w.m_mirrorUrls.size());
  // Index into m_mirrorUrls of the mirror an earlier pause interrupted, or -1 when there was none;
  // both success paths reset it to -1.
  const int pausedSlot = w.m_mirrorIndex;

  enum class End { kMain, kMirror, kPause, kFailed, kClosing } end = End::kFailed;
  std::string url = current;
  // Stays -1 unless a mirror attempt is paused, so a pause on the main URL leaves m_mirrorIndex as
  // it was.
  int slot = -1;

  auto finalFailure = [&] {
    // Only libcurl's own results mean a full disk; an errno or HTTP status may share the number.
    const int code = downloader.CurlResult();
    if (code == CURLE_WRITE_ERROR || code == CURLE_REMOTE_DISK_FULL) {
      w.m_downloadErrorText = w.Text(L"CURL_DOWNLOAD_ERROR_FULL_DISK");
    } else {
      // The argument is the downloader's error text, not a number, so the %lu of the language text
      // has to become %s before formatting.
      const std::wstring format = ReplaceAll(w.Text(L"CURL_DOWNLOAD_ERROR"), L"%lu", L"%s");
      w.m_downloadErrorText = FormatChecked(L"CURL_DOWNLOAD_ERROR", format, {downloader.m_errorText});
    }
    w.ReportMainInterfaceStatus(kStatusDownloadFailed, "download file failed :" + UnicodeToUtf8(w.m_downloadErrorText));
    // Posted after m_downloadErrorText is filled, because OnPackageDownloadFailed shows that text
    // and the window may handle the message at once.
    PostMessage(w.m_hWnd, WM_PACKAGE_DOWNLOAD_FAILED, 0, 0);
    KillTimer(w.m_hWnd, kDownloadDetailTimer);
  };

  // Every attempt saves under the queued URL's name, mirrors included, so
  // the verification finds the file it looks for.
  const std::wstring savePath = PackagePathForUrl(CGameCilentRuntime::GetInstance()->GameSavePath(), current);
  if (!downloader.Reset() || savePath.empty()) {
    if (savePath.empty()) VLOGF(kFunc, L"下载地址的文件名不可用：" + w.m_currentUrl);
    finalFailure();
    return;
  }
  // A stored slot counts for the package alone and must fit the present mirror list; with slot 2
  // and two mirrors the download starts on the main URL again.
  if (isPackage && pausedSlot >= 0 && pausedSlot < mirrorCount) url = w.m_mirrorUrls[pausedSlot];
  CGameCilentRuntime::GetInstance()->SaveConfig();
  w.SetTaskbarProgressState(TBPF_NORMAL);

  bool toMirrors = false;
  if (url == current) {
    // The attempt loop (also a resume that starts on the main URL).
    for (int attempt = 0;;) {
      VLOGF(kFunc, L"开始下载：" + Utf8ToUnicode(url) + L" 保存到：" + savePath);
      if (downloader.Download(Utf8ToUnicode(url), savePath,
                              SpeedLimitKBps(CGameCilentRuntime::GetInstance()->SpeedLimit()))) {
        end = End::kMain;
        break;
      }
      // libcurl gives this result when the progress callback stops the transfer, which is how a
      // pause arrives here. A closing window can end the same way; the check before the switch
      // tells the two apart.
      if (downloader.CurlResult() == CURLE_ABORTED_BY_CALLBACK) {
        end = End::kPause;
        break;
      }
      w.ReportMainInterfaceStatus(kStatusDownloadFailed, "download package failed: " + url);
      if (isPackage) {
        toMirrors = true;
        break;
      }
      if (w.m_threads.WaitFor(w.GetTimings().retryWaitMs)) {
        end = End::kClosing;
        break;
      }
      // A file that keeps failing goes through attempt 0, a wait, attempt 1 and a wait, then
      // leaves with the counter at 2. A package does not get this far, since its first failure
      // breaks out to the mirrors.
      if (++attempt >= 2) {
        end = End::kFailed;
        break;
      }
    }
  } else {
    // A resume of a pause that fell on a mirror: that mirror first.
    VLOGF(kFunc, L"继续从备用地址下载：" + Utf8ToUnicode(url));
    if (downloader.Download(Utf8ToUnicode(url), savePath,
                            SpeedLimitKBps(CGameCilentRuntime::GetInstance()->SpeedLimit()))) {
      end = End::kMirror;
    } else if (downloader.CurlResult() == CURLE_ABORTED_BY_CALLBACK) {
      end = End::kPause;
      slot = pausedSlot;
    } else {
      w.ReportMainInterfaceStatus(kStatusDownloadFailed, "spare download file failed: " + url);
      toMirrors = true;
    }
  }

  if (toMirrors) {
    // The value that stands when the list is empty, every mirror fails or each Reset fails.
    end = End::kFailed;
    for (int j = 0; j < mirrorCount; ++j) {
      if (!w.WindowAlive()) {
        end = End::kClosing;
        break;
      }
      // The mirror at pausedSlot has just failed as the resumed one, so its turn goes to the main
      // URL, which this run has not tried yet. With mirrors A, B, C and slot 1 the order is B, A,
      // main URL, C.
      url = j == pausedSlot ? current : w.m_mirrorUrls[j];
      if (!downloader.Reset()) continue;
      VLOGF(kFunc, L"尝试备用地址：" + Utf8ToUnicode(url));
      if (downloader.Download(Utf8ToUnicode(url), savePath,
                              SpeedLimitKBps(CGameCilentRuntime::GetInstance()->SpeedLimit()))) {
        end = End::kMirror;
        break;
      }
      if (downloader.CurlResult() == CURLE_ABORTED_BY_CALLBACK) {
        end = End::kPause;
        slot = j;
        break;
      }
      w.ReportMainInterfaceStatus(kStatusDownloadFailed, "spare download file failed: " + url);
    }
  }

  // With the window gone, a pause or failure must neither touch controls nor post a failure, so
  // both become kClosing. A finished download keeps its result.
  if (end != End::kMain && end != End::kMirror && !w.WindowAlive()) end = End::kClosing;
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  switch (end) {
    case End::kMain:
      w.m_mirrorIndex = -1;
      PostMessage(w.m_hWnd, WM_PACKAGE_DOWNLOADED, 0, 0);
      w.ReportMainInterfaceStatus(kStatusDownloadDone, "download package completed: " + url);
      KillTimer(w.m_hWnd, kDownloadDetailTimer);
      runtime->SetEnableAutoDown(0);
      runtime->SetReserveGameSwitch(0);
      runtime->SaveFeatureDownConfig();
      break;
    case End::kMirror:
      w.m_mirrorIndex = -1;
      PostMessage(w.m_hWnd, WM_PACKAGE_DOWNLOADED, 0, 0);
      KillTimer(w.m_hWnd, kDownloadDetailTimer);
      w.ReportMainInterfaceStatus(kStatusDownloadDone, "spare download file success: " + url);
      break;
    case End::kPause:
      VLOGF(kFunc, L"下载已暂停：" + Utf8ToUnicode(url));
      // Remembers the mirror so that the next run resumes on it.
      if (slot >= 0) {
        w.m_mirrorIndex = slot;
        w.m_downloadErrorText = downloader.m_errorText;
      }
      w.m_allowUpdate = 1;
      w.m_threads.EndActivity(PipelineThreads::kPackage);
      w.SetTaskbarProgressState(TBPF_PAUSED);
      KillTimer(w.m_hWnd, kDownloadDetailTimer);
      // Enabled last: the continue click may start the next thread at once.
      w.btn_continuedownload->SetEnabled(true);
      break;
    case End::kFailed:
      finalFailure();
      break;
    case End::kClosing:
      VLOGF(kFunc, L"窗口关闭，下载线程结束");
      break;
  }
}

void CGameLauncherWnd::ShowDownloadProgress(DuiLib::WPARAM wParam, DuiLib::LPARAM /*lParam*/) {
  const int percent = static_cast<int>(wParam);
  label_perent->SetText(FormatWString(L"%d%%", percent));
  down_progress->SetValue(percent);
  SetTaskbarProgressValue(static_cast<uint64_t>(percent), 100);
  label_speed->SetText(SpeedText(m_downloader.GetSpeed(), false));
  label_time->SetText(m_downloader.GetRemainingTimeText());
}

// Window side of a failed download. The cancel handler runs first and the continue button is
// enabled after it, so the user can try again; ending the package activity releases what the
// worker's failure path left open.
void CGameLauncherWnd::OnPackageDownloadFailed() {
  OnCancleDownloadBtnClick();
  btn_continuedownload->SetEnabled(true);
  m_allowUpdate = 1;
  m_threads.EndActivity(PipelineThreads::kPackage);
  ShowErrorDialog(Text(L"COMMON_DOWNLOAD_ERROR"), m_downloadErrorText, false, false, false);
  SetTaskbarProgressState(TBPF_ERROR);
}

void CGameLauncherWnd::SendDownloadDetail() {
  const double speed = m_downloader.GetSpeed();
  // The speed is a double, so zero is tested as a narrow range around it; a stalled download sends
  // no event.
  if (speed > -0.0000001 && speed < 0.000001) return;
  CompactJsonObject ext;
  ext.AddString("game_version", UnicodeToUtf8(InstalledVersion()));
  // Divided by 1024 and given two decimals: a speed of 1536 is sent as 1.50Kb/s.
  ext.AddString("install_speed", FormatString("%.2lfKb/s", speed / 1024));
  ext.AddString("install_rate", UnicodeToUtf8(label_perent->GetText()));
  ext.AddString("time_remain", FormatString("%.0lf", m_downloader.GetRemainingSeconds()));
  ext.AddInt("cost", NowMs() - m_startMs);
  PostEvent(L"launcher_mainInterface.gameDownload_detail.api", ext.Text());
}
