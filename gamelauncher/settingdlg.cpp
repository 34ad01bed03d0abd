// The settings dialog: its sections, their values, and its OK path with the
// language switch. The start-with-the-system helpers are settingdlg_autorun.cpp.
#include "gamelauncher/settingdlg.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include "foundation/deployconfig.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/productids.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/common/countdata.h"
#include "gamelauncher/errormsgwnd.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/nettry/nettryhelper.h"
#include "gamelauncher/nettry/nettrywgt.h"
#include "gamelauncher/settingdlg_host.h"
#include "gamelauncher/textformat.h"
#include "uikit/messageloop.h"
#include "uikit/skinresourcemanager.h"

using namespace DuiLib;

namespace {

const wchar_t kPage[] = L"launcher_settingNew";
constexpr int kDropBoxHeight = 150;  // pixels at 100 % (the kit draws at 100 %)

std::wstring Text(const wchar_t* key) { return GetSkinResourceManager()->LookupText(key); }

// Milliseconds since the epoch on the system clock. The cost base given to SetData must come from
// the same clock, or the reported differences mean nothing.
int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Report(const std::wstring& id, const std::string& ext, const std::wstring& page = kPage) {
  CGameLauncherWnd::ReportEvent(id, page, ext);
}

// A control the skin doesn't have counts as unchecked, so OnOkBtn then stores the "off" value for
// it.
bool Checked(const COptionUI* option) { return option != nullptr && option->IsSelected(); }

// The diagnosis object the dialog asks for targets and runs its window with.
std::atomic<CNetTryHelp*> g_netTryHelp{nullptr};

// The object set through SetNetTryHelp wins; without one the process-wide instance is used.
CNetTryHelp& NetTryHelp() {
  CNetTryHelp* help = g_netTryHelp.load();
  return help != nullptr ? *help : CNetTryHelp::GetInstance();
}

}  // namespace

// Only the pointer is kept, so help must outlive every dialog that may use it, both in InitWindow
// and in OnNetTry. Null goes back to the shared instance.
void CSettingWnd::SetNetTryHelp(CNetTryHelp* help) { g_netTryHelp.store(help); }

CSettingWnd::CSettingWnd() {
  // The order here is the order of the combo's rows, and m_langIndex counts in it. The second text
  // is the code that is compared with the stored language and written to the registry.
  m_languages = {{L"English", L"en"}, {L"简体中文", L"zh-Hans"}, {L"繁體中文", L"zh-Hant"}};
}

CSettingWnd::~CSettingWnd() = default;

int CSettingWnd::ClampSpeed(const std::wstring& text) {
  // Leading digits only, saturating: a long run of digits is simply large.
  int64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    // The cap keeps the product far inside int64_t however many digits follow.
    value = std::min<int64_t>(value * 10 + (c - L'0'), 1000000000);
  }
  // The result is always within 100 to 10240: "50" gives 100, "20480" gives 10240, and "12a3" is
  // read as 12 and gives 100. Text without leading digits gives 100 too, so callers sort out the
  // empty text, which means no limit, beforehand.
  return static_cast<int>(std::clamp<int64_t>(value, 100, 10240));
}

// Has to run before Create, because InitWindow fills the controls from these members while the
// window is being created.
void CSettingWnd::SetData(const std::wstring& launcherVersion, const std::wstring& latestGameVersion,
                          bool updateAllowed, const std::wstring& userAgreementUrl, const std::wstring& privacyUrl,
                          int64_t costBaseMs) {
  m_currentLauncherVersion = launcherVersion;
  m_latestGameVersion = latestGameVersion;
  m_updateAllowed = updateAllowed;
  const std::wstring site = L"https://" + Utf8ToUnicode(GetDeployValue("SERVICE", "web_host"));
  // An empty address falls back to a page on the configured web host; RunSettingDialog passes both
  // empty and so gets the fallbacks.
  m_userAgreementUrl = userAgreementUrl.empty() ? site + L"/terms" : userAgreementUrl;
  m_privacyUrl = privacyUrl.empty() ? site + L"/policy" : privacyUrl;
  m_costBaseMs = costBaseMs;
}

