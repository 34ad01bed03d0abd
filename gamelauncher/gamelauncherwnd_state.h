// The main window's state, grouped by concern. CGameLauncherWnd inherits
// these privately, so its code reads every member under its own name while
// nothing outside the window (and its friends) can reach them.
#pragma once

#include "uikit/button.h"
#include "uikit/edit.h"
#include "uikit/progress.h"

class CAnnWnd;
class CToolbarWnd;

namespace launcherwnd {

// The skin's controls, looked up once in InitWindow (owned by the paint
// manager), and the two home-page panels (owned by their containers).
struct Controls {
  DuiLib::CControlUI* root = nullptr;
  DuiLib::CButtonUI *minbtn = nullptr, *closebtn = nullptr, *setbtn = nullptr;
  DuiLib::CButtonUI *btn_download = nullptr, *btn_stopdownload = nullptr, *btn_continuedownload = nullptr,
                    *btn_updategame = nullptr, *btn_stopupdate = nullptr, *btn_startgame = nullptr,
                    *btn_cannotdown = nullptr, *btn_featuredown = nullptr;
  DuiLib::CControlUI* repair_detail = nullptr;
  CAnnWnd* m_annWnd = nullptr;
  CToolbarWnd* m_toolbarWnd = nullptr;
  DuiLib::CControlUI* plugin_wnd = nullptr;
  DuiLib::CControlUI *lab_step = nullptr, *label_compremd5 = nullptr, *label_uncompress = nullptr,
                     *label_repair_game = nullptr, *label_repair_size = nullptr, *label_repair_num = nullptr;
  DuiLib::CProgressUI *down_progress = nullptr, *uncompress_progress = nullptr;
  // label_perent: the skin's control name, kept as given.
  DuiLib::CControlUI *label_remind = nullptr, *label_speed = nullptr, *label_time = nullptr,
                     *label_speed_text = nullptr, *label_perent = nullptr;
  DuiLib::CEditUI* game_path_edit = nullptr;
  DuiLib::CButtonUI* btn_choosePath = nullptr;
  DuiLib::CControlUI* choosepathHL = nullptr;
  DuiLib::CButtonUI *mobiletips = nullptr, *webPayBtn = nullptr;
  DuiLib::CControlUI *top_bar = nullptr, *logo = nullptr;
};

}  // namespace launcherwnd
