// Worker half: game file repair. The scan thread fetches the repair list,
// compares every listed file by MD5 and hands the differing ones to the
// multi-file downloader, whose callbacks report to the window by messages;
// their handlers here show the repair's progress and end.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cwchar>
#include <fstream>

#include "downloader/tasks/multi_downloader.h"
#include "foundation/curlbase.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "gamelauncher/answers/gameveroperator.h"
#include "gamelauncher/common/answerlimits.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/common/curlhttprequest.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "uikit/messageloop.h"

using namespace DuiLib;

namespace {

// Largest limit whose value in bytes still fits a signed 32-bit integer: 2147483647 / 1024 gives
// 2097151, and 2097151 * 1024 is 2147482624.
constexpr int64_t kMaxSpeedKBps = INT32_MAX / 1024;
// Modes for listed files that are absent and so have no mode of their own to keep; the game
// program needs the execute bits.
constexpr uint32_t kNewFileMode = 0644;
constexpr uint32_t kProgramMode = 0755;
constexpr size_t kScanBlock = 256 * 1024;
constexpr std::chrono::milliseconds kProgressBurst{16};
// The list download gives up after this long below 1 byte a second.
constexpr long kListLowSpeedSeconds = 30;

// Goes along with a posted text as its deleter. It takes an LPARAM, so the pointer has to travel
// in lParam.
void DeleteText(LPARAM text) { delete reinterpret_cast<std::wstring*>(text); }

// Sets the permission bits of a file the engine put in place (never through a link).
void RestoreMode(const std::string& path, uint32_t mode) {
  // The mode is changed through the open descriptor, so the file that passed O_NOFOLLOW is the one
  // changed even if the path is replaced in between. A failure is logged and does not fail the
  // repair.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || fchmod(fd, mode) != 0) VLOGA("cannot set the mode of " + path + ": errno " + std::to_string(errno));
  if (fd >= 0) close(fd);
}

}  // namespace

// Reads the leading number of the setting: "512" gives 512, "9999999" is cut to 2097151, and text
// without a number, zero or a negative value gives 0.
int64_t CGameLauncherWnd::SpeedLimitKBps(const std::wstring& setting) {
  // wcstoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise look like a new one.
  errno = 0;
  const long long value = wcstoll(setting.c_str(), nullptr, 10);
  // Tested before ERANGE, because a negative overflow sets ERANGE too and must end as 0, not as
  // the maximum.
  if (value <= 0) return 0;
  if (errno == ERANGE || value > kMaxSpeedKBps) return kMaxSpeedKBps;
  return value;
}

// Starts a repair from the UI thread: claims the repair activity, switches the window to scan
// progress and starts DiffGameFilesThread. The claim is tried after the m_allowUpdate test, so a
// refused call leaves no activity behind. Once the scan runs, the message handlers further down
// end the activity.
void CGameLauncherWnd::OnRepairGame() {
  const std::wstring folder = CGameCilentRuntime::GetInstance()->GameSavePath();
  if (folder.empty()) {
    VLOG(L"没有游戏目录，无法修复");
    return;
  }
  // Refused while the game runs or another activity (a check, a package run,
  // a repair: a failed run shows two boxes that both offer a retry) is under way.
  if (m_allowUpdate == 0 || !m_threads.BeginActivity(PipelineThreads::kRepair)) {
    VLOG(L"资源检查或下载进行中，忽略");
    return;
  }
  // Bars a second repair while this one runs. OnRepairConfigFailed sets it back to 1, as does
  // OnDownloadRepairFiles when nothing needs replacing.
  m_allowUpdate = 0;
  ShowOnlyButton(btn_startgame);
  btn_startgame->SetEnabled(false);
  down_progress->SetVisible(false);
  down_progress->SetValue(0);
  label_remind->SetVisible(false);
  label_speed_text->SetVisible(false);
  label_speed->SetText(L"");
  label_time->SetText(L"");
  label_perent->SetText(L"");
  // Kept as a member because ShowRepairScanProgress puts the counts behind the same text.
  m_repairScanText = Text(L"CHECK_FILE_RESOURCES");
  label_repair_game->SetText(FormatWString(L"%ls..  ", m_repairScanText.c_str()));
  label_repair_game->SetVisible(true);
  uncompress_progress->SetValue(0);
  uncompress_progress->SetVisible(true);
  if (!m_threads.Start(PipelineThreads::kRepairScan, [this] { DiffGameFilesThread(this); })) {
    // No thread means no message to end the repair later, so the claim is given back at once.
    m_threads.EndActivity(PipelineThreads::kRepair);
  }
}

