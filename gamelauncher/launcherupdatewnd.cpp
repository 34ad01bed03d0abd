// The self-update dialog: offer, installer download over two passes of the
// installer URLs, MD5 check, and the installer's start with "/S=update".
#include "gamelauncher/launcherupdatewnd.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/logger.h"
#include "foundation/md5.h"
#include "foundation/utils.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/errormsgwnd.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/textformat.h"
#include "platform/childreaper.h"
#include "platform/processstart.h"
#include "platform/runtimedir.h"
#include "uikit/messageloop.h"
#include "uikit/skinresourcemanager.h"

using namespace DuiLib;

namespace {

// Offers a launcher update, downloads the installer on a worker thread and starts it once its MD5
// matches. The update button, pressed by the user or by AutoUpdate, starts the thread, which tries
// the URLs in order and reports back by posting messages; HandleCustomMessage applies those to the
// controls on the UI thread. A finished download sets a short timer whose step runs the installer
// and closes the dialog. Cancelling sets m_cancel, which the downloader's callback and the wait
// between passes both check. The host learns from m_closeLauncher whether to end.
constexpr uintptr_t kRunTimer = 21;
constexpr int kPassWaitMs = 3000;

std::wstring Text(const wchar_t* key) { return GetSkinResourceManager()->LookupText(key); }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The last part of the URL as a file name; "" when it cannot name a file in our folder.
std::string InstallerFileName(const std::string& url) {
  const size_t cut = url.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? url : url.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." || name.size() > 255 || name.find('\0') != std::string::npos) {
    return "";
  }
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "";
  }
  return name;
}

std::string FileMd5(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives "", which never matches because the download thread refuses
  // an empty expected MD5.
  if (!in) return "";
  Md5 md5;
  md5.UpdateFromStream(in);
  return md5.HexDigest();
}

bool MakePrivateFolder(const std::string& path) {
  CreateMultiLevelDirectory(Utf8ToUnicode(path));
  // The result of chmod is not needed: the check on the next line decides whether the folder may
  // be used.
  chmod(path.c_str(), 0700);
  return platform::IsPrivateFolder(path);
}

}  // namespace

CLauncherUpdateWnd::CLauncherUpdateWnd(CGameLauncherWnd* host, std::wstring versionText, std::vector<std::string> urls,
                                       std::string expectedMd5, int64_t timeBase)
    : m_host(host),
      m_versionText(std::move(versionText)),
      m_urls(std::move(urls)),
      m_expectedMd5(std::move(expectedMd5)),
      m_timeBase(timeBase) {
  m_failureText = Text(L"COMMON_DOWNLOAD_ERROR");
}

CLauncherUpdateWnd::~CLauncherUpdateWnd() {
  {
    // The flag is set under m_waitLock so that it cannot change between the waiting thread's test
    // and its sleep; the wake-up would then be lost and the full wait would run.
    std::lock_guard<std::mutex> lock(m_waitLock);
    m_cancel = 1;
  }
  m_wake.notify_all();
  // The thread works through a raw pointer to this dialog, so it must have ended before the
  // members are destroyed.
  if (m_thread && m_thread->joinable()) m_thread->join();
}

std::string CLauncherUpdateWnd::UpdateRoot() {
  const char* cache = getenv("XDG_CACHE_HOME");
  std::string root;
  // A relative XDG_CACHE_HOME is ignored, as an empty one is: "/var/c" is used, "c" falls back to
  // .cache below HOME.
  if (cache != nullptr && cache[0] == '/') {
    root = cache;
  } else {
    const char* home = getenv("HOME");
    root = std::string(home != nullptr ? home : "") + "/.cache";
  }
  return root + "/varnel/update";
}

void CLauncherUpdateWnd::RemoveStaleUpdateFolders() {
  const std::string root = UpdateRoot();
  // Nothing is deleted below a folder that fails the privacy check. Everything inside goes, so
  // this must run before TemporaryFolder makes this process's own folder.
  if (!platform::IsPrivateFolder(root)) return;
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr) return;
  // Paths are gathered first and removed after closedir, because deleting entries during readdir
  // makes it unspecified what the scan still returns.
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") stale.push_back(root + "/" + name);
  }
  closedir(dir);
  for (const std::string& path : stale) {
    std::error_code ec;
    // The error_code overload does not throw on a file system error, so one folder that cannot be
    // removed does not stop the rest.
    std::filesystem::remove_all(path, ec);
    VLOGA("removed the update folder left by an earlier run: " + path);
  }
}

