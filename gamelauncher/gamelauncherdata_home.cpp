// Home-page data: the launcher-information fetch, the banner and toolbar
// picture caches, the background and the pay-centre picture.
//
// The three workers run in the home pool of the window's workers. Their stop
// token is checked between steps and between picture attempts; a running
// picture download or service request is aborted through its progress callback.

#include <chrono>
#include <ctime>
#include <fstream>

#include "foundation/gamecilentruntime.h"
#include "foundation/languagechoice.h"
#include "foundation/logger.h"
#include "foundation/md5.h"
#include "foundation/productids.h"
#include "foundation/utils.h"
#include "gamelauncher/cachename.h"
#include "gamelauncher/common/answerlimits.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/common/curlhttprequest.h"
#include "gamelauncher/common/httpconnection.h"
#include "gamelauncher/common/sdksign.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/homepage.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/window.h"

using namespace DuiLib;

namespace {

const char* const kNewsFunc = "CGameLauncherWnd::GetNewsConfig";
const char* const kBgFunc = "CGameLauncherWnd::GeBgImage";
const char* const kPayFunc = "CGameLauncherWnd::InitGetPayImgThread";
// Applies to each host's request separately, so three unresponsive hosts can take about 15
// seconds.
constexpr long kRequestTimeoutSeconds = 5;

std::wstring W(const std::string& text) { return Utf8ToUnicode(text); }

// A path without a slash comes back whole, and one ending in a slash gives an empty name.
std::string FileNameOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Lower-case hex MD5 of a file opened in binary mode; false when it does not open.
bool FileMd5(const std::string& path, std::string& digest) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream.is_open()) return false;
  Md5 md5;
  md5.UpdateFromStream(stream);
  digest = md5.HexDigest();
  return true;
}

// The log texts of one kind of picture, so that banners, toolbar icons and the pay picture share
// the same fetch code.
struct PictureTexts {
  const wchar_t* start;
  const wchar_t* done;
  const wchar_t* failed;
  // True logs just the file name when a cached file cannot be opened, false the full path.
  bool logFileNameOnOpenFailure;
};
const PictureTexts kBannerTexts{L"开始下载banner图", L"下载banner图成功", L"下载banner图失败", true};
const PictureTexts kToolbarTexts{L"开始下载toolbar图", L"下载toolbar图成功", L"下载toolbar图失败", false};
const PictureTexts kPayTexts{L"开始下载充值引导图", L"开始下载充值引导图成功", L"开始下载充值引导图图失败", false};

// The cached-picture check: true when the local file must be (re)fetched.
bool NeedsDownload(const std::string& localPath, const std::string& expectedMd5, const PictureTexts& texts,
                   const char* func) {
  // A missing or unreadable file is fetched without further checks. A readable one is hashed even
  // when no MD5 is expected, because a failed open also counts as a reason to delete and fetch it.
  if (!IsFileReadable(W(localPath))) return true;
  std::string digest;
  if (!FileMd5(localPath, digest)) {
    VLOGF(func, std::wstring(L"本地文件打开失败：") +
                    W(texts.logFileNameOnOpenFailure ? FileNameOfPath(localPath) : localPath));
    ForceDeleteFile(W(localPath));
    return true;
  }
  // The server gave no MD5, so a file that opens is accepted as it is.
  if (expectedMd5.empty()) return false;
  std::string expected = expectedMd5;
  // HexDigest gives lower-case digits, so an upper-case MD5 from the server would otherwise never
  // match and the picture would be fetched on every run.
  ToLowerString(expected);
  return digest != expected;
}

// A picture download gives up after this long below 1 byte a second, or when
// the connect takes longer than kPictureConnectSeconds.
constexpr long kPictureLowSpeedSeconds = 30;
constexpr long kPictureConnectSeconds = 10;

// At most two attempts, one right after the other; true when one succeeded.
bool FetchPicture(const std::string& url, const std::string& path, const PictureTexts& texts, const char* func,
                  const std::atomic<bool>& stop) {
  // The stop flag is read before each attempt, so an abort during the first one does not lead to a
  // second.
  for (int attempt = 0; attempt < 2 && !stop.load(); ++attempt) {
    const std::wstring where = W(url) + L" 下载路径" + W(path);
    VLOGF(func, texts.start + where);
    if (DownloadToFileUntil(url, W(path), stop, kPictureLowSpeedSeconds, kPictureConnectSeconds) == 0) {
      VLOGF(func, texts.done + where);
      return true;
    }
    VLOGF(func, texts.failed + where);
  }
  return false;
}