// Runs on the scan worker: downloads the repair list, hashes each listed file and collects those
// that are absent, unreadable or different. It ends with WM_REPAIR_SCAN_DONE, with
// WM_REPAIR_CONFIG_FAILED if there is no usable list, or silently when stopped.
void CGameLauncherWnd::DiffGameFilesThread(CGameLauncherWnd* wnd) {
  const std::atomic<bool>& stop = *wnd->m_threads.StopToken();
  const HWND hwnd = wnd->m_hWnd;
  // Messages go through this so that nothing more reaches the window once a stop has been
  // requested.
  auto post = [&](UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!stop.load()) PostMessage(hwnd, msg, wParam, lParam);
  };

  std::string gameDir = UnicodeToUtf8(CGameCilentRuntime::GetInstance()->GameSavePath());
  // back() needs a non-empty string; OnRepairGame refuses an empty game folder before starting
  // this thread. "/games/a" becomes "/games/a/", ready for file names to be appended.
  if (gameDir.back() != '/') gameDir += '/';
  // A copy, so that the whole scan works from one answer even if the member is replaced meanwhile.
  const ServerGameInfo info = wnd->m_serverGameInfo;
  std::shared_ptr<CGameVerOperator> lists = CGameVerOperator::GetInstance();
  lists->SetConfig({gameDir, info.gameFileUrl, info.gameFileUrlBackup});

  const std::wstring target = Utf8ToUnicode(gameDir + "version_files.json");
  // An older list must not survive a failed download, or it could be read as the current one.
  ForceDeleteFile(target);
  int result =
      DownloadToFileUntil(info.configUrl, target, stop, kListLowSpeedSeconds, 0, answerlimit::kRepairListBytes);
  if (result != 0) {
    VLOGA("repair list download failed (" + std::to_string(result) + "): " + info.configUrl + " -> " +
          UnicodeToUtf8(target));
    ForceDeleteFile(target);
    // A stop also ends the download with an error. It is no reason to try the backup or to report
    // a failure.
    if (stop.load()) return;
    result =
        DownloadToFileUntil(info.configUrlBackup, target, stop, kListLowSpeedSeconds, 0, answerlimit::kRepairListBytes);
    if (result != 0) {
      VLOGA("repair list backup download failed (" + std::to_string(result) + "): " + info.configUrlBackup);
      post(WM_REPAIR_CONFIG_FAILED, 0, 0);
      return;
    }
  }
  VLOGA("repair list downloaded: " + UnicodeToUtf8(target));

  std::vector<VersionFileInfo> listed;
  int64_t total = 0;
  std::string version;
  if (!lists->ReadVersionFiles(target, listed, total, version)) {
    VLOGA("repair list cannot be read: " + UnicodeToUtf8(target));
    post(WM_REPAIR_CONFIG_FAILED, 0, 0);
    return;
  }

  // Both vectors are filled in step: modes[i] is the mode for damaged[i]. They are window members,
  // but belong to this thread until OnDownloadRepairFiles has joined it.
  std::vector<VersionFileInfo>& damaged = wnd->m_repairScanFiles;
  std::vector<uint32_t>& modes = wnd->m_repairScanModes;
  damaged.clear();
  modes.clear();
  const LPARAM count = static_cast<LPARAM>(listed.size());
  // Shows 0 of count before the first file has been hashed, which can take a while for a large
  // one.
  post(WM_REPAIR_SCAN_PROGRESS, 0, count);
  WPARAM examined = 0, posted = 0;
  auto lastBurst = std::chrono::steady_clock::now();
  // One open and large block reads per file; the stop is looked at before each block.
  std::vector<char> block(kScanBlock);
  for (VersionFileInfo& entry : listed) {
    // Anything but a regular file (a link, a FIFO, a device) counts as missing.
    const int fd = OpenRegularFileForReading(entry.localPath);
    if (fd < 0) {
      // The mode is chosen before the entry is moved away, since it reads entry.file.
      modes.push_back(entry.file == info.gameExe ? kProgramMode : kNewFileMode);
      damaged.push_back(std::move(entry));
    } else {
      struct stat st {};
      // The download replaces the file, so its present permission bits are noted here and
      // RestoreMode puts them back afterwards.
      const uint32_t mode = fstat(fd, &st) == 0 ? (st.st_mode & 0777) : kNewFileMode;
      // GetFileMD5Thread uses the same Md5 object, so the scan and the package check must not run
      // at the same time.
      Md5& md5 = wnd->m_md5;
      md5.Reset();
      bool readable = true;
      while (!stop.load()) {
        const ssize_t got = read(fd, block.data(), block.size());
        // An interrupted read is not an error; the same block is simply asked for again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          // 0 is the end of the file; a negative result is a read error, and the file then counts
          // as damaged whatever was hashed so far.
          readable = got == 0;
          break;
        }
        md5.Update(block.data(), static_cast<size_t>(got));
      }
      close(fd);
      // After a stop the digest covers only part of the file, and comparing it would mark a good
      // file as damaged.
      if (stop.load()) return;
      // Listed digests may come in either case.
      if (!readable || strcasecmp(md5.HexDigest().c_str(), entry.md5.c_str()) != 0) {
        modes.push_back(mode);
        damaged.push_back(std::move(entry));
      }
    }
    ++examined;
    // Every count is posted, in order, but in bursts a frame apart: each post
    // waits while the window paints, so one post per file would make the
    // scan wait for a paint per file.
    const auto now = std::chrono::steady_clock::now();
    // If 40 small files are done within 16 ms, nothing is posted until the interval is over; then
    // all 40 counts go out in one run. The loop after the last file sends what is left.
    if (now - lastBurst >= kProgressBurst) {
      while (posted < examined) post(WM_REPAIR_SCAN_PROGRESS, ++posted, count);
      lastBurst = now;
    }
  }
  while (posted < examined) post(WM_REPAIR_SCAN_PROGRESS, ++posted, count);
  // Comes after the remaining counts and is the last thing the thread does, so the join in
  // OnDownloadRepairFiles is short.
  post(WM_REPAIR_SCAN_DONE, 0, 0);
}

