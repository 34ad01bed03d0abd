// Worker half: the version check, up to its failure box.
#include <ctime>
#include <mutex>

#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/productids.h"
#include "foundation/utils.h"
#include "gamelauncher/common/answerlimits.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/common/httpconnection.h"
#include "gamelauncher/common/sdksign.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/serverpaths.h"
#include "gamelauncher/textformat.h"
#include "platform/jsonread.h"
#include "uikit/messageloop.h"
#include "uikit/window.h"

using namespace DuiLib;

namespace {

// Asks the API hosts for the current launcher and game version and decides what the main window
// offers next. The hosts are tried in order until one answers with HTTP 200, and that answer is
// parsed into m_serverGameInfo. From there the check ends in a failure box, the reservation view
// or a launcher update, or it goes on to the game data worker. It runs on a worker thread, so
// boxes and views are requested with PostMessage. Paths that finish the check end the kCheck
// activity; the successful one leaves it open for the next worker.
const char* const kFunc = "CGameLauncherWnd::GetNewPackageGameInfo";

}  // namespace

// Used when the answer parsed but a field the game check needs cannot be used. The transport
// worked, so the posted code is 200, and the field name goes to the log alone.
void CGameLauncherWnd::FailCheckUnreadable(const char* field) {
  VLOGA(std::string("version answer unusable: field \"") + field + "\"");
  KillTimer(m_hWnd, kCheckingDotsTimer);
  KillTimer(m_hWnd, kMd5DotsTimer);
  label_compremd5->SetVisible(false);
  ShowOnlyButton(btn_cannotdown);
  PostMessage(m_hWnd, WM_VERSION_CHECK_FAILED, 0, 200);
  m_threads.EndActivity(PipelineThreads::kCheck);
}

void CGameLauncherWnd::InitGetHomePageThread(CGameLauncherWnd* wnd) {
  VLOGF(kFunc, L"开启获取下载器版本信息线程");
  wnd->GetNewPackageGameInfo();
}