std::string CLauncherUpdateWnd::TemporaryFolder() {
  static std::mutex lock;
  static std::string folder;
  std::lock_guard<std::mutex> guard(lock);
  // Kept for the process, unless it has gone since (a cleaned cache).
  if (!folder.empty() && platform::IsPrivateFolder(folder.substr(0, folder.size() - 1))) return folder;
  const std::string root = UpdateRoot();
  const std::string parent = root.substr(0, root.rfind('/'));
  // The parent is made private as well as the root, since whoever can write to the parent could
  // rename or replace the root.
  if (!MakePrivateFolder(parent) || !MakePrivateFolder(root)) {
    VLOGA("update folder is not private: " + root);
    return "";
  }
  std::string pattern = root + "/XXXXXX";
  // mkdtemp replaces the six X characters in place and creates the folder with mode 0700, so
  // pattern then holds the real, unique path.
  if (mkdtemp(pattern.data()) == nullptr || !platform::IsPrivateFolder(pattern)) {
    VLOGA("cannot make a private update folder below " + root + ": errno " + std::to_string(errno));
    return "";
  }
  folder = pattern + "/";
  return folder;
}

LRESULT CLauncherUpdateWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return DialogHandleMessage(*this, msg, wParam, lParam);
}

void CLauncherUpdateWnd::Report(const wchar_t* eventId, bool withAuto) {
  CompactJsonObject ext;
  ext.AddInt("cost", NowMs() - m_timeBase);
  if (withAuto) ext.AddRaw("auto_update", m_automatic ? "true" : "false");
  m_host->PostEvent(eventId, ext.Text(), L"launcher_update");
}

void CLauncherUpdateWnd::InitWindow() {
  VLOG(L"初始化下载器更新界面");
  btnCancel = dynamic_cast<CButtonUI*>(m_pm.FindControl(L"btnCancel"));
  btnUpdate = dynamic_cast<CButtonUI*>(m_pm.FindControl(L"btnUpdate"));
  lbUpdateVersion = m_pm.FindControl(L"lbUpdateVersion");
  tabdlg = dynamic_cast<CTabLayoutUI*>(m_pm.FindControl(L"tabdlg"));
  client_down_progress = dynamic_cast<CProgressUI*>(m_pm.FindControl(L"client_down_progress"));
  ibprogress = m_pm.FindControl(L"ibprogress");
  m_progressFormat = Text(L"LAUNCHER_DOWNLOAD_PROGRESS");
  // Both callbacks are set before any button can start the thread, so it never downloads without
  // progress or cancelling.
  m_downloader.SetPercentCallback(MakeMemberCallback(this, &CLauncherUpdateWnd::OnDownloadPercent));
  m_downloader.SetCancelCallback(MakeMemberCallback(this, &CLauncherUpdateWnd::IsCancelled));
  if (!btnCancel || !btnUpdate || !lbUpdateVersion || !tabdlg || !client_down_progress || !ibprogress) {
    VLOG(L"更新界面缺少控件");
    return;
  }
  tabdlg->SelectItem(0);
  lbUpdateVersion->SetText(m_versionText);
  VLOG(m_versionText);
  CenterWindow();
  m_taskbar = std::make_unique<CTaskbarList>();
  if (m_host->CanAutoExecuteStart()) {
    m_automatic = true;
    // Posted rather than called, so the automatic click is handled from the message loop after
    // this set-up has returned.
    PostMessage(m_hWnd, WM_LAUNCHER_AUTO_UPDATE, 0, 0);
  }
}

void CLauncherUpdateWnd::AutoUpdate() {
  VLOG(L"网吧包启动器执行自动更新");
  // Going through the button sends the usual click notification, so the automatic update takes the
  // same path in OnClick as a user's click.
  if (btnUpdate != nullptr) btnUpdate->Activate();
}

