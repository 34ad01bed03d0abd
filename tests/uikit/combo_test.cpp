// Combo box and list: the drop box opens below the combo, sized by its rows
// up to its height; a pick sends "itemselect" and closes it; Escape, a click
// in the owner and the owner's end close it too. List rows select on click.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "uikit/combo.h"
#include "uikit/list.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/testhooks.h"
#include "uikit/windowimplbase.h"

using namespace DuiLib;

namespace {

// Host window with an inline skin. It logs the notifications that reach it, so a test can compare
// kind, sender and both parameters as one string: "itemselect:combo:2:0" means row 2 was picked
// while row 0 was current.
class ComboWnd : public WindowImplBase {
 public:
  const wchar_t* GetWindowClassName() const override { return L"ComboHost"; }
  std::wstring GetSkinFile() override {
    return LR"(<Window size="400,300"><VerticalLayout>
        <Combo name="combo" height="30" width="200" padding="10,10,0,0"/>
        <List name="list" height="100">
          <ListLabelElement name="r0" text="zero" height="30"/>
          <ListLabelElement name="r1" text="one" height="30"/>
        </List>
        <Control/>
      </VerticalLayout></Window>)";
  }
  // Does not call the base class, so a notification arriving here ends in the log.
  void Notify(TNotifyUI& msg) override {
    notes.push_back(msg.sType + L":" + msg.pSender->GetName() + L":" + std::to_wstring(msg.wParam) + L":" +
                    std::to_wstring(msg.lParam));
  }
  std::vector<std::wstring> notes;
};

class ComboTest : public ::testing::Test {
 protected:
  // The combo comes from the built skin, so it can be looked up only after Create. The pointer is
  // borrowed from the window's control tree.
  void SetUp() override {
    ClaimUiThread();
    hwnd = wnd.Create(nullptr, L"combo", WS_VISIBLE, 0, 100, 50);
    ASSERT_NE(hwnd, nullptr);
    testhooks::PumpUntilIdle();
    combo = dynamic_cast<CComboUI*>(wnd.GetPaintManager().FindControl(L"combo"));
    ASSERT_NE(combo, nullptr);
  }
  // A test may already have destroyed the window, hence the check. Messages left over from closing
  // are handled before Term.
  void TearDown() override {
    if (IsWindow(hwnd)) wnd.Close();
    testhooks::PumpUntilIdle();
    CPaintManagerUI::Term();
  }
  // Rows are 32 high, and the geometry and click points in the tests rely on that. Each row is
  // handed over to the combo.
  void AddRows(int count) {
    for (int i = 0; i < count; ++i) {
      auto row = std::make_unique<CListLabelElementUI>();
      row->SetText(L"row" + std::to_wstring(i));
      row->SetUserData(L"code" + std::to_wstring(i));
      row->SetAttribute(L"height", L"32");
      combo->Add(std::move(row));
    }
  }

  ComboWnd wnd;
  HWND hwnd = nullptr;
  CComboUI* combo = nullptr;
};

}  // namespace

TEST_F(ComboTest, DropBoxOpensBelowTheComboAndAPickSelectsAndCloses) {
  EXPECT_FALSE(testhooks::Click(hwnd, L"combo") && combo->IsDropOpen()) << "empty combo opens nothing";
  AddRows(3);
  // Width 0 gives the box the combo's own width, 200 here. The 150 is only a ceiling for the
  // height.
  combo->SetDropBoxSize({0, 150});
  // Making row 0 current first lets the later pick report it as the previous row.
  ASSERT_TRUE(combo->SelectItem(0, false, false));
  EXPECT_EQ(combo->GetShownText(), L"row0");
  wnd.notes.clear();
  ASSERT_TRUE(testhooks::Click(hwnd, L"combo"));
  ASSERT_TRUE(combo->IsDropOpen());
  const HWND drop = combo->GetDropWindow();
  RECT box, owner;
  ASSERT_TRUE(GetWindowRect(drop, box));
  ASSERT_TRUE(GetWindowRect(hwnd, owner));
  // GetPos counts from the window's corner, GetWindowRect from the screen's. The combo spans x 10
  // and y 10 to 40 in a window at 100,50, so the box starts at 110,90.
  const RECT at = combo->GetPos();
  EXPECT_EQ(box.left, owner.left + at.left);
  EXPECT_EQ(box.top, owner.top + at.bottom);
  EXPECT_EQ(box.right - box.left, 200);
  EXPECT_EQ(box.bottom - box.top, 3 * 32 + 2);  // the rows, not the whole 150
  EXPECT_EQ(GetWindowOwner(drop), hwnd);
  EXPECT_EQ(wnd.notes.back(), L"dropdown:combo:0:0");

  // Third row: y 1 + 2 * 32 .. 1 + 3 * 32.
  testhooks::MouseMove(drop, 20, 70);
  // 70 lies between 65 and 97, so the press hits the third row.
  ASSERT_TRUE(testhooks::MouseDown(drop, 20, 70));
  ASSERT_TRUE(testhooks::MouseUp(drop, 20, 70));
  testhooks::PumpUntilIdle();
  EXPECT_EQ(combo->GetCurSel(), 2);
  EXPECT_EQ(combo->GetShownText(), L"row2");
  // wParam is the new row, lParam the one that was current before.
  EXPECT_EQ(wnd.notes.back(), L"itemselect:combo:2:0");
  EXPECT_FALSE(combo->IsDropOpen());
  EXPECT_FALSE(IsWindow(drop));

  // The row already shown, picked again (pointer, then Enter): a choice all the
  // same; selecting it from code is none.
  for (const bool byKey : {false, true}) {
    wnd.notes.clear();
    ASSERT_TRUE(testhooks::Click(hwnd, L"combo"));
    // The earlier box window is gone, so each opening needs its handle fetched again.
    const HWND again = combo->GetDropWindow();
    ASSERT_NE(again, nullptr);
    testhooks::MouseMove(again, 20, 70);
    if (byKey) {
      testhooks::KeyDown(again, VK_RETURN);
    } else {
      ASSERT_TRUE(testhooks::MouseDown(again, 20, 70));
      ASSERT_TRUE(testhooks::MouseUp(again, 20, 70));
    }
    testhooks::PumpUntilIdle();
    // Row 2 was current already, so both parameters are 2.
    EXPECT_EQ(wnd.notes.back(), L"itemselect:combo:2:2") << byKey;
    EXPECT_FALSE(combo->IsDropOpen());
  }
  wnd.notes.clear();
  EXPECT_TRUE(combo->SelectItem(2));
  EXPECT_TRUE(wnd.notes.empty());
}

