// Worker half: the choice of the full or differential package and its size.
#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/common/curlhttprequest.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/serverpaths.h"
#include "uikit/messageloop.h"
#include "uikit/window.h"

using namespace DuiLib;

namespace {

const char* const kFunc = "CGameLauncherWnd::GetGameInfo";

// A size field of the answer; anything but a byte count up to kMaxSizeValue reads as 0 (logged).
double SizeField(const std::string& text, const char* field) {
  bool ok = true;
  const int64_t value = ParseSizeText(text, &ok);
  if (!ok) VLOGA(std::string("size field \"") + field + "\" is not a byte count in range, read as 0");
  return static_cast<double>(value);
}

}  // namespace

void CGameLauncherWnd::GetUserGameDataThread(CGameLauncherWnd* wnd) {
  VLOGF(kFunc, L"开启获取最新的游戏版本的线程");
  wnd->GetGameInfo();
}

// Returns true when the chosen URL yields a file name and a digest is set. On failure *field names
// the bad part for FailCheckUnreadable; on success it is left untouched. Both GetGameInfo and the
// reinstall branch of GetFilesMd52 ask this before any size query.
bool CGameLauncherWnd::ChosenPackageUsable(const char** field) const {
  std::string name;
  // The name itself is thrown away; what matters is that one can be derived, since the package is
  // looked up locally under it.
  if (m_packageUrl.empty() || !PackageFileNameFromUrl(m_packageUrl, name)) {
    *field = "url of the chosen package";
  } else if (m_packageMd5.empty()) {
    *field = "md5 of the chosen package";
  } else {
    return true;
  }
  return false;
}

// Fills m_packageSize from the first source that answers: the package URL, then the mirrors in
// order, then the size the server announced. It blocks on the network, so it belongs on a worker.
// windowGone is set only if checkWindow is true and the window went away during a successful first
// query.
void CGameLauncherWnd::QueryPackageSizeWithMirrors(const std::string& announcedSize, bool checkWindow,
                                                   bool& windowGone) {
  windowGone = false;
  const std::atomic<bool>* token = m_threads.StopToken();
  // Starts below zero so that a request which succeeds without giving a length still fails the
  // size > 0 test and moves on to the mirrors.
  double size = -1;
  int result = CurlHttpRequest::GetRemoteFileSize(m_packageUrl, size, token);
  if (result == 0 && size > 0) {
    if (checkWindow && !WindowAlive()) {
      VLOGF(kFunc, L"窗口已经释放，终止之后运行");
      windowGone = true;
      return;
    }
    m_packageSize = size;
    VLOGF(kFunc, L"从cdn服务器获取文件大小成功：" + Utf8ToUnicode(m_packageUrl) + L" 文件大小：" +
                     std::to_wstring(static_cast<int64_t>(size)));
    return;
  }
  CompactJsonObject failed;
  failed.AddString("url", m_packageUrl);
  PostEvent(L"launcher_mainInterface.get_game_size.failed", failed.Text());
  VLOGF(kFunc, L"从cdn服务器获取文件大小失败：" + Utf8ToUnicode(m_packageUrl));
  m_packageSize = 0;
  // Walks a copy of the list: each query can take long, and a change to m_mirrorUrls meanwhile
  // would invalidate the iteration.
  for (const std::string& mirror : std::vector<std::string>(m_mirrorUrls)) {
    size = -1;
    result = CurlHttpRequest::GetRemoteFileSize(mirror, size, token);
    if (result == 0 && size > 0) {
      m_packageSize = size;
      VLOGF(kFunc, L"从cdn服务器获取文件大小成功：" + Utf8ToUnicode(mirror) + L" 文件大小：" +
                       std::to_wstring(static_cast<int64_t>(size)));
      return;
    }
    VLOGF(kFunc, L"从cdn服务器获取文件大小失败：" + Utf8ToUnicode(mirror));
    CompactJsonObject mirrorFailed;
    mirrorFailed.AddString("reserve_temp", mirror);
    PostEvent(L"launcher_mainInterface.get_game_size.failed", mirrorFailed.Text());
  }
  // Last resort, with 0 as the result if the announced text is not a valid byte count.
  m_packageSize = SizeField(announcedSize, "announced size");
}