// Decodes a cached picture here, off the UI thread, ahead of its first paint.
// One that does not decode is removed: the screen side then skips it, and
// the next run fetches it again.
void KeepOnlyIfDecodes(const std::string& path, const char* func) {
  const std::wstring wide = W(path);
  // A file that is absent, for instance after two failed attempts, is left alone; the removal
  // below is for files that exist but do not decode.
  if (!IsFileReadable(wide) || CPaintManagerUI::LoadDiskImage(wide)) return;
  VLOGF(func, L"图片无法解码，已删除：" + wide);
  ForceDeleteFile(wide);
}

void CachePicture(const std::string& url, const std::string& path, const std::string& md5, const PictureTexts& texts,
                  const char* func, const std::atomic<bool>& stop) {
  // An empty path means there is no cache name to save under, so nothing is fetched.
  if (path.empty() || stop.load()) return;
  // The result of the fetch is not needed: the decode check that follows judges whatever is on
  // disk, whether just fetched or kept from an earlier run.
  if (NeedsDownload(path, md5, texts, func)) FetchPicture(url, path, texts, func, stop);
  if (!stop.load()) KeepOnlyIfDecodes(path, func);
}

}  // namespace

// Returns a copy made under the lock, since the home workers write this record while other threads
// may read it.
WebPayInfo CGameLauncherWnd::GetWebPay() const {
  std::lock_guard<std::mutex> lock(m_homeMutex);
  return m_webPay;
}

DownloadAppInfo CGameLauncherWnd::GetDownloadApp() const {
  std::lock_guard<std::mutex> lock(m_homeMutex);
  return m_downloadApp;
}

// Wraps a static worker function for the home pool; its return value is dropped, and so is the
// result of the start.
void CGameLauncherWnd::StartHomeThread(uint32_t (*proc)(CGameLauncherWnd*)) {
  m_threads.StartPooled(PipelineThreads::kHome, [this, proc] { proc(this); });
}

void CGameLauncherWnd::StartNewsThread() { StartHomeThread(&CGameLauncherWnd::GeNewsThread); }

uint32_t CGameLauncherWnd::GeNewsThread(CGameLauncherWnd* wnd) {
  VLOGF("CGameLauncherWnd::GeNewsThread", L"开启请求咨询接口线程");
  wnd->GetNewsConfig();
  return 0;
}

