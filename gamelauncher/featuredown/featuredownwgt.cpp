// The reservation dialog (see featuredownwgt.h).
#include "gamelauncher/featuredown/featuredownwgt.h"

#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/productids.h"
#include "foundation/utils.h"
#include "gamelauncher/errormsgwnd.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/settingdlg.h"
#include "gamelauncher/textformat.h"
#include "uikit/skinresourcemanager.h"

using namespace DuiLib;

namespace {

// Lets the user edit the reservation settings held by the runtime object and writes them back when
// OK is pressed. InitWindow finds the controls, fills them from the runtime and binds each button
// to a handler in a map keyed by control; a click is then looked up there by its sender. Choosing
// a folder changes the edit field only, so the path reaches the runtime through OK. Both closing
// buttons set the result before they close the window.
void Report(const std::wstring& id, const std::wstring& page) { CGameLauncherWnd::ReportEvent(id, page, ""); }

}  // namespace

LRESULT CFeatureDownDlg::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return DialogHandleMessage(*this, msg, wParam, lParam);
}

void CFeatureDownDlg::InitWindow() {
  VLOG(L"初始化下载器更新界面");
  btnCancel = dynamic_cast<CButtonUI*>(m_pm.FindControl(L"btnCancel"));
  btnOk = dynamic_cast<CButtonUI*>(m_pm.FindControl(L"btnOk"));
  btnChoosePath = dynamic_cast<CButtonUI*>(m_pm.FindControl(L"btnChoosePath"));
  cbEnabelAutoDown = dynamic_cast<CCheckBoxUI*>(m_pm.FindControl(L"cbEnabelAutoDown"));
  cbEnabelAutoStart = dynamic_cast<CCheckBoxUI*>(m_pm.FindControl(L"cbEnabelAutoStart"));
  edtAutoDownPath = dynamic_cast<CEditUI*>(m_pm.FindControl(L"edtAutoDownPath"));
  labAutoDownTip = m_pm.FindControl(L"labAutoDownTip");
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  if (labAutoDownTip != nullptr)
    labAutoDownTip->SetText(FormatText(L"ENABLE_AUTO_DOWN_TEXT", {product::kProductNameW}));
  if (cbEnabelAutoDown != nullptr) cbEnabelAutoDown->SetCheck(runtime->EnableAutoDown() != 0);
  // Ticked on the first showing even when autorun is off: flag 1 gives a tick, while with flag 0
  // the box follows IsAutoRun. The flag must be read before the end of this method clears it.
  if (cbEnabelAutoStart != nullptr)
    cbEnabelAutoStart->SetCheck(runtime->FirstPopFeatureDonwDlg() == 1 || CSettingWnd::IsAutoRun());
  if (edtAutoDownPath != nullptr) edtAutoDownPath->SetText(Utf8ToUnicode(runtime->AutoDownPath()));
  InitControlFuncBind();
  AddNotifyHandler(L"click", [this](TNotifyUI& msg) { OnClick(msg); });
  CenterWindow();
  // Opening the dialog is enough to use up the first showing, so a cancelled dialog also counts as
  // shown.
  runtime->SetFirstPopFeatureDonwDlg(0);
}

// Controls absent from the skin get no entry, which keeps null out of the map's keys.
void CFeatureDownDlg::InitControlFuncBind() {
  if (btnCancel != nullptr) m_handlers[btnCancel] = [this] { OnCancleBtn(); };
  if (btnOk != nullptr) m_handlers[btnOk] = [this] { OnOkBtn(); };
  if (btnChoosePath != nullptr) m_handlers[btnChoosePath] = [this] { OnChoosePathBtn(); };
}

void CFeatureDownDlg::OnClick(TNotifyUI& msg) {
  // Clicks from controls without a handler, such as the check boxes, find no entry and are
  // ignored.
  auto it = m_handlers.find(msg.pSender);
  if (it != m_handlers.end()) it->second();
}

void CFeatureDownDlg::OnChoosePathBtn() {
  if (edtAutoDownPath == nullptr) return;
  const std::wstring chosen = BrowseForFolder(this, GetSkinResourceManager()->LookupText(L"SELECT_INSTALL_PATH"),
                                              edtAutoDownPath->GetText(), std::wstring(product::kAppIdW) + L" Game");
  // An empty result means no folder was chosen; the path already in the field stays.
  if (chosen.empty()) return;
  edtAutoDownPath->SetText(chosen);
  VLOG(L"选择自动下载游戏安装路径：" + chosen);
}

void CFeatureDownDlg::OnOkBtn() {
  VLOG(L"接受预约弹窗");
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  // A check box missing from the skin counts as unticked, so OK then stores 0 for it.
  const bool autoDown = cbEnabelAutoDown != nullptr && cbEnabelAutoDown->GetCheck();
  const bool autoStart = cbEnabelAutoStart != nullptr && cbEnabelAutoStart->GetCheck();
  runtime->SetEnableAutoDown(autoDown ? 1 : 0);
  VLOG(L"预约下载开关：" + std::to_wstring(autoDown ? 1 : 0));
  const std::wstring path = edtAutoDownPath != nullptr ? edtAutoDownPath->GetText() : L"";
  runtime->SetAutoDownPath(UnicodeToUtf8(path));
  VLOG(L"预约下载路径：" + path);
  runtime->SetFirstPopFeatureDonwDlg(0);
  // Saved after the three setters so that the stored configuration includes their new values.
  runtime->SaveFeatureDownConfig();
  CSettingWnd::SetAutoRun(autoStart);
  // One tick sends its own event, both ticks send three in total, and no tick sends none.
  if (autoDown) Report(L"launcher_settingNew.auto_download_enable.api", L"launcher_settingNew");
  if (autoStart) Report(L"launcher_settingNew.auto_start_enable.api", L"launcher_settingNew");
  if (autoDown && autoStart) Report(L"launcher_settingNew.reserved_success.api", L"launcher_settingNew");
  m_result = kDialogConfirm;
  Close(kDialogConfirm);
}

void CFeatureDownDlg::OnCancleBtn() {
  VLOG(L"退出预约弹窗");
  Report(L"launcher_mainInterface.game_featuredown_dlg.cancel", L"launcher_mainInterface");
  m_result = kDialogCancel;
  Close(kDialogCancel);
}