// Takes over the scan result on the UI thread. With nothing damaged it reports that and ends the
// repair; otherwise it shows the download controls and gives the files to the multi-file
// downloader. The engine's callbacks do not touch the controls: they log, restore modes and post
// messages.
void CGameLauncherWnd::OnDownloadRepairFiles() {
  if (m_closing || m_threads.StopRequested()) return;
  // The scan posted this as its last step: its result is ours once it has ended.
  m_threads.Join(PipelineThreads::kRepairScan);
  m_repairFiles = std::move(m_repairScanFiles);
  m_repairModes = std::move(m_repairScanModes);
  // A moved-from vector has an unspecified content, so both are emptied for the next scan.
  m_repairScanFiles.clear();
  m_repairScanModes.clear();

  // A link put below the game folder since the list was read is refused too.
  const std::string gameDir = UnicodeToUtf8(CGameCilentRuntime::GetInstance()->GameSavePath());
  // The index advances only past entries that stay: after an erase the next entry sits at the same
  // index.
  for (size_t i = 0; i < m_repairFiles.size();) {
    if (CGameVerOperator::NoLinkBelow(gameDir, m_repairFiles[i].file)) {
      ++i;
      continue;
    }
    VLOGA("repair entry refused (symbolic link): " + m_repairFiles[i].file);
    m_repairFiles.erase(m_repairFiles.begin() + static_cast<std::ptrdiff_t>(i));
    // Erased at the same index as the file, or each later file would get its neighbour's mode.
    m_repairModes.erase(m_repairModes.begin() + static_cast<std::ptrdiff_t>(i));
  }

  if (m_repairFiles.empty()) {
    CompactJsonObject view;
    view.AddInt("type", 0);
    view.AddInt("cost", NowMs() - m_startMs);
    PostEvent(L"repaire_game_files.windows.view", view.Text(), L"repaire_game_files");
    ShowErrorDialog(Text(L"ASSET_REPAIR"), Text(L"ALL_DATA_NORMAL"), false, false, false);
    CompactJsonObject click;
    click.AddInt("cost", NowMs() - m_startMs);
    PostEvent(L"repaire_game_files.complete.click", click.Text(), L"repaire_game_files");
    // The progress bars are cast because a braced list in a range-for needs elements of one type.
    for (CControlUI* c : {static_cast<CControlUI*>(uncompress_progress), static_cast<CControlUI*>(down_progress),
                          label_uncompress, label_repair_game}) {
      c->SetVisible(false);
    }
    btn_startgame->SetEnabled(true);
    ShowOnlyButton(btn_startgame);
    repair_detail->SetVisible(false);
    m_allowUpdate = 1;
    // No download follows, so the repair activity ends here and not in OnRepairEnd.
    m_threads.EndActivity(PipelineThreads::kRepair);
    FlashWindow(m_hWnd, true);
    return;
  }

  const int n = static_cast<int>(m_repairFiles.size());
  m_repairDoneCount = 0;
  label_repair_num->SetText(FormatWString(L"%d / %d", 0, n));
  label_repair_game->SetVisible(false);
  for (CControlUI* c : {label_remind, label_speed, label_speed_text, label_time, label_perent}) c->SetVisible(true);
  label_speed->SetText(L"0Kb/s");
  uncompress_progress->SetValue(0);
  uncompress_progress->SetVisible(false);
  ShowOnlyButton(btn_stopdownload);
  down_progress->SetValue(0);
  down_progress->SetVisible(true);
  repair_detail->SetVisible(true);

  // Created for the first repair that needs it and then reused, so its settings carry over from
  // run to run.
  if (!m_repairDownloader) {
    m_repairDownloader = std::make_shared<CMultiDownloader>();
    m_repairDownloader->concurrency = 4;
    m_repairDownloader->attempts = 4;
    // deploy.conf's [TLS] ca_file unless the process set another.
    m_repairDownloader->setCAPath(GetCurlCaFile());
  }
  std::vector<DownloadItem> items;
  // Keyed by save path, as the item callback receives only the item and no index. The callback
  // shares ownership, so the map outlives this method.
  auto modes = std::make_shared<std::map<std::string, uint32_t>>();
  for (size_t i = 0; i < m_repairFiles.size(); ++i) {
    const VersionFileInfo& file = m_repairFiles[i];
    VLOGA("repair: " + file.url);
    DownloadItem item;
    item.url = EscapeUrl(Utf8ToAnsi(file.url));
    if (!file.backupUrl.empty()) item.backupUrl = EscapeUrl(Utf8ToAnsi(file.backupUrl));
    item.md5 = file.md5;
    item.savePath = file.localPath;
    item.size = file.size;
    items.push_back(item);
    (*modes)[file.localPath] = m_repairModes[i];
  }
  m_repairDownloadActive = true;
  // The progress callback swaps its arguments, since the engine gives downloaded first and
  // UpdateProgress takes total first. The item callback restores the mode before it posts the item
  // as done.
  m_repairDownloader->Start(
      std::move(items), [this](int64_t downloaded, int64_t total) { UpdateProgress(total, downloaded); },
      [this](int64_t speed, int64_t left) { UpdateSpeed(speed, left); },
      [this](int code, const std::string& message) { DownloadGameResult(code, message); },
      [this, modes](const DownloadItem& item, const tagDownloadItemResult& result) {
        if (result.code == 0) {
          auto mode = modes->find(item.savePath);
          if (mode != modes->end()) RestoreMode(item.savePath, mode->second);
        }
        UpdateDownloadItemResult(item, result);
        // The engine ends the whole run at its first failed file and reports
        // no result of its own then: that file's code is the run's result.
        if (result.code != 0) DownloadGameResult(result.code, DOWNLOADER::GetResultString(result.code));
      },
      0);
  const std::wstring setting = CGameCilentRuntime::GetInstance()->SpeedLimit();
  int64_t limit = 0;
  if (!setting.empty()) {
    VLOG(L"修复限速：" + setting);
    // The setting is in KB per second, the downloader takes bytes: "300" becomes 307200.
    limit = SpeedLimitKBps(setting) * 1024;
  }
  // Set even when it is 0, because the reused downloader may still hold the limit of an earlier
  // run or of ResumeRepairDownloader.
  m_repairDownloader->SetSpeedLimit(limit);
}

