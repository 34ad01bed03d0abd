// Main window: where its private messages and timers arrive, each sent on to
// its one handler in the file of its pipeline step.
#include "gamelauncher/gamelauncherwnd.h"

using namespace DuiLib;

namespace {

// A private message and its handler: one of its payload, one of its payload
// that may end the handling unforwarded (false), or a step that needs none.
struct MessageRoute {
  using Payload = void (CGameLauncherWnd::*)(WPARAM, LPARAM);
  using Ending = bool (CGameLauncherWnd::*)(WPARAM, LPARAM);
  using Step = void (CGameLauncherWnd::*)();
  // The type of the member pointer picks the constructor. Each one fills a single handler field
  // and leaves the other two null, which is how the dispatcher later knows what to call.
  MessageRoute(UINT message, Payload handler) : msg(message), payload(handler) {}
  MessageRoute(UINT message, Ending handler) : msg(message), ending(handler) {}
  MessageRoute(UINT message, Step handler) : msg(message), step(handler) {}
  UINT msg;
  Payload payload = nullptr;
  Ending ending = nullptr;
  Step step = nullptr;
};

}  // namespace

// Sends a message to its handler and then, as a rule, to the home panels. The result is always 0;
// what the caller learns comes through handled, which is true only when ForwardToPanels reports a
// swallowed wheel message.
LRESULT CGameLauncherWnd::HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = false;
  // Handlers use the window's controls without checking them, so nothing is dispatched when
  // controls are missing.
  if (m_controlsMissing) return 0;
  if (msg == WM_TRAY_ICON) {
    // The icon's own message goes to no panel.
    OnTrayIcon(wParam, lParam);
    return 0;
  }
  using W = CGameLauncherWnd;
  // Built once, on the first call that gets this far. The search stops at the first matching row,
  // so a second row for the same message would never run. Two messages may share a handler, as the
  // two that lead to InitGameConfig do.
  static const MessageRoute kRoutes[] = {
      {WM_LAUNCHER_UPDATE_FOUND, &W::ShowLauncherUpdateDlg},
      {WM_LOCAL_PACKAGE_MD5_DONE, &W::GetFilesMd52},
      {WM_PACKAGE_SIZE_READY, &W::OfferFullPackage},
      {WM_DOWNLOAD_PERCENT, &W::ShowDownloadProgress},
      {WM_UNCOMPRESS_PERCENT, &W::ShowUncompressProgress},
      {WM_UNCOMPRESS_DONE, &W::UncompressSuccess},
      {WM_UNCOMPRESS_FAILED, &W::ShowInstallFailure},
      {WM_PACKAGE_DOWNLOADED, &W::DownloadSuccess},
      {WM_PACKAGE_MD5_READY, &W::CompareAllFileMd5},
      {WM_PACKAGE_DOWNLOAD_FAILED, &W::OnPackageDownloadFailed},
      {WM_VERSION_CHECK_FAILED, &W::ShowVersionCheckFailure},
      {WM_RUN_VERSION_CHECK, &W::InitGameConfig},
      {WM_RECHECK_AFTER_GAME, &W::InitGameConfig},
      {WM_TRAY_COMMAND, &W::OnTrayCommand},
      {WM_START_REPAIR, &W::OnRepairGame},
      {WM_REPAIR_SCAN_PROGRESS, &W::ShowRepairScanProgress},
      {WM_REPAIR_SCAN_DONE, &W::OnDownloadRepairFiles},
      {WM_REPAIR_PROGRESS_TEXT, &W::ShowRepairProgressText},
      {WM_REPAIR_PERCENT, &W::ShowRepairPercent},
      {WM_REPAIR_SPEED, &W::ShowRepairSpeed},
      {WM_REPAIR_RESULT, &W::OnRepairEnd},
      {WM_REPAIR_ITEM_FAILED, &W::OnRepairItemFailed},
      {WM_REPAIR_ITEM_DONE, &W::OnRepairItemDone},
      {WM_REPAIR_CONFIG_FAILED, &W::OnRepairConfigFailed},
      {WM_SHOW_MOBILE_GUIDE, &W::ShowMobileGuide},
      {WM_PAY_IMAGE_READY, &W::ShowPayCentreButton},
      {WM_AUTO_UPDATE, &W::OnAutoUpdate},
      {WM_SHOW_UPDATE_POPUP, &W::OpenGameUpdatePopup},
      {WM_AUTO_EXECUTE, &W::OnAutoExecute},
      {WM_SHOW_RESERVATION, &W::ShowReservation},
      {WM_AUTO_DOWNLOAD, &W::OnAutoDownload},
  };
  // Timers have no row in the table: they share one message and are told apart by the id in
  // wParam.
  if (msg == WM_TIMER) {
    OnTimer(msg, wParam, lParam, handled);
  } else {
    for (const MessageRoute& route : kRoutes) {
      if (route.msg != msg) continue;
      if (route.step != nullptr) (this->*route.step)();
      if (route.payload != nullptr) (this->*route.payload)(wParam, lParam);
      // An Ending handler that returns false stops here, with handled still false and the panels
      // not told. Otherwise the break leaves only the loop, and the panels get the message too,
      // just as they get one that has no row.
      if (route.ending != nullptr && !(this->*route.ending)(wParam, lParam)) return 0;
      break;
    }
  }
  // Replaces whatever OnTimer left in handled, so the panels' answer is the one that counts.
  handled = ForwardToPanels(msg, wParam, lParam);
  return 0;
}

// Picks the step by timer id. An unknown id does nothing here, but HandleCustomMessage still
// passes the tick on to the panels, which may run timers of their own.
LRESULT CGameLauncherWnd::OnTimer(UINT, WPARAM wParam, LPARAM, bool& handled) {
  handled = false;
  switch (wParam) {
    case kBannerTimer:
      AdvanceBanner();
      break;
    // Both timers drive the same animation; the id is passed on so that it can tell which one
    // ticked.
    case kCheckingDotsTimer:
    case kMd5DotsTimer:
      AnimateCheckingDots(wParam);
      break;
    case kBackgroundTimer:
      ApplyDownloadedBackground();
      break;
    case kLocalCheckTimer:
      StartLocalCheck();
      break;
    case kDownloadDetailTimer:
      SendDownloadDetail();
      break;
    default:
      break;
  }
  return 0;
}
