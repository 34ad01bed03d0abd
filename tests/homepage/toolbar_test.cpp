// The toolbar in the main window: buttons from the store, the hover pop-up
// with its gap band and placement, clicks and their reports.
#include "gamelauncher/toolbarwnd.h"
#include "tests/homepage/home_fixture.h"
#include "uikit/button.h"
#include "uikit/menu.h"

using namespace DuiLib;

// Drives the real main window: a test builds items with Items, Show hands them to the toolbar
// manager and lets the window rebuild its buttons, and injected mouse moves and clicks then do the
// rest. Results are read from the pop-up, the recorded events and the opened addresses.
class ToolbarTest : public HomeTest {
 protected:
  // The text measurer is set on the class, not on a window, so it would carry over into the next
  // test if it were not cleared here.
  void TearDown() override {
    CToolbarWnd::SetTextMeasurerForTest(nullptr);
    HomeTest::TearDown();
  }
  // Items with a drawn icon (and hover icon) where `withIcon` says so, each
  // with a picture entry and two links.
  std::vector<ToolbarItemInfo> Items(const std::vector<bool>& withIcon, int links = 2) {
    std::vector<ToolbarItemInfo> items;
    for (size_t i = 0; i < withIcon.size(); ++i) {
      ToolbarItemInfo item;
      item.toolbar_id = "t" + std::to_string(i);
      item.tips = "Tool " + std::to_string(i);
      item.href = "https://web.test/tool/" + std::to_string(i);
      item.localIconPath = m_pictures + "/icon" + std::to_string(i) + ".png";
      item.localHoverPath = m_pictures + "/hover" + std::to_string(i) + ".png";
      // Calls within one test reuse the same file names. Without this, icon0.png drawn by an
      // earlier call would still give an item a button when withIcon is false for it.
      std::filesystem::remove(item.localIconPath);
      if (withIcon[i]) {
        EXPECT_TRUE(publisher::DrawPicture(publisher::PictureKind::Icon, static_cast<int>(i), "I", item.localIconPath));
        EXPECT_TRUE(
            publisher::DrawPicture(publisher::PictureKind::IconHover, static_cast<int>(i), "I", item.localHoverPath));
      }
      // The picture goes in first, so link l ends up at index l + 1 of the item's list, and the
      // first link has rank 2.
      ToolbarMenuInfo picture;
      picture.kind = 1;
      picture.text = "Scan me";
      picture.menu_id = "p" + std::to_string(i);
      picture.localPath = item.localIconPath;
      item.menus.push_back(picture);
      for (int l = 0; l < links; ++l) {
        ToolbarMenuInfo link;
        link.kind = 2;
        link.text = "Link " + std::to_string(l);
        link.url = "https://web.test/menu/" + std::to_string(i) + "/" + std::to_string(l);
        link.menu_id = "m" + std::to_string(i) + std::to_string(l);
        item.menus.push_back(link);
      }
      items.push_back(item);
    }
    return items;
  }
  // The items are set before the message is posted, because the message carries no data itself.
  // The window is opened only when there is none, so a test that wants a new one resets wnd first.
  // The layout update makes button positions usable for Hover.
  void Show(const std::vector<ToolbarItemInfo>& items) {
    CToolbarMgr::GetInstance()->SetItems(items);
    CToolbarMgr::GetInstance()->SetStartTime(1);
    if (!wnd) Open();
    PostMessage(wnd->GetHWND(), WM_TOOLBAR_DATA_READY, 0, 0);
    testhooks::PumpUntilIdle();
    wnd->GetPaintManager().UpdateLayout();
    toolbar = View(wnd).Controls().m_toolbarWnd;
    ASSERT_NE(toolbar, nullptr);
  }
  // Takes the item's position in the list, not a count of the visible buttons. Returns null for an
  // item that got no button.
  CControlUI* Button(int position) {
    return wnd->GetPaintManager().FindControl(L"toolbarbtn_" + std::to_wstring(position));
  }
  // Aims at the middle of the control; dx moves the point sideways from there, negative to the
  // left.
  void Hover(CControlUI* control, int dx = 0) {
    const RECT& r = control->GetPos();
    testhooks::MouseMove(wnd->GetHWND(), (r.left + r.right) / 2 + dx, (r.top + r.bottom) / 2);
  }
  bool MenuOpen() { return toolbar->Menu() != nullptr && IsWindowVisible(toolbar->Menu()->GetHWND()); }