// Download callback that posts a size text and a percentage. With 2621440 of 10485760 bytes the
// window gets "2.50/10.00Mb" and 25.
void CGameLauncherWnd::UpdateProgress(int64_t total, int64_t downloaded) {
  VLOGA("repair progress " + std::to_string(downloaded) + " / " + std::to_string(total));
  if (downloaded < 0) return;
  // The text is on the heap because the message outlives this call. ShowRepairProgressText reads
  // it from wParam and deletes it; the deleter expects it in lParam, hence the same pointer in
  // both.
  auto* text = new std::wstring(
      FormatWString(L"%.2lf/%.2lfMb", static_cast<double>(downloaded) / 1048576, static_cast<double>(total) / 1048576));
  PostMessage(m_hWnd, WM_REPAIR_PROGRESS_TEXT, reinterpret_cast<WPARAM>(text), reinterpret_cast<LPARAM>(text),
              &DeleteText);
  int64_t percent = 0;
  if (total > 0) percent = static_cast<int64_t>(static_cast<double>(downloaded) / static_cast<double>(total) * 100);
  // Keeps the value within 0 to 100 if more bytes are reported than the total; a total of 0 gives
  // 0.
  percent = std::max<int64_t>(0, std::min<int64_t>(percent, 100));
  PostMessage(m_hWnd, WM_REPAIR_PERCENT, static_cast<WPARAM>(percent), 0);
}