TEST_F(ComboTest, EscapeAClickInTheOwnerAndTheOwnersEndCloseTheBox) {
  AddRows(2);
  // Row 1 is current from the start, so a stray pick or a reset would show in the check of
  // GetCurSel below.
  combo->SelectItem(1, false, false);
  wnd.notes.clear();
  ASSERT_TRUE(combo->Activate());
  testhooks::KeyDown(combo->GetDropWindow(), VK_ESCAPE);
  testhooks::PumpUntilIdle();
  EXPECT_FALSE(combo->IsDropOpen());

  ASSERT_TRUE(combo->Activate());
  // A press on the combo itself only closes it.
  ASSERT_TRUE(testhooks::Click(hwnd, L"combo"));
  testhooks::PumpUntilIdle();
  EXPECT_FALSE(combo->IsDropOpen());
  ASSERT_TRUE(combo->Activate());
  // The combo ends at y 40 and the list at 140, so this point falls on the empty control beneath
  // them.
  testhooks::MouseDown(hwnd, 300, 250);
  testhooks::MouseUp(hwnd, 300, 250);
  testhooks::PumpUntilIdle();
  EXPECT_FALSE(combo->IsDropOpen());
  EXPECT_EQ(combo->GetCurSel(), 1);
  // Other notifications, such as the one for opening, are allowed; only a selection is not.
  for (const auto& note : wnd.notes) EXPECT_EQ(note.find(L"itemselect"), std::wstring::npos) << note;

  // The owner goes while the box is open.
  ASSERT_TRUE(combo->Activate());
  // The handle is taken while the combo still exists; after DestroyWindow only the handle is used.
  const HWND drop = combo->GetDropWindow();
  DestroyWindow(hwnd);
  testhooks::PumpUntilIdle();
  EXPECT_FALSE(IsWindow(drop));
}

TEST_F(ComboTest, TallListsScrollInsideTheBoxAndRemoveAllEmptiesIt) {
  AddRows(6);
  combo->SetDropBoxSize({250, 150});
  ASSERT_TRUE(combo->Activate());
  const HWND drop = combo->GetDropWindow();
  RECT box;
  ASSERT_TRUE(GetWindowRect(drop, box));
  EXPECT_EQ(box.right - box.left, 250);
  // Six rows need 6 * 32 = 192, more than the 150 allowed, so the ceiling applies.
  EXPECT_EQ(box.bottom - box.top, 150);
  // Each notch moves a row; five of them pass the end and stop there, with the last row at the bottom.
  for (int i = 0; i < 5; ++i) testhooks::Wheel(drop, 20, 10, -WHEEL_DELTA);
  // The border leaves 148 of 150 for rows, so scrolling ends at 192 - 148 = 44. At y 148 the
  // content offset is 147 + 44 = 191, inside row 5 (160 to 191).
  testhooks::MouseDown(drop, 20, 148);
  testhooks::MouseUp(drop, 20, 148);
  testhooks::PumpUntilIdle();
  EXPECT_EQ(combo->GetCurSel(), 5);

  // Emptying the combo also drops the selection and the shown text, and index 0 is then refused.
  combo->RemoveAll();
  EXPECT_EQ(combo->GetCount(), 0);
  EXPECT_EQ(combo->GetCurSel(), -1);
  EXPECT_EQ(combo->GetShownText(), L"");
  EXPECT_FALSE(combo->SelectItem(0));
}

TEST_F(ComboTest, ListRowsSelectOnClick) {
  auto* list = dynamic_cast<CListUI*>(wnd.GetPaintManager().FindControl(L"list"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetCurSel(), -1);
  ASSERT_TRUE(testhooks::Click(hwnd, L"r1"));
  EXPECT_EQ(list->GetCurSel(), 1);
  // Guards the size() - 2 index below, which is unsigned and would wrap with fewer entries.
  ASSERT_GE(wnd.notes.size(), 2u);
  EXPECT_EQ(wnd.notes[wnd.notes.size() - 2], L"itemclick:r1:0:0");
  // The row reports the click first, then the list reports the selection; -1 says that nothing was
  // selected before.
  EXPECT_EQ(wnd.notes.back(), L"itemselect:list:1:-1");
  auto* r1 = dynamic_cast<CListLabelElementUI*>(wnd.GetPaintManager().FindControl(L"r1"));
  EXPECT_TRUE(r1->IsSelected());
  // Selecting another row from code must also clear the mark on the old one.
  ASSERT_TRUE(list->SelectItem(0));
  EXPECT_FALSE(r1->IsSelected());
}