// Asks the hosts in turn for the launcher information, then publishes it in stages: background,
// pay picture, banners and news, toolbar. Each stage first caches its pictures or starts a worker
// for them, so the window is told about data whose files have been dealt with.
void CGameLauncherWnd::GetNewsConfig() {
  VLOGF(kNewsFunc, L"查询Launcher首页综合讯息");
  // One fetch at a time, and one answer per run.
  int32_t idle = kNewsIdle;
  // The exchange lets one caller move from idle to fetching; others leave at once, whether a fetch
  // is running or an answer is already loaded. Every early exit before the answer is read has to
  // put kNewsIdle back, or no later call could fetch again.
  if (!m_newsLoaded.compare_exchange_strong(idle, kNewsFetching)) {
    VLOGF(kNewsFunc, L"查询Launcher首页综合讯息退出：不是首次加载");
    return;
  }
  const std::string key = UnicodeToUtf8(m_downloaderKey);
  const std::string gameId = product::kGameId;
  const std::string lang = UnicodeToUtf8(LanguageToServerCode(GetCurLanguage()));
  // A non-zero option replaces the clock, which makes the timestamp and the signature repeatable.
  const int64_t fixed = m_options.newsTimestamp;
  const std::string timestamp = std::to_string(fixed != 0 ? fixed : static_cast<int64_t>(time(nullptr)));
  // The signature covers the same four values that the body sends, so a field added or changed in
  // one place must be changed in the other. Both are built once and posted unchanged to every
  // host.
  const std::string sign =
      SdkSign({{"downloader_key", key}, {"game_id", gameId}, {"lang", lang}, {"timestamp", timestamp}},
              GetSdkSigningValue(), true);
  const std::string body =
      "downloader_key=" + key + "&game_id=" + gameId + "&lang=" + lang + "&timestamp=" + timestamp + "&sign=" + sign;

  std::vector<BannerInfo> banners;
  std::vector<NewsTypeInfo> news;
  MoreNewsInfo moreNews;
  DownloadAppInfo downloadApp;
  std::vector<ToolbarItemInfo> toolbars;
  std::string backgroundUrl, backgroundMd5, message;
  WebPayInfo webPay;
  bool read = false;
  // The first host whose reply is both a 200 and readable ends the loop. A bad status or an
  // unreadable reply moves on to the next host.
  for (const std::wstring& host : m_apiHosts) {
    if (m_threads.StopRequested()) break;
    const std::string url = "https://" + UnicodeToUtf8(host) + "/sdk/pc/launcher/info";
    const HttpResponse response =
        HttpPost(url, "application/x-www-form-urlencoded", body, BuildFormHeaders(static_cast<int>(body.size())),
                 kRequestTimeoutSeconds, m_threads.StopToken(), answerlimit::kLauncherInfoBytes);
    // The request may have ended because the window is closing, so this is checked before the
    // response is judged; otherwise a shutdown would be reported as a failed request.
    if (!IsWindow(m_hWnd) || m_threads.StopRequested()) {
      VLOGF(kNewsFunc, L"窗口已经释放");
      m_newsLoaded = kNewsIdle;
      return;
    }
    if (response.code != 200) {
      VLOGF(kNewsFunc, L"LAUNCHERINFO_WEBSITE 请求数据失败" + W(url) + L" httpcode: " + std::to_wstring(response.code));
      PostEvent(L"launcher_mainInterface.game_process_req_news_failed.api", "");
      continue;
    }
    VLOGF(kNewsFunc, L"host：" + host + L" LAUNCHERINFO_WEBSITE 请求成功:" + std::to_wstring(response.code));
    read = ReadLauncherInfoReply(response.body, banners, news, moreNews, downloadApp, toolbars, backgroundUrl, webPay,
                                 backgroundMd5, message);
    {
      // Each attempt replaces the window's records, also one that fails.
      std::lock_guard<std::mutex> lock(m_homeMutex);
      m_backgroundUrl = backgroundUrl;
      m_webPay = webPay;
    }
    if (!read) {
      VLOGF(kNewsFunc,
            L"LAUNCHERINFO_WEBSITE 数据解析失败" + W(url) + L" 返回内容data: " + W(AnswerExcerpt(response.body)));
      continue;
    }
    VLOGF(kNewsFunc, L"host：" + host + L" LAUNCHERINFO_WEBSITE 数据解析成功");
    break;
  }
  if (!read) {
    // Nothing shown or posted; the next version check tries again.
    m_newsLoaded = kNewsIdle;
    return;
  }

  // The background worker reads the URL from m_backgroundUrl, not from this call, so the record
  // must be stored before this point, as the host loop does.
  CheckBackground(backgroundUrl, backgroundMd5);
  // Set as soon as the answer is in use, ahead of the picture downloads: a picture that fails
  // later does not cause the information to be requested again in this run.
  m_newsLoaded = kNewsLoaded;

  const std::string bannerFolder = UnicodeToUtf8(GetExeDirectory()) + "img/banner/";
  CreateMultiLevelDirectory(W(bannerFolder));
  if (!webPay.href.empty()) {
    VLOGF(kNewsFunc, L"下载网页充值中心资源：" + W(GetWebPay().localPath));
    // The worker takes its own copy of m_webPay, which the loop above has filled, and runs apart
    // from the banner downloads that follow.
    StartHomeThread(&CGameLauncherWnd::InitGetPayImgThread);
  }
  for (BannerInfo& banner : banners) {
    // A banner without a picture stays in the list and is still handed to the window; just its
    // caching is skipped.
    if (banner.img_url.empty()) continue;
    banner.localPath = CachePath(bannerFolder, banner.img_url);
    CachePicture(banner.img_url, banner.localPath, banner.md5, kBannerTexts, kNewsFunc, *m_threads.StopToken());
  }
  // A stop during the downloads ends here, before any shared data is replaced or a message goes to
  // a closing window.
  if (m_threads.StopRequested()) return;

  CAnnInfoMgr* ann = CAnnInfoMgr::GetInstance();
  ann->SetStartTime(m_startMs);
  // The banners carry their local paths by now. All of this data is stored before the messages are
  // posted, because the window's thread may handle them immediately.
  ann->SetBanners(banners);
  ann->SetNews(news);
  ann->SetMoreNews(moreNews);
  {
    std::lock_guard<std::mutex> lock(m_homeMutex);
    m_downloadApp = downloadApp;
  }
  PostMessage(m_hWnd, WM_ANN_DATA_READY, 0, 0);
  PostMessage(m_hWnd, WM_SHOW_MOBILE_GUIDE, 0, 0);

  const std::string toolbarFolder = UnicodeToUtf8(GetExeDirectory()) + "img/toolbars/";
  CreateMultiLevelDirectory(W(toolbarFolder));
  // The paths are written into the toolbar items first and the downloads are gathered here. An
  // item with two menus, one of them of kind 1, adds three entries: icon, hover icon and that
  // menu's picture.
  std::vector<ImageFetchItem> fetches;
  for (ToolbarItemInfo& item : toolbars) {
    item.localIconPath = CachePath(toolbarFolder, item.icon);
    fetches.push_back({item.icon, item.localIconPath, item.icon_md5});
    item.localHoverPath = CachePath(toolbarFolder, item.icon_hover);
    fetches.push_back({item.icon_hover, item.localHoverPath, item.icon_hover_md5});
    for (ToolbarMenuInfo& menu : item.menus) {
      // Just menus of kind 1 have a picture behind their url; the others get no local path here.
      if (menu.kind != 1) continue;
      menu.localPath = CachePath(toolbarFolder, menu.url);
      fetches.push_back({menu.url, menu.localPath, menu.md5});
    }
  }
  for (const ImageFetchItem& fetch : fetches) {
    CachePicture(fetch.url, fetch.localPath, fetch.md5, kToolbarTexts, kNewsFunc, *m_threads.StopToken());
  }
  // The toolbar is published as a whole after its last picture, so a stop on the way leaves the
  // manager's previous items in place.
  if (m_threads.StopRequested()) return;
  VLOGF(kNewsFunc, L"更新toolbar工具栏：" + std::to_wstring(toolbars.size()));
  CToolbarMgr* toolbarMgr = CToolbarMgr::GetInstance();
  toolbarMgr->SetItems(toolbars);
  toolbarMgr->SetStartTime(m_startMs);
  PostMessage(m_hWnd, WM_TOOLBAR_DATA_READY, 0, 0);
  InvalidateWindow(m_hWnd);
}