bool CSettingWnd::NeedHandleConfig() {
  VLOG(L"设置已修改，需要处理配置：" + std::wstring(m_configChanged ? L"true" : L"false"));
  // Set by OnOkBtn even when no value differs from before, so true means "confirmed", not
  // "changed".
  return m_configChanged;
}

std::string CSettingWnd::CostJson() const {
  CompactJsonObject ext;
  ext.AddInt("cost", WallMs() - m_costBaseMs);
  return ext.Text();
}

// The fixed height, not the laid-out one. The tab positions, the scroll tracking and the padding
// all add up these numbers, so they agree with the screen only while the sections have fixed
// heights.
int CSettingWnd::Height(CControlUI* section) const { return section != nullptr ? section->GetFixedHeight() : 0; }

// Finds the controls, hooks up the handlers, removes the sections that don't apply, and then pads
// the list and loads the values. A control that is missing or of another type becomes null, which
// is why the users of these pointers test them.
void CSettingWnd::InitWindow() {
  VLOG(L"初始化设置界面");
  CPaintManagerUI& pm = m_pm;
  auto find = [&pm](const wchar_t* name) { return pm.FindControl(name); };
  btnClose = dynamic_cast<CButtonUI*>(find(L"btnClose"));
  btnCancel = dynamic_cast<CButtonUI*>(find(L"btnCancel"));
  btnOk = dynamic_cast<CButtonUI*>(find(L"btnOk"));
  udidLab = find(L"udidLab");
  liSetting = dynamic_cast<CListUI*>(find(L"liSetting"));
  elGeneral = find(L"elGeneral");
  elResource = find(L"elResource");
  elVersion = find(L"elVersion");
  elNotify = find(L"elNotify");
  selGeneral = dynamic_cast<COptionUI*>(find(L"selGeneral"));
  selResource = dynamic_cast<COptionUI*>(find(L"selResource"));
  selVersion = dynamic_cast<COptionUI*>(find(L"selVersion"));
  selNotify = dynamic_cast<COptionUI*>(find(L"selNotify"));
  cbAutoStart = dynamic_cast<CCheckBoxUI*>(find(L"cbAutoStart"));
  showAfterGame = dynamic_cast<CCheckBoxUI*>(find(L"showAfterGame"));
  cbMinimizeSys = dynamic_cast<COptionUI*>(find(L"cbMinimizeSys"));
  cbQuitLauncher = dynamic_cast<COptionUI*>(find(L"cbQuitLauncher"));
  cbSpeedNon = dynamic_cast<COptionUI*>(find(L"cbSpeedNon"));
  cbSpeedVal = dynamic_cast<COptionUI*>(find(L"cbSpeedVal"));
  edSpeedVal = dynamic_cast<CEditUI*>(find(L"edSpeedVal"));
  lbGameFolder = find(L"lbGameFolder");
  launcher_version = find(L"launcher_version");
  game_version = find(L"game_version");
  btnFindLocalGame = dynamic_cast<CButtonUI*>(find(L"btnFindLocalGame"));
  btnRepairGame = dynamic_cast<CButtonUI*>(find(L"btnRepairGame"));
  btnUpgradeGame = dynamic_cast<CButtonUI*>(find(L"btnUpgradeGame"));
  btnOpenLogDir = dynamic_cast<CButtonUI*>(find(L"btnOpenLogDir"));
  btnOpenGameLogDir = dynamic_cast<CButtonUI*>(find(L"btnOpenGameLogDir"));
  btnUserAgreement = dynamic_cast<CButtonUI*>(find(L"btnUserAgreement"));
  btnPrivacyTerms = dynamic_cast<CButtonUI*>(find(L"btnPrivacyTerms"));
  Btn_NetTry = dynamic_cast<CButtonUI*>(find(L"Btn_NetTry"));
  langChageCombox = dynamic_cast<CComboUI*>(find(L"langChageCombox"));
  NetTryAear = find(L"NetTryAear");

  AddNotifyHandler(L"click", [this](TNotifyUI& msg) { OnClick(msg); });
  AddNotifyHandler(L"killfocus", [this](TNotifyUI& msg) { OnKillFocus(msg); });
  AddNotifyHandler(L"selectchanged", [this](TNotifyUI& msg) {
    if (msg.pSender == nullptr) return;
    if (msg.pSender == selGeneral) OnSelGeneral(msg);
    if (msg.pSender == selResource) OnSelResource(msg);
    if (msg.pSender == selVersion) OnSelVersion(msg);
    if (msg.pSender == selNotify) OnSelNotify(msg);
  });
  AddNotifyHandler(L"itemselect", [this](TNotifyUI& msg) { OnLangItemSelect(msg); });
  AddNotifyHandler(L"scroll", [this](TNotifyUI& msg) { OnListScroll(msg); });

  if (udidLab != nullptr) {
    // The device id is narrow text: converted, never passed to a wide %S.
    udidLab->SetText(L"UDID: " + Utf8ToUnicode(CCountData::GetInstance().Udid()));
  }
  if (langChageCombox != nullptr) FillLanguageCombo();
  // Without targets there is nothing to diagnose, so the area is hidden and its row taken out of
  // the list.
  if (!NetTryHelp().HasTargets() && NetTryAear != nullptr) {
    NetTryAear->SetVisible(false);
    if (liSetting != nullptr) liSetting->Remove(NetTryAear);
  }
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  // A game that can be downloaded or is already installed needs no advance booking, so that
  // section goes. From here on a null elNotify is the sign for it: the padding, the tab tracking
  // and OnOkBtn all go by that pointer.
  if (runtime->GameDownloadable() || !runtime->GameVersion().empty()) {
    // Kept alive by the kit until this dialog goes; only forgotten here.
    if (elNotify != nullptr) {
      elNotify->SetVisible(false);
      if (liSetting != nullptr) liSetting->Remove(elNotify);
    }
    if (selNotify != nullptr) selNotify->SetVisible(false);
    elNotify = nullptr;
  }
  cbEnabelAutoDown = dynamic_cast<CCheckBoxUI*>(find(L"cbEnabelAutoDown"));
  edtAutoDownPath = dynamic_cast<CEditUI*>(find(L"edtAutoDownPath"));
  btn_choosePath = dynamic_cast<CButtonUI*>(find(L"btn_choosePath"));
  if (elNotify == nullptr) {
    // Inside the removed section: not used after this.
    cbEnabelAutoDown = nullptr;
    edtAutoDownPath = nullptr;
    btn_choosePath = nullptr;
  }
  if (cbEnabelAutoDown != nullptr) {
    cbEnabelAutoDown->SetText(FormatText(L"ENABLE_AUTO_DOWN_TEXT", {product::kProductNameW}) + L"\n" +
                              Text(L"FEATURE_DOWN_TIP2"));
  }
  for (CControlUI* section : {elGeneral, elResource, elVersion}) {
    if (section != nullptr) section->SetVisible(true);
  }
  // Comes after the removals, since the padding depends on which section is last and on the rows
  // left in the list.
  PadListToLastSection();
  InitData();
  CenterWindow();
}

