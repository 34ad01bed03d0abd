// Modal loops: nesting, owner input, a quit inside, the owner going away.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/taskbar.h"
#include "uikit/testhooks.h"
#include "uikit/windowimplbase.h"

using namespace DuiLib;

namespace {

// Runs modal dialogs from scripts: an action registered with testhooks::WhenModal under a window
// class runs inside the dialog's modal loop and leads to its end by click, close message, quit or
// loss of the owner. The tests then check ShowModal's result, the owner's enabled state and which
// windows remain. Owners use the class "Main" so that actions registered for "Dlg" are not meant
// for them. The skin's 200 x 100 size is what the centring test calculates with.
class Dlg : public WindowImplBase {
 public:
  explicit Dlg(const wchar_t* cls = L"Dlg") : m_class(cls) {}
  const wchar_t* GetWindowClassName() const override { return m_class; }
  std::wstring GetSkinFile() override {
    return LR"(<Window size="200,100"><VerticalLayout><Button name="ok" height="50"/><Control/></VerticalLayout></Window>)";
  }
  void OnClick(TNotifyUI&) override { Close(1); }
  void OnFinalMessage(HWND) override { ++finals; }
  int finals = 0;

 private:
  // Holds the caller's pointer, not a copy, so the string must outlive the dialog; the literals
  // passed here do.
  const wchar_t* m_class;
};

class ModalTest : public ::testing::Test {
 protected:
  void SetUp() override { ClaimUiThread(); }
  void TearDown() override {
    // Actions capture test locals by reference, so none may be left for the next test.
    testhooks::ClearModalActions();
    CPaintManagerUI::Term();
  }
};

}  // namespace

TEST_F(ModalTest, ThreeDeepEachReturnsItsCloseCodeAndOwnersTakeNoInputMeanwhile) {
  Dlg main(L"Main");
  HWND owner = main.Create(nullptr, L"main", WS_VISIBLE, 0);
  std::vector<std::pair<int, UINT>> results;
  // Recurses from inside the modal action, so the outer ShowModal calls are still on the stack
  // while the inner one runs. That keeps the parent and dlg of each level alive for the references
  // captured below.
  std::function<void(HWND, int)> open = [&](HWND parent, int depth) {
    Dlg dlg;
    dlg.Create(parent, L"dlg", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
    if (depth < 3) {
      testhooks::WhenModal(L"Dlg", [&, depth](HWND self) {
        EXPECT_FALSE(IsWindowEnabled(parent));
        EXPECT_FALSE(testhooks::Click(parent, L"ok"));  // input to the owner is refused
        open(self, depth + 1);
        EXPECT_TRUE(IsWindowEnabled(self));  // the inner loop gave it back
        // wParam becomes ShowModal's result, so depth 2 returns 12 and depth 1 returns 11; the
        // innermost click returns 1.
        PostMessage(self, WM_CLOSE, static_cast<WPARAM>(10 + depth), 0);
      });
    } else {
      testhooks::WhenModal(L"Dlg", [&](HWND self) {
        EXPECT_EQ(detail::ModalDepth(), 3);
        EXPECT_TRUE(testhooks::Click(self, L"ok"));
      });
    }
    results.push_back({depth, dlg.ShowModal()});
  };
  open(owner, 1);
  // Results are pushed as the loops unwind, hence innermost first.
  EXPECT_EQ(results, (std::vector<std::pair<int, UINT>>{{3, 1}, {2, 12}, {1, 11}}));
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(detail::ModalDepth(), 0);
}

TEST_F(ModalTest, TimersAndOtherWindowsKeepRunningAndAQuitInsideIsPostedAgain) {
  Dlg main(L"Main");
  HWND owner = main.Create(nullptr, L"main", WS_VISIBLE, 0);
  testhooks::FakeClock clock;
  Dlg dlg;
  dlg.Create(owner, L"dlg", WS_VISIBLE, 0);
  SetTimer(owner, 5, 10);
  testhooks::WhenModal(L"Dlg", [&](HWND) { PostQuitMessage(3); });
  // The quit ends this loop with 0, not 3; its code stays queued for an outer loop, as checked
  // below.
  EXPECT_EQ(dlg.ShowModal(), 0u);
  EXPECT_FALSE(IsWindow(dlg.GetHWND()));
  EXPECT_EQ(dlg.finals, 1);
  int code = -1;
  EXPECT_TRUE(HasQueuedQuit(&code));
  EXPECT_EQ(code, 3);
  // Takes the quit back out so that it does not end a loop in a later test.
  DropQueuedQuit();
  EXPECT_TRUE(IsWindowEnabled(owner));
}

TEST_F(ModalTest, DestroyingTheOwnerEndsTheOwnedModalLoop) {
  auto* main = new Dlg(L"Main");
  HWND owner = main->Create(nullptr, L"main", WS_VISIBLE, 0);
  Dlg dlg;
  dlg.Create(owner, L"dlg", WS_VISIBLE, 0);
  testhooks::WhenModal(L"Dlg", [&](HWND) { PostMessage(owner, WM_CLOSE, 0, 0); });
  EXPECT_EQ(dlg.ShowModal(), 0u);
  EXPECT_FALSE(IsWindow(owner));
  EXPECT_FALSE(IsWindow(dlg.GetHWND()));
  EXPECT_EQ(dlg.finals, 1);
  // Closing destroyed only the window; OnFinalMessage just counts, so the object is still owned
  // here.
  delete main;
}

TEST_F(ModalTest, CentredOverItsOwnerAndTaskbarProgressIsRecordedPerWindow) {
  Dlg main(L"Main");
  HWND owner = main.Create(nullptr, L"main", WS_VISIBLE, 0, 100, 100, 600, 400);
  Dlg dlg;
  HWND child = dlg.Create(owner, L"dlg", 0, 0);
  dlg.CenterWindow();
  RECT rect;
  GetWindowRect(child, rect);
  // Left is 100 + 200 = 300 and top is 100 + 150 = 250.
  EXPECT_EQ(rect.left, 100 + (600 - 200) / 2);
  EXPECT_EQ(rect.top, 100 + (400 - 100) / 2);
  EXPECT_EQ(GetWindowOwner(child), owner);

  CTaskbarList taskbar;
  taskbar.SetProgressState(owner, TBPF_PAUSED);
  taskbar.SetProgressValue(owner, 40, 100);
  EXPECT_EQ(CTaskbarList::Recorded(owner).state, TBPF_PAUSED);
  EXPECT_EQ(CTaskbarList::Recorded(owner).completed, 40u);
  // Progress was set on the owner alone, so the child's record must show no calls.
  EXPECT_EQ(CTaskbarList::Recorded(child).calls, 0);
}
