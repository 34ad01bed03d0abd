// The launcher with a player at the controls, for tests and benchmarks: the
// real start-up and shutdown steps, with a message loop that presses the
// action button a player would press once it is shown and enabled (download,
// continue or update), confirms every message box and accepts the launcher
// update when it is offered.
//
//   launcher_player [--close-when-ready]
//
// Prints one line per change of the visible action button, per press and per
// box, each starting with the milliseconds since the program started:
//   "1234 button btn_download enabled", "1240 press btn_download",
//   "5000 box Download Failed | <text>", "9000 ready",
//   "700 launcher update | <version text>".
// --close-when-ready closes the window (as its close button does) once the
// start button is enabled.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/utils.h"
#include "foundation/versionrecord.h"
#include "gamelauncher/common/crashreport.h"
#include "gamelauncher/gamelauncher.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "platform/resources.h"
#include "uikit/controls.h"
#include "uikit/messageloop.h"
#include "uikit/testhooks.h"

VARNEL_EMBED_VERSION_RECORD(1, 6, 0, 0);

extern "C" const unsigned char varnel_skin_zip_start[];
extern "C" const unsigned char varnel_skin_zip_end[];

namespace {

const auto g_start = std::chrono::steady_clock::now();

void Say(const std::string& line) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_start);
  std::printf("%lld %s\n", static_cast<long long>(ms.count()), line.c_str());
  std::fflush(stdout);
}

// Shown with every parent shown: what the player can see.
bool Shown(DuiLib::CControlUI* control) {
  for (DuiLib::CControlUI* c = control; c != nullptr; c = c->GetParent()) {
    if (!c->IsVisible()) return false;
  }
  return control != nullptr;
}

const wchar_t* const kActionButtons[] = {L"btn_download",   L"btn_stopdownload", L"btn_continuedownload",
                                         L"btn_updategame", L"btn_stopupdate",   L"btn_startgame",
                                         L"btn_cannotdown", L"btn_featuredown"};
const wchar_t* const kPressed[] = {L"btn_download", L"btn_continuedownload", L"btn_updategame"};

class PlayerSteps : public LauncherSteps {
 public:
  explicit PlayerSteps(bool closeWhenReady) : m_closeWhenReady(closeWhenReady) {}

  int RunMessageLoop() override {
    m_main = CGameLauncherWnd::GetInstance()->GetHWND();
    ConfirmNextBox();
    AcceptLauncherUpdate();
    // Looks after every pass until the window's quit arrives.
    DuiLib::RunNestedLoop([this] {
      Look();
      return false;
    });
    int exitCode = 0;
    DuiLib::HasQueuedQuit(&exitCode);
    DuiLib::DropQueuedQuit();
    return exitCode;
  }

 private:
  static std::string Text(DuiLib::HWND hwnd, const wchar_t* name) {
    DuiLib::CControlUI* control = DuiLib::testhooks::FindControl(hwnd, name);
    return control == nullptr ? std::string() : UnicodeToUtf8(control->GetText());
  }

  // Presses OK on the next message box, and again on the one after it.
  void ConfirmNextBox() {
    DuiLib::testhooks::WhenModal(L"CErrorMsgWnd", [this](DuiLib::HWND box) {
      Say("box " + Text(box, L"lbTitle") + " | " + Text(box, L"lbMsg"));
      DuiLib::CControlUI* ok = DuiLib::testhooks::FindControl(box, L"btnOk");
      if (ok == nullptr || !ok->Activate()) DuiLib::PostMessage(box, DuiLib::WM_CLOSE, 0, 0);
      ConfirmNextBox();
    });
  }

  // Presses the update button of the launcher update dialog, each time it opens.
  void AcceptLauncherUpdate() {
    DuiLib::testhooks::WhenModal(L"CLauncherUpdateWnd", [this](DuiLib::HWND dialog) {
      Say("launcher update | " + Text(dialog, L"lbUpdateVersion"));
      DuiLib::CControlUI* update = DuiLib::testhooks::FindControl(dialog, L"btnUpdate");
      if (update == nullptr || !update->Activate()) DuiLib::PostMessage(dialog, DuiLib::WM_CLOSE, 0, 0);
      AcceptLauncherUpdate();
    });
  }

  void Look() {
    std::string state = "none";
    for (const wchar_t* name : kActionButtons) {
      DuiLib::CControlUI* button = DuiLib::testhooks::FindControl(m_main, name);
      if (Shown(button)) {
        state = UnicodeToUtf8(name) + (button->IsEnabled() ? " enabled" : " disabled");
        break;
      }
    }
    if (state != m_state) {
      m_state = state;
      m_pressedInState = false;
      Say("button " + state);
    }
    if (state == "btn_startgame enabled") {
      if (!m_ready) Say("ready");
      m_ready = true;
      if (m_closeWhenReady && !m_closeSent) m_closeSent = DuiLib::PostMessage(m_main, DuiLib::WM_CLOSE, 0, 0);
      return;
    }
    // One press per appearance of a button: a press that changes nothing
    // (a box in between) is not repeated until the button comes back.
    if (m_pressedInState) return;
    for (const wchar_t* name : kPressed) {
      DuiLib::CControlUI* button = DuiLib::testhooks::FindControl(m_main, name);
      if (Shown(button) && button->IsEnabled() && DuiLib::IsWindowEnabled(m_main)) {
        m_pressedInState = true;
        Say("press " + UnicodeToUtf8(name));
        button->Activate();
        return;
      }
    }
  }

  const bool m_closeWhenReady;
  DuiLib::HWND m_main = nullptr;
  std::string m_state;
  bool m_pressedInState = false;
  bool m_ready = false;
  bool m_closeSent = false;
};

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_CTYPE, "C.UTF-8");
  if (IsCrashReportCall(argc, argv)) return RunCrashReport(argc, argv);
  DuiLib::BlockCloseSignals();
  platform::SetResource("ZIPRES", 132, varnel_skin_zip_start,
                        static_cast<size_t>(varnel_skin_zip_end - varnel_skin_zip_start));
  const bool closeWhenReady = argc > 1 && std::strcmp(argv[1], "--close-when-ready") == 0;
  PlayerSteps steps(closeWhenReady);
  const int result = RunLauncher(steps, nullptr);
  Say("exit");
  return result;
}