void CSettingWnd::PadListToLastSection() {
  if (liSetting == nullptr || elGeneral == nullptr || elResource == nullptr || elVersion == nullptr) return;
  // The last tab's position must be reachable, or its click scrolls short of
  // it and the tracking selects the tab above; the list then ends with room
  // enough to bring the last section to the top.
  int64_t last = int64_t{Height(elGeneral)} + Height(elResource);
  // With heights 300, 200 and 250, the last tab's position is 750 with the notify section and 500
  // without it. If the list can scroll only to 600 in the first case, the filler is 150 high.
  if (elNotify != nullptr) last += Height(elVersion);
  // The scroll range is read next and would otherwise still be that of the list before the
  // removals.
  m_pm.UpdateLayout();
  const int64_t missing = last - liSetting->GetScrollRange().cy;
  if (missing <= 0) return;
  auto filler = std::make_unique<CControlUI>();
  filler->SetAttribute(L"height", std::to_wstring(missing));
  liSetting->Add(std::move(filler));
  m_pm.UpdateLayout();
}

void CSettingWnd::FillLanguageCombo() {
  langChageCombox->RemoveAll();
  // If no row matches this code, m_langIndex keeps the value it had, and ApplyLanguageChange
  // leaves the stored language alone until a row is picked.
  const std::wstring current = CGameCilentRuntime::GetInstance()->LanguageId();
  for (size_t i = 0; i < m_languages.size(); ++i) {
    auto item = std::make_unique<CListLabelElementUI>();
    item->SetText(m_languages[i].first);
    // ApplyLanguageChange reads the code back from here, not from m_languages.
    item->SetUserData(m_languages[i].second);
    item->SetAttribute(L"height", L"32");
    item->SetName(L"langElement");
    item->SetAttribute(L"font", L"14");
    if (m_languages[i].second == current) m_langIndex = static_cast<int>(i);
    langChageCombox->Add(std::move(item));
  }
  langChageCombox->SetDropBoxSize({0, kDropBoxHeight});
  // The last false keeps DuiLib from sending itemselect; otherwise this preselection would pass
  // for the player's own pick and set m_langPicked.
  langChageCombox->SelectItem(m_langIndex, false, false);
}