void CLauncherUpdateWnd::OnClick(TNotifyUI& msg) {
  if (msg.pSender == btnCancel && btnCancel != nullptr) {
    VLOG(L"点击取消更新下载按钮");
    {
      std::lock_guard<std::mutex> lock(m_waitLock);
      m_cancel = 1;
    }
    m_wake.notify_all();
    // Declining the update or cancelling its download also ends the launcher, not just this
    // dialog.
    m_closeLauncher = true;
    Close(1);
  } else if (msg.pSender == btnUpdate && btnUpdate != nullptr) {
    VLOG(L"点击更新下载按钮");
    // Reported before m_automatic is cleared below, so the event still tells an automatic start
    // from a user's click.
    Report(L"launcher_update.update_confirm.click", true);
    m_automatic = false;
    tabdlg->SelectItem(1);
    btnUpdate->SetVisible(false);
    // A second click does not start a second thread, because m_thread stays set once the first is
    // made.
    if (!m_thread) m_thread = std::make_unique<std::thread>(&CLauncherUpdateWnd::DownloadGameClientThread, this);
  }
}

LRESULT CLauncherUpdateWnd::HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM, bool& handled) {
  handled = false;
  // Messages can arrive before InitWindow has looked up the controls, and then there is nothing to
  // update.
  if (ibprogress == nullptr) return 0;
  switch (msg) {
    case WM_CLIENT_DOWNLOAD_PERCENT:
      ibprogress->SetText(
          FormatChecked(L"LAUNCHER_DOWNLOAD_PROGRESS", m_progressFormat, {static_cast<double>(wParam)}));
      client_down_progress->SetValue(static_cast<int>(wParam));
      break;
    case WM_CLIENT_DOWNLOAD_DONE:
      Report(L"launcher_update.update_succeed.show", false);
      client_down_progress->SetValue(100);
      ibprogress->SetText(Text(L"LAUNCHER_INSTALLING"));
      if (m_taskbar) m_taskbar->SetProgressState(m_hWnd, TBPF_NOPROGRESS);
      btnCancel->SetVisible(false);
      // The 300 ms give the window time to paint the installing text before the installer starts.
      SetTimer(m_hWnd, kRunTimer, 300);
      break;
    case WM_CLIENT_DOWNLOAD_FAILED:
      ibprogress->SetText(m_failureText);
      break;
    case WM_LAUNCHER_AUTO_UPDATE:
      AutoUpdate();
      break;
    case WM_TIMER:
      if (wParam == kRunTimer) OnTimerStep();
      break;
    default:
      break;
  }
  return 0;
}

void CLauncherUpdateWnd::OnTimerStep() {
  // Timers repeat, so this one is stopped first; otherwise the installer could be started again.
  KillTimer(m_hWnd, kRunTimer);
  Report(L"launcher_update.run_now.click", false);
  // O_NOFOLLOW makes open fail if the path's last part is a symbolic link, so the mode change
  // below cannot land on a file elsewhere.
  const int fd = open(m_installerPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  VLOGA("启动下载器更新程序：" + m_installerPath);
  // The downloaded file needs execute permission before it can be started. From here error is 0 or
  // an error number, and a failed fchmod skips the start and is shown in the same text.
  int error = fchmod(fd, 0700) == 0 ? 0 : errno;
  close(fd);
  pid_t pid = -1;
  if (error == 0) error = platform::SpawnProcess(m_installerPath, {m_installerPath, "/S=update"}, pid, true);
  if (error == 0) {
    platform::ReapWhenDone(pid);
    // Set before Close, because the host reads it once the modal loop ends.
    m_closeLauncher = true;
    Close(1);
    return;
  }
  const std::wstring text = FormatText(L"START_ERROR_CODE", {error, Utf8ToUnicode(m_installerPath)});
  ibprogress->SetText(text);
  VLOG(text);
  btnCancel->SetVisible(false);
  btnUpdate->SetVisible(false);
}

void CLauncherUpdateWnd::OnDownloadPercent(int percent) {
  // Runs during the download on the worker thread, so it posts the value instead of touching
  // controls. After a cancel no more progress is posted.
  if (m_cancel.load() == 0) PostMessage(m_hWnd, WM_CLIENT_DOWNLOAD_PERCENT, static_cast<WPARAM>(percent), 0);
}

bool CLauncherUpdateWnd::IsCancelled() { return m_cancel.load() != 0; }

bool CLauncherUpdateWnd::WaitUnlessCancelled(int ms) {
  std::unique_lock<std::mutex> lock(m_waitLock);
  // wait_for returns the predicate's value, true when cancelled, hence the negation. The predicate
  // also catches a cancel made before the wait began and ignores spurious wake-ups.
  return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_cancel.load() != 0; });
}