void CGameLauncherWnd::UpdateSpeed(int64_t bytesPerSecond, int64_t secondsLeft) {
  VLOGA("repair speed " + std::to_string(bytesPerSecond) + " left " + std::to_string(secondsLeft));
  // The cast to a signed 32-bit value keeps a negative time negative, by which ShowRepairSpeed
  // recognises that there is nothing to show.
  PostMessage(m_hWnd, WM_REPAIR_SPEED, static_cast<uint32_t>(bytesPerSecond),
              static_cast<LPARAM>(static_cast<int32_t>(secondsLeft)));
}

void CGameLauncherWnd::DownloadGameResult(int code, const std::string& message) {
  VLOGA("repair result " + std::to_string(code) + " " + message);
  // The code travels in lParam, where OnRepairEnd takes 0 as success and everything else as
  // failure.
  PostMessage(m_hWnd, WM_REPAIR_RESULT, 0, code);
}

// Posts each file's outcome. For a failed file the caller posts the run's result right after this,
// so the window receives two failure messages for it.
void CGameLauncherWnd::UpdateDownloadItemResult(const DownloadItem& item, const tagDownloadItemResult& result) {
  if (result.code != 0) {
    VLOGA("repair item failed (" + std::to_string(result.code) + "): " + item.url);
    PostMessage(m_hWnd, WM_REPAIR_ITEM_FAILED, 0, 0);
    return;
  }
  VLOGA("repair item done: " + item.url);
  PostMessage(m_hWnd, WM_REPAIR_ITEM_DONE, 0, 0);
}

// Ends the repair download for good, and does nothing beyond the flag if no downloader was ever
// created. The local shared pointer keeps the queue alive while it stops, and ResetQueue drops it
// only afterwards.
void CGameLauncherWnd::StopRepairDownloader() {
  m_repairDownloadActive = false;
  if (!m_repairDownloader) return;
  m_repairDownloader->Stop();
  if (std::shared_ptr<TaskQueue> queue = m_repairDownloader->queue()) queue->Stop();
  m_repairDownloader->ResetQueue();
}

void CGameLauncherWnd::PauseRepairDownloader() {
  if (m_repairDownloader) m_repairDownloader->Pause();
}

void CGameLauncherWnd::ResumeRepairDownloader(int64_t bytesPerSecond) {
  if (!m_repairDownloader) return;
  // The limit is set before resuming, so the transfers do not start again under the old one.
  m_repairDownloader->SetSpeedLimit(bytesPerSecond);
  m_repairDownloader->Resume();
}

void CGameLauncherWnd::ShowRepairScanProgress(DuiLib::WPARAM wParam, DuiLib::LPARAM lParam) {
  // An empty list has a count of 0, which would be a division by zero. Otherwise 30 of 120 files
  // gives 25 percent.
  if (lParam > 0) {
    uncompress_progress->SetValue(
        static_cast<int>(std::min<int64_t>(static_cast<int64_t>(wParam) * 100 / lParam, 100)));
    label_repair_game->SetText(
        FormatWString(L"%ls %d / %d ", m_repairScanText.c_str(), static_cast<int>(wParam), static_cast<int>(lParam)));
  }
}

void CGameLauncherWnd::ShowRepairProgressText(DuiLib::WPARAM wParam, DuiLib::LPARAM /*lParam*/) {
  auto* text = reinterpret_cast<std::wstring*>(wParam);
  if (text != nullptr) label_repair_size->SetText(*text);
  // The handler owns the text and frees it after the label has been set; deleting a null pointer
  // does nothing.
  delete text;
}