// Copies the stored settings into the controls. It also writes to the runtime: the autostart state
// is refreshed, and an empty close type or speed limit gets its default.
void CSettingWnd::InitData() {
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  // The state found in the system wins over the stored one, so a change made outside the launcher
  // shows up correctly.
  const bool autoRun = IsAutoRun();
  if (cbAutoStart != nullptr) cbAutoStart->SetCheck(autoRun);
  runtime->SetAutoStart(autoRun ? L"true" : L"false");

  const std::wstring afterGame = runtime->StartAfterGame();
  // Nothing stored yet counts as on.
  if (showAfterGame != nullptr) showAfterGame->SetCheck(afterGame.empty() || afterGame == L"true");

  if (runtime->CloseType().empty()) runtime->SetCloseType(L"2");
  // "1" selects cbMinimizeSys and any other value cbQuitLauncher, so an unknown stored value shows
  // as quitting. OnOkBtn writes "1" or "2" back.
  if (runtime->CloseType() == L"1") {
    if (cbMinimizeSys != nullptr) cbMinimizeSys->Selected(true, false);
  } else if (cbQuitLauncher != nullptr) {
    cbQuitLauncher->Selected(true, false);
  }

  if (runtime->SpeedLimit().empty()) runtime->SetSpeedLimit(L"0");
  const std::wstring speed = runtime->SpeedLimit();
  // "0" means no limit and is shown as an empty edit, not as a zero.
  if (speed == L"0") {
    if (cbSpeedNon != nullptr) cbSpeedNon->Selected(true, false);
    if (edSpeedVal != nullptr) edSpeedVal->SetText(L"");
  } else {
    if (cbSpeedVal != nullptr) cbSpeedVal->Selected(true, false);
    if (edSpeedVal != nullptr) edSpeedVal->SetText(speed);
  }

  if (lbGameFolder != nullptr) lbGameFolder->SetText(runtime->GameSavePath());
  if (launcher_version != nullptr)
    launcher_version->SetText(FormatText(L"LUANCHER_VERSION", {m_currentLauncherVersion}));
  const std::wstring installed = runtime->GameVersion();
  if (game_version != nullptr) {
    game_version->SetText(FormatText(L"LUANCHER_UPDATE_VERSION",
                                     {installed.empty() ? Text(L"COMMON_NONE") : installed, m_latestGameVersion}));
  }
  if (btnUpgradeGame != nullptr) btnUpgradeGame->SetEnabled(m_updateAllowed);
  // Kept for OpenGameLogPath, so the button opens the same folder whose existence is tested here.
  m_gameLogDir = runtime->GetGameLogPath();
  if (btnOpenGameLogDir != nullptr && !IsDirectoryExist(m_gameLogDir)) btnOpenGameLogDir->SetEnabled(false);
  // Repair is offered only when the installed version equals the latest one; an older installation
  // has to be updated instead.
  if (btnRepairGame != nullptr) btnRepairGame->SetEnabled(installed == m_latestGameVersion && m_updateAllowed);
  if (edtAutoDownPath != nullptr) edtAutoDownPath->SetText(Utf8ToUnicode(runtime->AutoDownPath()));
  if (cbEnabelAutoDown != nullptr) cbEnabelAutoDown->SetCheck(runtime->EnableAutoDown() == 1);
}