  CToolbarWnd* toolbar = nullptr;
};

TEST_F(ToolbarTest, ButtonsKeepTheirItemPositionsAndOpenTheirItemsMenu) {
  Show(Items({true, false, true}));
  ASSERT_NE(Button(0), nullptr);
  // An item without an icon gets no button but still uses up its number: the third item stays
  // toolbarbtn_2.
  EXPECT_EQ(Button(1), nullptr);
  ASSERT_NE(Button(2), nullptr);
  EXPECT_TRUE(toolbar->IsVisible());
  EXPECT_EQ(Button(2)->GetToolTip(), L"Tool 2");
  Hover(Button(2));
  ASSERT_TRUE(MenuOpen());
  EXPECT_EQ(toolbar->HoverButton(), Button(2));
  const HomeEvent show = Last(L"launcher_resourceNew.toolbar_menu.show");
  EXPECT_NE(show.ext.find("\"id\":\"t2\""), std::string::npos) << show.ext;
  // Ranks count from one over all items, including the one without a button, so position 2 reports
  // 3.
  EXPECT_NE(show.ext.find("\"rank\":3"), std::string::npos);
  EXPECT_NE(show.ext.find("\"tool_name\":\"Tool 2\""), std::string::npos);
  EXPECT_EQ(show.page, L"launcher_resourceNew");
  // The pop-up sits 169 pixels left of the button, its top at the button's.
  RECT owner, menu;
  GetWindowRect(wnd->GetHWND(), owner);
  GetWindowRect(toolbar->Menu()->GetHWND(), menu);
  EXPECT_EQ(menu.left, owner.left + Button(2)->GetPos().left - 169);
  EXPECT_EQ(menu.top, owner.top + Button(2)->GetPos().top);
  // The item has two links of 40 pixels each on top of the fixed 176, which makes 256.
  EXPECT_EQ(menu.bottom - menu.top, 176 + 2 * 40);

  // Dropping the window makes Show open a new one. With no icon in the list there is no button to
  // show, and the whole toolbar hides.
  wnd.reset();
  Show(Items({false, false}));
  EXPECT_FALSE(toolbar->IsVisible());
}

TEST_F(ToolbarTest, GapBandKeepsThePopupAndOtherControlsHideIt) {
  Show(Items({true, true}));
  Hover(Button(0));
  ASSERT_TRUE(MenuOpen());
  // The middle is 21 pixels from the left edge, so 10 more lands halfway into the band.
  Hover(Button(0), -21 - 10);  // into the 20-pixel band left of the button (button is 42 wide)
  EXPECT_TRUE(MenuOpen());
  Hover(Button(1));  // another control outside the band: hidden, none opened in this move
  EXPECT_FALSE(MenuOpen());
  EXPECT_EQ(toolbar->HoverButton(), nullptr);
  EXPECT_EQ(Count(L"launcher_resourceNew.toolbar_menu.show"), 1);
  testhooks::PumpUntilIdle();  // the hidden pop-up ends
  Hover(Button(1));
  EXPECT_TRUE(MenuOpen());
  EXPECT_EQ(Count(L"launcher_resourceNew.toolbar_menu.show"), 2);

  // Leaving the pop-up onto the main window keeps it; onto the desktop hides it.
  RECT owner;
  GetWindowRect(wnd->GetHWND(), owner);
  const POINT onWindow{owner.left + 600, owner.top + 300};
  // The leave message is posted with zero parameters, so the injected cursor position, in screen
  // coordinates, is what tells the two cases apart.
  SetInjectedCursorPos(&onWindow);
  PostMessage(wnd->GetHWND(), WM_MENU_MOUSE_LEAVE, 0, 0);
  testhooks::PumpUntilIdle();
  EXPECT_TRUE(MenuOpen());
  const POINT desktop{owner.right + 50, owner.bottom + 50};
  SetInjectedCursorPos(&desktop);
  PostMessage(wnd->GetHWND(), WM_MENU_MOUSE_LEAVE, 0, 0);
  testhooks::PumpUntilIdle();
  EXPECT_FALSE(MenuOpen());
}