// Starts the background worker when the recorded picture is unreadable, has another cache name
// than url gives, or does not match md5. With an empty md5 a readable file of the right name is
// enough, and an empty url leaves everything as it is.
void CGameLauncherWnd::CheckBackground(const std::string& url, const std::string& md5) {
  if (url.empty()) return;
  const std::wstring stored = CGameCilentRuntime::GetInstance()->BgImagePath();
  VLOGF(kNewsFunc, L"获取最新的背景图: " + W(url) + L" 本地背景图：" + stored);
  // Both names through the cache-name rule, as the background thread names its file.
  const std::string storedName = FileNameOfPath(UnicodeToUtf8(stored));
  bool fetch = false;
  if (!IsFileReadable(stored) || storedName != CacheFileName(url)) {
    VLOGF(kNewsFunc, L"本地不存在历史背景图文件：" + stored);
    fetch = true;
  } else {
    VLOGF(kNewsFunc, L"本地存在历史背景图文件：" + stored);
    std::string digest;
    if (!FileMd5(UnicodeToUtf8(stored), digest)) {
      VLOGF(kNewsFunc, L"本地历史背景图文件打开失败：" + stored);
      ForceDeleteFile(stored);
      fetch = true;
    } else if (!md5.empty()) {
      std::string expected = md5;
      ToLowerString(expected);
      if (digest != expected) {
        fetch = true;
      } else {
        VLOGF(kNewsFunc, L"获取最新的背景图,md5一致，不需要再下载");
      }
    }
  }
  if (!fetch) return;
  StartHomeThread(&CGameLauncherWnd::BgImageThread);
  CompactJsonObject ext;
  ext.AddString("backimg_url", url);
  PostEvent(L"launcher_mainInterface.get_main_asset.update_bgimage", ext.Text());
}