void CSettingWnd::ScrollListTo(int64_t y) {
  if (liSetting == nullptr) return;
  // The sum of the heights is computed in 64 bits and capped before it is narrowed to the int the
  // list takes.
  liSetting->SetScrollPos({0, static_cast<int>(std::min<int64_t>(y, kMaxCoordinate))});
}

void CSettingWnd::OnSelGeneral(TNotifyUI&) {
  if (liSetting != nullptr) ScrollListTo(0);
}

void CSettingWnd::OnSelResource(TNotifyUI&) {
  if (elGeneral != nullptr) ScrollListTo(Height(elGeneral));
}

// A section's top is the sum of the heights before it: with 300 and 200 this scrolls to 500.
void CSettingWnd::OnSelVersion(TNotifyUI&) {
  if (elGeneral != nullptr && elResource != nullptr) ScrollListTo(int64_t{Height(elGeneral)} + Height(elResource));
}

void CSettingWnd::OnSelNotify(TNotifyUI&) {
  if (elGeneral != nullptr && elResource != nullptr && elVersion != nullptr && elNotify != nullptr)
    ScrollListTo(int64_t{Height(elGeneral)} + Height(elResource) + Height(elVersion));
}

// Selects the tab for the section in view. With heights 300, 200 and 250, y up to 299 gives
// general, 300 to 449 resource, 450 to 699 version, and 700 on notify. The 50 pixels switch the
// later tabs a little early. Past the last range without a notify section, the selected tab stays
// as it is.
void CSettingWnd::OnListScroll(TNotifyUI& msg) {
  if (liSetting == nullptr || msg.pSender != liSetting || elGeneral == nullptr || elResource == nullptr ||
      elVersion == nullptr)
    return;
  // The speed value is clamped before the page moves away from it.
  if (edSpeedVal != nullptr && m_pm.GetFocus() == edSpeedVal) m_pm.SetFocus(liSetting);
  const int64_t y = liSetting->GetScrollPos().cy;
  const int64_t hG = Height(elGeneral), hR = Height(elResource), hV = Height(elVersion);
  COptionUI* pick = nullptr;
  if (y < hG)
    pick = selGeneral;
  else if (y < hG + hR - 50)
    pick = selResource;
  else if (y < hG + hR + hV - 50)
    // From hG + hR - 50 on: the version section is what comes into view.
    pick = selVersion;
  else if (elNotify != nullptr)
    pick = selNotify;
  // The false keeps DuiLib from sending selectchanged. With it, the OnSel handlers would jump the
  // list to the section's top while the player is still scrolling.
  if (pick != nullptr) pick->Selected(true, false);
}

void CSettingWnd::OnKillFocus(TNotifyUI& msg) {
  if (edSpeedVal == nullptr || msg.pSender != edSpeedVal) return;
  const std::wstring text = edSpeedVal->GetText();
  // An empty edit stays empty, since clamping would turn "no limit" into 100.
  if (text.empty()) return;
  edSpeedVal->SetText(std::to_wstring(ClampSpeed(text)));
}

void CSettingWnd::OnLangItemSelect(TNotifyUI& msg) {
  if (langChageCombox == nullptr || msg.pSender != langChageCombox) return;
  // For itemselect wParam carries the row's index. The pick is only remembered here; it takes
  // effect in ApplyLanguageChange when OK is pressed.
  m_langIndex = static_cast<int>(msg.wParam);
  m_langPicked = true;
}

