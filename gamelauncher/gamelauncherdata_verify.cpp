// Worker half: booking a downloaded package, its MD5 and the comparison.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/serverpaths.h"
#include "gamelauncher/textformat.h"
#include "uikit/messageloop.h"
#include "uikit/window.h"

using namespace DuiLib;

namespace {
// Books each finished package download, then checks the package's MD5 before it is unpacked.
// DownloadSuccess starts the next queued download or, once the queue is empty, the verify worker.
// That worker leaves its digest in m_localPackageMd5 and posts WM_PACKAGE_MD5_READY.
// CompareAllFileMd5 needs that digest: a match starts the unpacking, anything else deletes the
// file and offers the download again.
void UpperInPlace(std::string& text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
}
}  // namespace

void CGameLauncherWnd::DownloadSuccess() {
  const std::string current = UnicodeToUtf8(m_currentUrl);
  m_downloadedList.push_back(current);
  const std::wstring path = PackagePathForUrl(CGameCilentRuntime::GetInstance()->GameSavePath(), current);
  // A URL that yields no path is not queued, and a path already waiting is not added twice, so a
  // repeated download is unpacked once.
  if (!path.empty() && std::find(m_extractQueue.begin(), m_extractQueue.end(), path) == m_extractQueue.end()) {
    m_extractQueue.push_back(path);
  }
  ++m_packageCount;
  // Only the package URL adds its size to the bytes done; another URL still counts in
  // m_packageCount.
  if (current == m_packageUrl) m_doneBytes += m_packageSize;
  m_downloader.SetDownloadedSize(m_doneBytes);
  const auto it = std::find(m_downloadQueue.begin(), m_downloadQueue.end(), current);
  if (it != m_downloadQueue.end()) m_downloadQueue.erase(it);
  m_currentUrl = m_downloadQueue.empty() ? L"" : Utf8ToUnicode(m_downloadQueue.front());
  if (!m_downloadQueue.empty()) {
    // IsDownloadStopped reads this flag as a cancel request, so it has to be zero before the
    // worker runs.
    m_stopFlag = 0;
    StartWorker(PipelineThreads::kDownload, &CGameLauncherWnd::DownloadGameThread);
    return;
  }
  SetTaskbarProgressState(TBPF_NOPROGRESS);
  ShowOnlyButton(btn_startgame);
  btn_startgame->SetEnabled(false);
  label_remind->SetVisible(false);
  label_speed_text->SetVisible(false);
  label_compremd5->SetVisible(true);
  down_progress->SetValue(0);
  down_progress->SetVisible(false);
  label_speed->SetText(L"");
  label_time->SetText(L"");
  label_perent->SetText(L"");
  SetTimer(m_hWnd, kMd5DotsTimer, GetTimings().checkingDotsMs);
  ReportMainInterfaceStatus(kStatusCompareMd5, "compare package md5");
  StartWorker(PipelineThreads::kVerify, &CGameLauncherWnd::CompareALLFileMD5Thread);
}

void CGameLauncherWnd::CompareALLFileMD5Thread(CGameLauncherWnd* wnd) {
  // An early failure leaves the digest empty, which CompareAllFileMd5 treats as a mismatch.
  wnd->m_localPackageMd5.clear();
  const std::wstring path = PackagePathForUrl(CGameCilentRuntime::GetInstance()->GameSavePath(), wnd->m_packageUrl);
  wnd->m_localPackagePath = UnicodeToUtf8(path);
  if (!path.empty()) {
    // Anything but a regular file there reads as unreadable: a wrong digest.
    wnd->m_md5.Reset();
    const bool read = wnd->m_md5.UpdateFromFile(UnicodeToUtf8(path));
    // A stop during hashing ends the worker without posting, so a partial digest is not compared.
    if (wnd->m_md5.m_stopDownload.load()) return;
    if (read) {
      wnd->m_localPackageMd5 = wnd->m_md5.HexDigest();
    } else {
      VLOGA("downloaded package cannot be read: " + UnicodeToUtf8(path) + ": " + strerror(errno));
    }
  }
  if (wnd->m_threads.StopRequested()) return;
  wnd->ReportMainInterfaceStatus(kStatusCompareMd5Done, "compare package finished");
  PostMessage(wnd->m_hWnd, WM_PACKAGE_MD5_READY, 0, 0);
}

void CGameLauncherWnd::CompareAllFileMd5() {
  label_compremd5->SetVisible(false);
  KillTimer(m_hWnd, kMd5DotsTimer);
  m_packageCount = 0;
  m_totalBytes = 0;
  m_downloadQueue.clear();
  // The comparison is by text, so both digests go to upper case first: "ab12" then equals "AB12".
  UpperInPlace(m_localPackageMd5);
  UpperInPlace(m_packageMd5);
  if (!m_localPackageMd5.empty() && m_localPackageMd5 == m_packageMd5) {
    m_packageCount = 1;
    ShowOnlyButton(btn_startgame);
    btn_startgame->SetEnabled(false);
    down_progress->SetVisible(false);
    label_uncompress->SetText(FormatText(L"UNCOMPRESS_GAME", {L"0%"}));
    label_uncompress->SetVisible(true);
    for (CControlUI* c : {label_remind, label_speed_text, label_speed, label_time, label_perent}) c->SetVisible(false);
    uncompress_progress->SetValue(0);
    uncompress_progress->SetVisible(true);
    m_extractedCount = 0;
    ReportMainInterfaceStatus(kStatusUncompressStart, "uncompress game package");
    UncompressGame();
    return;
  }
  VLOG(L"下载文件校验失败，删除后重新下载：" + Utf8ToUnicode(m_localPackagePath));
  if (!m_localPackagePath.empty()) ForceDeleteFile(Utf8ToUnicode(m_localPackagePath));
  // The queue was emptied above, so the retry holds this one package, with its full size as the
  // total and zero bytes done.
  m_totalBytes = m_packageSize;
  m_downloadQueue.push_back(m_packageUrl);
  ShowErrorDialog(Text(L"FILE_ERROR"), Text(L"NEED_REDOWN_FILE"), false, false, false);
  // ClosePass may have run while the dialog was up; the controls are then left alone.
  if (m_closing) return;
  m_doneBytes = 0;
  m_downloader.SetDownloadedSize(0);
  m_downloader.SetTotalSize(m_totalBytes);
  btn_download->SetEnabled(true);
  ShowOnlyButton(btn_download);
  // The matching branch leaves the package activity open, because unpacking still belongs to it.
  m_threads.EndActivity(PipelineThreads::kPackage);
  ReportMainInterfaceStatus(kStatusShowDownloadButton, "show download game btn");
}