// Compares the installed version with the server's answer and picks a package: the full one for a
// first installation, a patch made for exactly the installed version, or the full one when
// versions differ and no patch fits. Then it finds the size and arms the timer that starts the
// local check on the UI thread.
void CGameLauncherWnd::GetGameInfo() {
  const std::wstring installed = InstalledVersion();
  const ServerGameInfo& info = m_serverGameInfo;
  VLOGF(kFunc, L"开始判断游戏是否需要更新");
  VLOGF(kFunc, L"游戏本地版本：" + installed);
  VLOGF(kFunc, L"游戏最新版本：" + Utf8ToUnicode(info.gameVersion));

  std::string announcedSize = info.packageSize;
  // Sets URL, digest, mirror and unpacked size together, so that they always describe the same
  // package. The mirror is appended, not assigned.
  auto chooseFull = [&] {
    m_packageUrl = info.packageUrl;
    m_packageMd5 = info.packageMd5;
    m_mirrorUrls.push_back(info.packageUrlBackup);
    m_uncompressSize = SizeField(info.packageUncompressSize, "package_uncompress_size");
  };
  if (installed.empty()) {
    chooseFull();
    m_packageSize = SizeField(info.packageSize, "package_size");
    VLOGF(kFunc, L"从服务器获取文件大小：" + std::to_wstring(static_cast<int64_t>(m_packageSize)));
    CompactJsonObject ext;
    ext.AddString("size", FormatString("url:%s size:%lld", m_packageUrl.c_str(),
                                       static_cast<long long>(static_cast<int64_t>(m_packageSize))));
    PostEvent(L"launcher_mainInterface.download_file.get_game_size", ext.Text());
  } else {
    // Patches are looked for before the versions are compared, and the first entry for the
    // installed version wins.
    const DiffPackageInfo* match = nullptr;
    for (const DiffPackageInfo& diff : info.diffPackages) {
      if (Utf8ToUnicode(diff.diffVersion) == installed) {
        match = &diff;
        break;
      }
    }
    if (match != nullptr) {
      VLOGF(kFunc, L"存在对应升级补丁：" + Utf8ToUnicode(match->diffVersion));
      if (!IsSafeVersionText(match->diffVersion)) {
        FailCheckUnreadable("diff_version");
        return;
      }
      m_packageUrl = match->diffPackageUrl;
      m_packageMd5 = match->diffPackageMd5;
      m_mirrorUrls.push_back(match->diffPackageUrlBackup);
      m_uncompressSize = SizeField(match->diffPackageUncompressSize, "diff_package_uncompress_size");
      m_isSdkDiff = match->diffPackageUrl.find("_sdk_diff") != std::string::npos;
      // The fallback size must belong to the patch; without this the announced size of the full
      // package would be used for it.
      announcedSize = match->diffPackageSize;
    } else if (Utf8ToUnicode(info.gameVersion) != installed) {
      // Example: 1.0.0 is installed, the server has 1.2.0 and offers a patch from 1.1.0 only, so
      // the full package is taken.
      chooseFull();
    }
  }

  // An empty URL is acceptable only if the installed version equals the server's. In every other
  // case a package is needed and must pass the test.
  if (!m_packageUrl.empty() || (installed.empty() || Utf8ToUnicode(info.gameVersion) != installed)) {
    const char* bad = nullptr;
    if (!ChosenPackageUsable(&bad)) {
      FailCheckUnreadable(bad);
      return;
    }
  }
  if (!m_packageUrl.empty()) {
    bool windowGone = false;
    QueryPackageSizeWithMirrors(announcedSize, true, windowGone);
    // Returning here leaves the timer unarmed, so no local check starts for a window that is gone.
    if (windowGone) return;
  }
  if (m_threads.StopRequested()) return;
  // The worker hands over by a 1 ms timer; StartLocalCheck kills it on its first tick.
  SetTimer(m_hWnd, kLocalCheckTimer, 1);
}