void CSettingWnd::OnClick(TNotifyUI& msg) {
  CControlUI* sender = msg.pSender;
  // With a null sender refused here, a button missing from the skin (a null member) can't match
  // any comparison below.
  if (sender == nullptr) return;
  // The controls are read only by OnOkBtn, so leaving this way drops whatever was edited in them.
  if (sender == btnClose || sender == btnCancel) {
    Close(1);
  } else if (sender == btnFindLocalGame) {
    Report(L"launcher_settingNew.open_install_dir.click", CostJson());
    OpenGameInstallPath();
  } else if (sender == btnOk) {
    OnOkBtn();
  } else if (sender == btnUpgradeGame) {
    Report(L"launcher_settingNew.game_update.click", CostJson());
    // Only a flag: RunSettingDialog hands it to its caller once the dialog has closed. This path
    // closes without storing the edited settings, and so does the repair button.
    m_updateRequested = true;
    Close(1);
  } else if (sender == btnOpenLogDir) {
    Report(L"launcher_settingNew.export_downloaderLog.click", CostJson());
    OpenLauncherLogPath();
  } else if (sender == btnOpenGameLogDir) {
    Report(L"launcher_settingNew.export_gameLog.click", CostJson());
    OpenGameLogPath();
  } else if (sender == btnUserAgreement || sender == btnPrivacyTerms) {
    const bool user = sender == btnUserAgreement;
    const std::wstring& url = user ? m_userAgreementUrl : m_privacyUrl;
    OpenUrl(url);
    VLOG(L"打开协议：" + url);
    CompactJsonObject ext;
    ext.AddString("agreement_type", user ? "user_terms" : "privacy");
    ext.AddInt("cost", WallMs() - m_costBaseMs);
    Report(L"launcher_settingNew.agreement.click", ext.Text());
  } else if (sender == btnRepairGame) {
    Report(L"launcher_settingNew.gameResource_repair.click", CostJson());
    m_repairRequested = true;
    Close(1);
  } else if (sender == Btn_NetTry) {
    Report(L"launcher_settingNew.NetTryBtn.click", CostJson());
    OnNetTry();
  } else if (btn_choosePath != nullptr && sender == btn_choosePath) {
    OnChooseAutoDownPath();
  }
}

void CSettingWnd::OpenGameInstallPath() {
  const std::wstring folder = CGameCilentRuntime::GetInstance()->GameSavePath();
  if (folder.empty()) return;
  VLOG(L"打开游戏目录：" + folder);
  OpenUrl(folder);
}

void CSettingWnd::OpenLauncherLogPath() {
  const std::wstring folder = GetExeDirectory() + L"LauncherLog/";
  VLOG(L"打开启动器日志目录：" + folder);
  OpenUrl(folder);
}

void CSettingWnd::OpenGameLogPath() {
  VLOG(L"打开游戏日志目录：" + m_gameLogDir);
  OpenUrl(m_gameLogDir);
}

void CSettingWnd::OnNetTry() {
  std::unique_ptr<CErrorMsgWnd> box(ShowErrorMsgBox(this, Text(L"NET_TRY_TEXT"), Text(L"NET_TRY_TIP"),
                                                    Text(L"NET_TRY_START"), Text(L"CANCEL"), true));
  if (!box) return;
  box->ShowModal();
  // Read before the box is destroyed on the next line. The box is gone by the time the diagnosis
  // window opens.
  const bool start = box->GetResult() == kDialogConfirm;
  box.reset();
  if (!start) {
    Report(L"launcher_nettry_pop.cancel.click", "", L"launcher_nettry_pop");
    return;
  }
  Report(L"launcher_nettry_pop.nettry.click", "", L"launcher_nettry_pop");
  // The dialog may have been closed meanwhile (the main window's close pass).
  if (!IsWindow(m_hWnd)) return;
  // The member's address is passed so that HandleMessage can reach the inner window while this
  // call is still running its modal loop.
  RunNetTryWindowModal(m_hWnd, &m_netTryHwnd, NetTryHelp());
}

