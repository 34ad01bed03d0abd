// The kit's folder dialog behind the install-folder choice: it opens at the
// nearest existing folder of the edit's text, lists sub-folders (names as
// they stand), goes into one and up again, takes a typed folder and refuses a
// missing one; Escape and Cancel change nothing.
#include <sys/stat.h>

#include "platform/utf8.h"
#include "tests/windows/window_fixture.h"
#include "uikit/edit.h"
#include "uikit/folderpickerdlg.h"

using namespace DuiLib;

namespace {

class FolderPickerTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    m_previous = platform::SetFolderPicker(nullptr);
    InstallFolderPickerDialog();
    m_root = testsupport::MakeTempDir("picker");
    for (const char* sub : {"/games", "/games/old", "/CANCEL", "/music", "/.hidden"})
      ASSERT_EQ(mkdir((m_root + sub).c_str(), 0755), 0);
    testsupport::WriteFile(m_root + "/notes.txt", "not a folder");
  }
  void TearDown() override {
    platform::SetFolderPicker(m_previous);
    WindowTest::TearDown();
  }
  static CFolderPickerDlg* Dialog(HWND hwnd) { return dynamic_cast<CFolderPickerDlg*>(testhooks::SkinnedWindow(hwnd)); }
  std::wstring Root() const { return platform::Utf8ToWide(m_root); }

  platform::FolderPicker* m_previous = nullptr;
  std::string m_root;
};

}  // namespace

TEST_F(FolderPickerTest, BrowsesIntoAndOutOfFoldersAndReturnsTheChosenOne) {
  HWND hwnd = Open();
  // The edit names a folder that does not exist yet: the dialog opens at its parent.
  View(wnd).Controls().game_path_edit->SetText(Root() + L"/varnelmtolvane Game/");
  testhooks::WhenModal(L"CFolderPickerDlg", [&](HWND box) {
    CFolderPickerDlg* dialog = Dialog(box);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Folder(), Root());
    EXPECT_EQ(dialog->Entries(), (std::vector<std::wstring>{L"CANCEL", L"games", L"music"}));
    // A folder named like a text key keeps its name.
    EXPECT_EQ(testhooks::FindControl(box, L"fp_item_0")->GetShownText(), L"CANCEL");
    ASSERT_TRUE(SnapshotPng(box, std::string(VARNEL_SCREEN_DIR) + "/folder-picker.png"));
    testhooks::Click(box, L"fp_item_1");
    EXPECT_EQ(dialog->Folder(), Root() + L"/games");
    EXPECT_EQ(dialog->Entries(), std::vector<std::wstring>{L"old"});
    testhooks::Click(box, L"fp_up");
    EXPECT_EQ(dialog->Folder(), Root());
    testhooks::Click(box, L"fp_item_2");
    testhooks::Click(box, L"fp_ok");
  });
  testhooks::Click(hwnd, L"btn_choosePath");
  EXPECT_EQ(View(wnd).Controls().game_path_edit->GetText(), Root() + L"/music/varnelmtolvane Game/");
  EXPECT_TRUE(testhooks::WindowsOfClass(L"CFolderPickerDlg").empty());
}

TEST_F(FolderPickerTest, TypedPathsMustNameAFolderAndCancelKeepsTheEdit) {
  HWND hwnd = Open();
  View(wnd).Controls().game_path_edit->SetText(Root() + L"/");
  const std::wstring before = View(wnd).Controls().game_path_edit->GetText();
  struct Step {
    std::wstring typed;
    WPARAM key;  // 0: the OK button
    bool staysOpen;
    std::wstring folderAfter;
  };
  const std::vector<Step> refused = {
      {Root() + L"/missing", 0, true, Root()},                    // OK on a missing folder: stays, path reset
      {Root() + L"/notes.txt", 0, true, Root()},                  // a file is no folder
      {Root() + L"/games", VK_RETURN, true, Root() + L"/games"},  // Enter in the field opens it
      {L"relative/path", VK_RETURN, true, Root() + L"/games"},    // not absolute: refused
  };
  bool closedEarly = false;
  testhooks::WhenModal(L"CFolderPickerDlg", [&](HWND box) {
    CFolderPickerDlg* dialog = Dialog(box);
    auto* path = static_cast<CEditUI*>(testhooks::FindControl(box, L"fp_path"));
    for (const Step& step : refused) {
      path->SetText(step.typed);
      path->SetFocused(true);
      if (step.key == 0)
        testhooks::Click(box, L"fp_ok");
      else
        testhooks::KeyDown(box, step.key);
      closedEarly = closedEarly || !IsWindow(box);
      if (closedEarly) return;
      EXPECT_EQ(dialog->Folder(), step.folderAfter) << platform::WideToUtf8(step.typed);
      EXPECT_EQ(path->GetText(), step.folderAfter) << platform::WideToUtf8(step.typed);
    }
    testhooks::KeyDown(box, VK_ESCAPE);
  });
  testhooks::Click(hwnd, L"btn_choosePath");
  EXPECT_FALSE(closedEarly);
  EXPECT_EQ(View(wnd).Controls().game_path_edit->GetText(), before);

  // Cancel, and the window manager's close, change nothing either.
  for (const wchar_t* button : {L"fp_cancel", L"fp_close"}) {
    testhooks::WhenModal(L"CFolderPickerDlg", [&](HWND box) { testhooks::Click(box, button); });
    testhooks::Click(hwnd, L"btn_choosePath");
    EXPECT_EQ(View(wnd).Controls().game_path_edit->GetText(), before) << platform::WideToUtf8(button);
  }
}