void CGameLauncherWnd::GetNewPackageGameInfo() {
  const std::string timestamp = std::to_string(static_cast<long long>(time(nullptr)));
  VLOGF(kFunc, L"当前游戏版本信息：" + InstalledVersion());
  const std::string key = UnicodeToUtf8(m_downloaderKey);
  const std::string version = UnicodeToUtf8(m_launcherVersion);
  // The signature covers the same four values the body sends below. A parameter added or changed
  // in one place has to follow in the other, or the two no longer agree.
  const std::string sign = SdkSign({{"downloader_key", key},
                                    {"downloader_version", version},
                                    {"game_id", product::kGameId},
                                    {"timestamp", timestamp}},
                                   GetSdkSigningValue(), true);
  const std::string body = "downloader_key=" + key + "&downloader_version=" + version +
                           "&game_id=" VARNEL_GAME_ID "&timestamp=" + timestamp + "&sign=" + sign;

  int status = 0;
  std::string answer;
  bool answered = false;
  // status keeps the code of the last host tried: after 502 and then 503 the failure box shows
  // 503. With no hosts it stays 0.
  for (const std::wstring& host : m_apiHosts) {
    const HttpResponse response = HttpPost(
        "https://" + UnicodeToUtf8(host) + "/sdk/pc/config/pkgVerCheck", "application/x-www-form-urlencoded", body,
        BuildFormHeaders(static_cast<int>(body.size())), 5, m_threads.StopToken(), answerlimit::kVersionAnswerBytes);
    // The request may have returned because the window is closing, so this comes before any use of
    // the controls. ClosePass ends the check activity itself.
    if (!WindowAlive()) {
      VLOGF(kFunc, L"窗口已经释放");
      return;
    }
    status = response.code;
    VLOGF(kFunc, L"host：" + host + L" PKGVERCHECK_WEBSITE httpcode:" + std::to_wstring(status));
    // Each failed host is reported on its own, even when a later one answers.
    if (status != 200) {
      CompactJsonObject ext;
      ext.AddRaw("result", "false");
      ext.AddInt("httpcode", status);
      ext.AddInt("cost", NowMs() - m_startMs);
      PostEvent(L"launcher_init.ver_check.api", ext.Text(), L"launcher_init");
      continue;
    }
    answer = response.body;
    answered = true;
    break;
  }

  if (!answered) {
    KillTimer(m_hWnd, kCheckingDotsTimer);
    label_compremd5->SetVisible(false);
    ShowOnlyButton(btn_cannotdown);
    PostMessage(m_hWnd, WM_VERSION_CHECK_FAILED, 0, status);
    const std::wstring error = FormatText(L"CANT_SEND_HTTP_CONNECT", {status});
    VLOGF(kFunc, L"请求PKGVERCHECK_WEBSITE失败：" + error);
    CompactJsonObject ext;
    ext.AddString("error", UnicodeToUtf8(error));
    ext.AddInt("http_code", status);
    PostEvent(L"launcher_mainInterface.get_home_page.failed", ext.Text());
    m_threads.EndActivity(PipelineThreads::kCheck);
    return;
  }

  m_serverGameInfo.Clear();
  bool codePresent = false, noData = false;
  std::string message;
  Json::Value root;
  // A false result covers three cases: no usable code in the answer, a code that means there is no
  // data yet, and any other refusal. codePresent and noData tell them apart.
  if (!ReadPkgVerCheckReply(answer, m_serverGameInfo, codePresent, message, root, noData)) {
    if (!codePresent) {
      PostMessage(m_hWnd, WM_VERSION_CHECK_FAILED, 0, 200);
      VLOGF(kFunc, L"解析PKGVERCHECK_WEBSITE失败！json内容：" + Utf8ToUnicode(AnswerExcerpt(answer)));
      CompactJsonObject ext;
      ext.AddRaw("result", "false");
      ext.AddInt("httpcode", 200);
      ext.AddString("value", AnswerExcerpt(answer));
      ext.AddInt("cost", NowMs() - m_startMs);
      PostEvent(L"launcher_init.ver_check.api", ext.Text(), L"launcher_init");
      m_threads.EndActivity(PipelineThreads::kCheck);
      return;
    }
    const int64_t code = JsonMember(root, "code").asInt64();  // an int64 once codePresent
    KillTimer(m_hWnd, kCheckingDotsTimer);
    label_compremd5->SetVisible(false);
    ShowOnlyButton(btn_cannotdown);
    CompactJsonObject ext;
    ext.AddString("error", AnswerExcerpt(message));
    ext.AddInt("http_code", 200);
    ext.AddInt("code", code);
    PostEvent(L"launcher_mainInterface.get_home_page.failed", ext.Text());
    // No data is not an error for the player: the game is marked as not downloadable, the
    // reservation view is shown and the news is still fetched.
    if (noData) {
      VLOGF(kFunc, L"获取到预约状态" + Utf8ToUnicode(AnswerExcerpt(answer)));
      CGameCilentRuntime::GetInstance()->SetGameDownloadable(false);
      PostMessage(m_hWnd, WM_SHOW_RESERVATION, 0, 0);
      StartNewsFetch();
    } else {
      VLOGF(kFunc, L"获取PKGVERCHECK_WEBSITE失败" + Utf8ToUnicode(AnswerExcerpt(answer)));
      // Here the answer's own code travels in lParam, the one value ShowVersionCheckFailure
      // prints, and the HTTP status moves to wParam. The other failure paths send an HTTP status
      // in lParam.
      PostMessage(m_hWnd, WM_VERSION_CHECK_FAILED, 200, static_cast<LPARAM>(code));
    }
    m_threads.EndActivity(PipelineThreads::kCheck);
    return;
  }

  CGameCilentRuntime::GetInstance()->SetGameDownloadable(true);
  VLOGF(kFunc, L"数据分析成功, 最新版本：" + Utf8ToUnicode(AnswerExcerpt(m_serverGameInfo.launcherVersion)));
  int order = 0;
  // A launcher update comes before anything about the game: the check ends here and the game data
  // worker is not started.
  if (CompareVersion(m_launcherVersion, Utf8ToUnicode(m_serverGameInfo.launcherVersion), order)) {
    PostMessage(m_hWnd, WM_LAUNCHER_UPDATE_FOUND, 0, 0);
    VLOGF(kFunc, L"更新下载器:" + Utf8ToUnicode(AnswerExcerpt(m_serverGameInfo.launcherVersion)));
    ReportMainInterfaceStatus(kStatusUpdateLauncher, "update launcher");
    CompactJsonObject ext;
    ext.AddString("version", AnswerExcerpt(m_serverGameInfo.launcherVersion));
    PostEvent(L"launcher_mainInterface.start_launcher.update_launcher", ext.Text());
    m_threads.EndActivity(PipelineThreads::kCheck);
    return;
  }
  VLOGF(kFunc, L"不需要更新下载器");
  // A launcher newer than the server's, on a machine with no game installed, gets the reservation
  // view. With a game installed the check continues as usual.
  if (order == 1) {
    VLOGF(kFunc, L"本地启动器版本高");
    if (InstalledVersion().empty()) {
      VLOGF(kFunc, L"本地不存在游戏版本，显示预约");
      KillTimer(m_hWnd, kCheckingDotsTimer);
      label_compremd5->SetVisible(false);
      ShowOnlyButton(btn_cannotdown);
      CGameCilentRuntime::GetInstance()->SetGameDownloadable(false);
      PostMessage(m_hWnd, WM_SHOW_RESERVATION, 0, 0);
      StartNewsFetch();
      m_threads.EndActivity(PipelineThreads::kCheck);
      return;
    }
    VLOGF(kFunc, L"本地存在游戏版本，继续比较游戏版本");
  }

  // The game check needs an answer whose names are safe to become paths.
  const char* bad = nullptr;
  // The first field that fails is the one reported. An empty digest is refused now because no
  // downloaded package could match it later.
  if (m_serverGameInfo.packageMd5.empty()) {
    bad = "package_md5";
  } else if (!IsSafeGameExe(m_serverGameInfo.gameExe, &m_serverGameInfo.gameExe)) {
    // From here on every join and store (the start click, the install
    // registry, the firewall rule, the repair) sees the normalised path.
    bad = "game_exe";
  } else if (!IsSafeVersionText(m_serverGameInfo.gameVersion)) {
    bad = "game_version";
  }
  if (bad != nullptr) {
    FailCheckUnreadable(bad);
    return;
  }

  ShowOnlyButton(btn_startgame);
  btn_startgame->SetEnabled(false);
  // The text is set before the timer starts, since each tick builds the label from CheckingText
  // plus the dots.
  SetCheckingText(Text(L"GAME_CHECKING_POLICY"));
  label_compremd5->SetVisible(true);
  label_compremd5->SetText(CheckingText());
  SetTimer(m_hWnd, kCheckingDotsTimer, GetTimings().checkingDotsMs);
  // The check activity stays open for this worker; if it cannot start, StartWorker ends the
  // activity.
  StartWorker(PipelineThreads::kGameData, &CGameLauncherWnd::GetUserGameDataThread);
  StartNewsFetch();
  CompactJsonObject ext;
  ext.AddRaw("result", "true");
  ext.AddInt("httpcode", 200);
  ext.AddInt("cost", NowMs() - m_startMs);
  PostEvent(L"launcher_init.ver_check.api", ext.Text(), L"launcher_init");
}

void CGameLauncherWnd::StartNewsFetch() {
  if (BackgroundServicesEnabled()) StartNewsThread();
}

// lParam is the number shown in the message, for example 503 from a host or the code from the
// answer.
void CGameLauncherWnd::ShowVersionCheckFailure(DuiLib::WPARAM /*wParam*/, DuiLib::LPARAM lParam) {
  ShowErrorDialog(L"", FormatText(L"CANT_SEND_HTTP_CONNECT", {static_cast<int>(lParam)}), false, true, false);
}