void CSettingWnd::OnChooseAutoDownPath() {
  if (edtAutoDownPath == nullptr) return;
  const std::wstring chosen = BrowseForFolder(this, Text(L"SELECT_INSTALL_PATH"), edtAutoDownPath->GetText(),
                                              std::wstring(product::kAppIdW) + L" Game");
  if (chosen.empty()) return;
  // Only the edit changes; the path is stored when OK is pressed.
  edtAutoDownPath->SetText(chosen);
  VLOG(L"选择自动下载游戏安装路径：" + chosen);
}

LRESULT CSettingWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Swallowed so that a double click on the caption area doesn't maximise the dialog.
  if (msg == WM_NCLBUTTONDBLCLK) return 0;
  // The diagnosis window runs a modal loop inside this dialog's click handler, so it is told to
  // close first and that loop can end. Clearing the handle keeps a second WM_CLOSE from posting
  // again. The dialog's own close then goes on through the base class.
  if (msg == WM_CLOSE && m_netTryHwnd != nullptr) {
    PostMessage(m_netTryHwnd, WM_CLOSE, 0, 0);
    m_netTryHwnd = nullptr;
  }
  return WindowImplBase::HandleMessage(msg, wParam, lParam);
}

// The order matters: the language step comes first with its own message box, then the values go
// into the runtime, SaveConfig writes them out, the reports read them back from it, and Close
// comes last because the controls are read until then.
void CSettingWnd::OnOkBtn() {
  ApplyLanguageChange();
  VLOG(L"点击设置确定按钮");
  m_configChanged = true;
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  const bool autoStart = Checked(cbAutoStart);
  runtime->SetAutoStart(autoStart ? L"true" : L"false");
  VLOG(L"开机启动：" + runtime->AutoStart());
  const bool afterGame = Checked(showAfterGame);
  runtime->SetStartAfterGame(afterGame ? L"true" : L"false");
  VLOG(L"游戏结束后显示启动器：" + runtime->StartAfterGame());
  const bool minimise = Checked(cbMinimizeSys);
  runtime->SetCloseType(minimise ? L"1" : L"2");
  VLOG(L"关闭设置：" + runtime->CloseType());
  const bool limited = Checked(cbSpeedVal);
  if (limited) {
    // The text is clamped again, so the stored value doesn't depend on OnKillFocus having run:
    // "20000" is stored as "10240". A limit chosen with an empty edit is stored as "0", no limit.
    const std::wstring text = edSpeedVal != nullptr ? edSpeedVal->GetText() : L"";
    if (!text.empty()) {
      runtime->SetSpeedLimit(std::to_wstring(ClampSpeed(text)));
      VLOG(L"下载限速：" + runtime->SpeedLimit());
    } else {
      runtime->SetSpeedLimit(L"0");
    }
  } else {
    runtime->SetSpeedLimit(L"0");
    VLOG(L"下载不限速");
  }
  // Without the section there are no controls to read, and the stored booking values must stay as
  // they are instead of being overwritten with "off".
  if (elNotify != nullptr) {
    runtime->SetEnableAutoDown(Checked(cbEnabelAutoDown) ? 1 : 0);
    if (edtAutoDownPath != nullptr) runtime->SetAutoDownPath(UnicodeToUtf8(edtAutoDownPath->GetText()));
    VLOG(L"预约下载开关：" + std::to_wstring(runtime->EnableAutoDown()));
    VLOG(L"预约下载路径：" + Utf8ToUnicode(runtime->AutoDownPath()));
  }
  // Has to follow all the setters above, and the language set in ApplyLanguageChange as well.
  runtime->SaveConfig();
  VLOG(L"保存设置");

  CompactJsonObject ext;
  ext.AddInt("is_auto_run", autoStart ? 1 : 0);
  ext.AddInt("is_quitGame_pop", afterGame ? 1 : 0);
  ext.AddInt("close_setting", minimise ? 1 : 0);
  // Added raw so that it appears as a JSON boolean and not as a quoted text.
  ext.AddRaw("is_download_speedLimit", limited ? "true" : "false");
  ext.AddInt("speedLimit_value", ParseIntOrDefault(UnicodeToUtf8(runtime->SpeedLimit()), 0));
  ext.AddString("auto_down_path", runtime->AutoDownPath());
  ext.AddInt("auto_down_switch", runtime->EnableAutoDown());
  ext.AddInt("cost", WallMs() - m_costBaseMs);
  Report(L"launcher_settingNew.setting_confirm.click", ext.Text());
  SendApiEvents();
  Close(1);
}