TEST_F(ToolbarTest, PopupBelowTheWindowMovesUpAndLongTextsGetATooltip) {
  // The two widths sit on either side of the limit: 153 gets a tooltip, 152 does not.
  CToolbarWnd::SetTextMeasurerForTest([](const std::wstring& text) { return text == L"Link 0" ? 153 : 152; });
  // Eight buttons put the last one low in the window, and four links make its pop-up 176 + 4 * 40
  // = 336 pixels high, too much to start at the button's top.
  Show(Items({true, true, true, true, true, true, true, true}, 4));
  Hover(Button(7));
  ASSERT_TRUE(MenuOpen());
  RECT owner, menu;
  GetWindowRect(wnd->GetHWND(), owner);
  GetWindowRect(toolbar->Menu()->GetHWND(), menu);
  EXPECT_EQ(menu.bottom, owner.bottom - 75);
  EXPECT_EQ(menu.left, owner.left + Button(7)->GetPos().left - 169);
  CContainerUI* root = toolbar->Menu()->GetMenuRoot();
  // One picture and four links. Index 0 is the picture, so Link 0 is at index 1.
  ASSERT_EQ(root->GetCount(), 5);
  EXPECT_EQ(root->GetItemAt(1)->FindControl(L"tool_bar_menu")->GetToolTip(), L"Link 0");
  EXPECT_EQ(root->GetItemAt(2)->FindControl(L"tool_bar_menu")->GetToolTip(), L"");
}

TEST_F(ToolbarTest, ClicksOpenReportWithRanksAndIgnoreUnreadableLinks) {
  Show(Items({true, true}));
  ASSERT_TRUE(testhooks::Click(wnd->GetHWND(), L"toolbarbtn_0"));
  const HomeEvent icon = Last(L"launcher_resourceNew.toolbar_icon.click");
  EXPECT_NE(icon.ext.find("\"rank\":1"), std::string::npos) << icon.ext;
  EXPECT_NE(icon.ext.find("\"tool_name\":\"Tool 0\""), std::string::npos);
  EXPECT_NE(icon.ext.find("\"jump_address\":\"https://web.test/tool/0\""), std::string::npos);

  testhooks::MouseMove(wnd->GetHWND(), 600, 300);  // off the toolbar: the first pop-up goes
  testhooks::PumpUntilIdle();
  Hover(Button(1));
  ASSERT_TRUE(MenuOpen());
  // The handle is kept because the click closes the pop-up, and IsWindow is asked about it
  // afterwards.
  const HWND menu = toolbar->Menu()->GetHWND();
  testhooks::PumpUntilIdle();
  ASSERT_TRUE(testhooks::Click(menu, L"tool_bar_menu"));
  testhooks::PumpUntilIdle();
  const HomeEvent link = Last(L"launcher_resourceNew.toolbar_menu.click");
  EXPECT_NE(link.ext.find("\"rank\":2"), std::string::npos) << link.ext;  // second entry of the item's list
  EXPECT_NE(link.ext.find("\"tool_index\":0"), std::string::npos);
  EXPECT_NE(link.ext.find("\"tool_name\":\"Link 0\""), std::string::npos);
  EXPECT_FALSE(IsWindow(menu));  // closed by the click
  // A multiset compares the two addresses without depending on the order in which they were
  // opened.
  EXPECT_EQ(Opened(2), (std::multiset<std::string>{"https://web.test/tool/0", "https://web.test/menu/1/0"}));

  // The click reads the button's user data, so replacing it after the buttons are built is enough.
  // The count stays at the one report from the first click.
  Button(0)->SetUserData(L"not json");
  ASSERT_TRUE(testhooks::Click(wnd->GetHWND(), L"toolbarbtn_0"));
  EXPECT_EQ(Count(L"launcher_resourceNew.toolbar_icon.click"), 1);
}