void CLauncherUpdateWnd::DownloadGameClientThread(CLauncherUpdateWnd* dialog) {
  VLOG(L"开启下载器下载线程");
  const HWND hwnd = dialog->m_hWnd;
  // Nothing is run unless it can be checked first.
  if (dialog->m_expectedMd5.empty()) {
    VLOG(L"版本信息没有launcher_md5，不下载也不运行安装程序");
    PostMessage(hwnd, WM_CLIENT_DOWNLOAD_FAILED, 0, 0);
    return;
  }
  const std::string folder = TemporaryFolder();
  if (folder.empty()) {
    PostMessage(hwnd, WM_CLIENT_DOWNLOAD_FAILED, 0, 0);
    return;
  }
  UrlDownloaderCURL& downloader = dialog->m_downloader;
  // With two usable URLs that keep failing, the order is first, backup, 3 s wait, first, backup, 3
  // s wait, then the failure message.
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& url : dialog->m_urls) {
      if (url.empty()) continue;
      if (!downloader.Reset()) continue;
      const std::string name = InstallerFileName(url);
      if (name.empty()) {
        VLOGA("installer URL names no usable file: " + url);
        continue;
      }
      const std::string path = folder + name;
      dialog->m_installerPath = path;
      // An earlier pass, or another URL ending in the same name, may have left a file here; it is
      // removed before the new download.
      ForceDeleteFile(Utf8ToUnicode(path));
      if (dialog->m_taskbar) dialog->m_taskbar->SetProgressState(hwnd, TBPF_NORMAL);
      VLOGA("下载器更新：" + url);
      bool ok = downloader.Download(Utf8ToUnicode(url), Utf8ToUnicode(path), 0);
      if (ok) {
        const std::string md5 = FileMd5(path);
        // The comparison ignores case, since hexadecimal digits may be written either way. On a
        // mismatch the file is deleted and the next URL tried, with m_failureText left as it was.
        if (strcasecmp(md5.c_str(), dialog->m_expectedMd5.c_str()) == 0) {
          VLOGA("下载器更新下载成功：" + url);
          PostMessage(hwnd, WM_CLIENT_DOWNLOAD_DONE, 0, 0);
          return;
        }
        VLOGA("installer MD5 " + md5 + " is not the expected one; deleted: " + url);
        ForceDeleteFile(Utf8ToUnicode(path));
        continue;
      }
      VLOG(L"下载器更新下载失败，开始重试：" + Utf8ToUnicode(url) + L" 错误原因：" + downloader.m_errorText);
      // The flag is checked as well as the curl result, because a cancel may coincide with a
      // different transfer error.
      if (downloader.CurlResult() == CURLE_ABORTED_BY_CALLBACK || dialog->IsCancelled()) {
        // Cancelled: no further URL, no wait, nothing posted.
        return;
      }
      VLOG(L"下载器更新下载失败：" + downloader.m_errorText);
      const int code = downloader.m_errorCode;
      const int curlCode = downloader.CurlResult();
      // Each failure overwrites the text, so the user sees the last one. The UI thread reads it
      // only on the failure message, posted after the final write.
      dialog->m_failureText = curlCode == CURLE_WRITE_ERROR || curlCode == CURLE_REMOTE_DISK_FULL
                                  ? Text(L"CURL_DOWNLOAD_ERROR_FULL_DISK")
                                  : FormatText(L"CURL_DOWNLOAD_ERROR", {std::to_wstring(code)});
    }
    if (!dialog->WaitUnlessCancelled(kPassWaitMs)) return;
  }
  PostMessage(hwnd, WM_CLIENT_DOWNLOAD_FAILED, 0, 0);
}