void CSettingWnd::ApplyLanguageChange() {
  // A stored language the list does not offer shows as the first entry;
  // only the player's own pick may replace it.
  if (langChageCombox == nullptr || !m_langPicked) return;
  CControlUI* item = langChageCombox->GetItemAt(m_langIndex);
  // The row may be missing when the index is out of range; the language then stays unchanged.
  if (item == nullptr) return;
  const std::wstring code = item->GetUserData();
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  // Picking the current language again needs neither a registry write nor a restart question.
  if (code == runtime->LanguageId()) return;
  // The dialog is hidden while the restart question is shown.
  ShowWindow(false, false);
  runtime->SetLanguageId(code);
  CRegistry registry;
  const std::wstring key = std::wstring(product::kRegistryKeyW);
  // A non-zero result is a failure. It is only reported: the runtime already has the new language,
  // and the question below is asked anyway.
  if (registry.WriteString(key, L"Language", code) != 0) {
    CompactJsonObject ext;
    ext.AddString("path", UnicodeToUtf8(key));
    ext.AddString("key_value", "Language : " + UnicodeToUtf8(code));
    Report(L"launcher_settingNew.write_regedit.failed", ext.Text());
  }
  CErrorMsgWnd box;
  box.SetTexts(L"", Text(L"CHANGE_LOCAL_LANG"), false, true);
  box.Create(m_hWnd, Text(L"DLG_POP_CONFIRM").c_str(), WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
  // ShowModal is skipped if the box could not be created; its answer is read in either case and
  // reaches the main window through RunSettingDialog's outcome.
  if (box.GetHWND() != nullptr) box.ShowModal();
  m_restartRequested = box.RestartChosen();
}

// Runs after OnOkBtn has stored the values, because the download switch is read from the runtime
// while the autostart box is read from the control. The last event needs both of them on and a
// non-zero reserve switch.
void CSettingWnd::SendApiEvents() {
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  const bool autoStart = Checked(cbAutoStart);
  if (autoStart) Report(L"launcher_settingNew.auto_start_enable.api", "");
  if (runtime->EnableAutoDown() != 0) Report(L"launcher_settingNew.auto_download_enable.api", "");
  if (runtime->EnableAutoDown() != 0 && autoStart && runtime->ReserveGameSwitch() != 0)
    Report(L"launcher_settingNew.reserved_success.api", "");
}

void RunSettingDialog(CGameLauncherWnd& wnd, bool allowUpdate, HWND& dialog, SettingDialogOutcome& outcome) {
  // Owned here and not by the window, so the flags can still be read after the window has been
  // destroyed.
  auto settings = std::make_unique<CSettingWnd>();
  settings->SetData(wnd.m_launcherVersion, Utf8ToUnicode(wnd.m_serverGameInfo.gameVersion), allowUpdate, L"", L"",
                    wnd.m_startMs);
  settings->Create(wnd.GetHWND(), Text(L"SETTING").c_str(), WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
  // Given out before the modal loop starts, so that the caller's side can reach the open dialog,
  // for example to close it.
  dialog = settings->GetHWND();
  if (dialog != nullptr) settings->ShowModal();
  // If the window could not be created, the loop is skipped and the outcome gets the flags'
  // initial values.
  outcome.configChanged = settings->NeedHandleConfig();
  outcome.updateRequested = settings->m_updateRequested;
  outcome.repairRequested = settings->m_repairRequested;
  outcome.restartRequested = settings->m_restartRequested;
}