void CGameLauncherWnd::ShowRepairPercent(DuiLib::WPARAM wParam, DuiLib::LPARAM /*lParam*/) {
  label_perent->SetText(FormatWString(L"%d%%", static_cast<int>(wParam)));
  down_progress->SetValue(static_cast<int>(wParam));
  SetTaskbarProgressValue(wParam, 100);
}

// Returns false and changes nothing if the time left is negative. 3725 seconds is shown as
// 01:02:05.
bool CGameLauncherWnd::ShowRepairSpeed(DuiLib::WPARAM wParam, DuiLib::LPARAM lParam) {
  if (lParam < 0) return false;
  label_speed->SetText(SpeedText(static_cast<double>(wParam), true));
  const int64_t seconds = lParam;
  const int64_t hours = seconds / 3600;
  // The clock form reaches up to 24:59:59; from 90000 seconds, which is 25 hours, the fixed text
  // is shown.
  if (hours <= 24) {
    label_time->SetText(FormatWString(L"%02d:%02d:%02d", static_cast<int>(hours), static_cast<int>(seconds / 60 % 60),
                                      static_cast<int>(seconds % 60)));
  } else {
    label_time->SetText(Text(L"TIME_OVER_ONEDAY"));
  }
  return true;
}

void CGameLauncherWnd::OnRepairEnd(DuiLib::WPARAM /*wParam*/, DuiLib::LPARAM lParam) {
  m_repairDownloadActive = false;
  // Ended before the box is shown: its retry leads back to a repair, which OnRepairGame refuses
  // while this activity is still held.
  m_threads.EndActivity(PipelineThreads::kRepair);
  if (lParam != 0) {
    ResetProgressUi(false);
    ShowErrorDialog(Text(L"ASSET_REPAIR"), Text(L"ASSET_REPAIR_DOWNLOAD_FAILD"), false, true, true);
  } else {
    CompactJsonObject view;
    view.AddInt("type", 1);
    view.AddInt("cost", NowMs() - m_startMs);
    PostEvent(L"repaire_game_files.windows.view", view.Text(), L"repaire_game_files");
    ShowErrorDialog(Text(L"ASSET_REPAIR"), Text(L"ASSET_REPAIR_DONE"), false, false, false);
    CompactJsonObject done;
    done.AddInt("type", 1);
    done.AddInt("cost", NowMs() - m_startMs);
    PostEvent(L"repaire_game_files.complete.click", done.Text(), L"repaire_game_files");
    ResetProgressUi(true);
    VLOGF(kMessageLogName, L"显示开始游戏按钮");
  }
}

// Same ending as a failed OnRepairEnd, and both run for one failed file, so the steps here must
// bear being done twice.
void CGameLauncherWnd::OnRepairItemFailed() {
  m_repairDownloadActive = false;
  m_threads.EndActivity(PipelineThreads::kRepair);
  ResetProgressUi(false);
  ShowErrorDialog(Text(L"ASSET_REPAIR"), Text(L"ASSET_REPAIR_DOWNLOAD_FAILD"), false, true, true);
}

// Counts finished files and does not end the repair; that is left to the run's own result in
// OnRepairEnd.
void CGameLauncherWnd::OnRepairItemDone() {
  ++m_repairDoneCount;
  label_repair_num->SetText(FormatWString(L"%d / %d ", m_repairDoneCount, static_cast<int>(m_repairFiles.size())));
  if (m_repairDoneCount == static_cast<int32_t>(m_repairFiles.size())) {
    // The percentage is cut to a whole number, so 99.9 shows as 99; with the last file done the
    // bar is set to full here.
    down_progress->SetValue(100);
    SetTaskbarProgressValue(100, 100);
  }
}

// Ends a repair whose list could not be fetched or read. The scan had not compared a single file
// by then, so there are only the controls, m_allowUpdate and the activity to put back.
void CGameLauncherWnd::OnRepairConfigFailed() {
  label_repair_game->SetVisible(false);
  uncompress_progress->SetValue(0);
  uncompress_progress->SetVisible(false);
  m_allowUpdate = 1;
  m_threads.EndActivity(PipelineThreads::kRepair);
  // The repair disabled it; the installed game is as it was and can start.
  btn_startgame->SetEnabled(true);
  ShowOnlyButton(btn_startgame);
  ShowErrorDialog(Text(L"ASSET_REPAIR"), Text(L"ASSET_REPAIR_CONFIG_FAILD"), false, true, true);
}