uint32_t CGameLauncherWnd::BgImageThread(CGameLauncherWnd* wnd) {
  wnd->GeBgImage();
  return 0;
}

void CGameLauncherWnd::GeBgImage() {
  std::string url;
  {
    // The lock covers just the copy, so a slow download does not hold up the other users of the
    // home records.
    std::lock_guard<std::mutex> lock(m_homeMutex);
    url = m_backgroundUrl;
  }
  VLOGF(kBgFunc, L"背景图下载地址" + W(url));
  // The rfind call with position 0 is a starts-with test. A URL that begins with two slashes has
  // no scheme, so one is put in front before the download.
  if (url.rfind("//", 0) == 0) url = "http:" + url;
  const std::wstring folder = GetDocumentsSubFolder(product::kDocumentsFolderW);
  const std::wstring newPath = W(CachePath(UnicodeToUtf8(folder), url));
  VLOGF(kBgFunc, L"背景图保存路径" + newPath);
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  const std::wstring oldPath = runtime->BgImagePath();
  // Equal paths must not get past this point: the old picture is deleted further down, which would
  // then remove the file just saved.
  if (newPath.empty() || newPath == oldPath) {
    VLOGF(kBgFunc, FormatWString(L"旧的背景图与新的背景图同名 oldBackImg: %ls NewBackImg: %ls", oldPath.c_str(),
                                 newPath.c_str()));
    return;
  }
  // The stop flag is tested first, so no download begins during shutdown. On failure the old
  // picture and its recorded path stay in use.
  if (m_threads.StopRequested() ||
      DownloadToFileUntil(url, newPath, *m_threads.StopToken(), kPictureLowSpeedSeconds, kPictureConnectSeconds) != 0) {
    VLOGF(kBgFunc, L"下载背景图失败");
    return;
  }
  // Recorded only once it decodes: the next start paints it at once.
  if (!CPaintManagerUI::LoadDiskImage(newPath)) {
    VLOGF(kBgFunc, L"背景图无法解码，已删除：" + newPath);
    ForceDeleteFile(newPath);
    return;
  }
  // The old file goes after the new one has been saved and decoded, so a failed update still
  // leaves a picture to show.
  if (!oldPath.empty() && IsFileReadable(oldPath)) {
    ForceDeleteFile(oldPath);
    VLOGF(kBgFunc, L"旧的背景图存在，已经被删除");
  }
  // The path is set before the 1 ms timer, so the window's thread finds the new picture when the
  // timer fires; SaveConfig then keeps the path for the next start.
  runtime->SetBgImagePath(newPath);
  SetTimer(m_hWnd, kBackgroundTimer, 1);
  VLOGF(kBgFunc, L"下载背景图成功");
  runtime->SaveConfig();
}

uint32_t CGameLauncherWnd::InitGetPayImgThread(CGameLauncherWnd* wnd) {
  const std::string folder = UnicodeToUtf8(GetExeDirectory()) + "img/pay/";
  CreateMultiLevelDirectory(W(folder));
  WebPayInfo pay = wnd->GetWebPay();
  // No picture address means no path is recorded and no message is posted.
  if (pay.imgUrl.empty()) return 0;
  pay.localPath = CachePath(folder, pay.imgUrl);
  {
    std::lock_guard<std::mutex> lock(wnd->m_homeMutex);
    // Writes back just the path, not the whole copy, so the other fields keep what the information
    // request stored. The path is recorded before the file exists.
    wnd->m_webPay.localPath = pay.localPath;
  }
  CachePicture(pay.imgUrl, pay.localPath, pay.md5, kPayTexts, kPayFunc, *wnd->m_threads.StopToken());
  if (wnd->m_threads.StopRequested()) return 0;
  // Posted whether or not the picture could be fetched, as CachePicture returns no result; the
  // recorded path may therefore name a file that is not there.
  PostMessage(wnd->m_hWnd, WM_PAY_IMAGE_READY, 0, 0);
  return 0;
}
