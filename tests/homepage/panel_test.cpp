// The announcement panel in the main window: banner pages and dots, tabs and
// their lists, clicks, press tracking, the wheel, rotation and show reporting.
#include "gamelauncher/annwnd.h"
#include "gamelauncher/bannerlayout.h"
#include "tests/homepage/home_fixture.h"
#include "uikit/button.h"
#include "uikit/htmltext.h"

using namespace DuiLib;

namespace {

const std::wstring kShow = L"launcher_resourceNew.toolbar_banner.show";
const std::wstring kTab = L"launcher_resourceNew.contentType_tab.click";

}  // namespace

class PanelTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    // Set up before a window exists, as the tests open theirs through Show or Open, and released
    // in TearDown after the base class has finished.
    clock = std::make_unique<testhooks::FakeClock>();
  }
  void TearDown() override {
    HomeTest::TearDown();
    clock.reset();
  }
  // Banners whose pictures exist only where `readable` says so.
  std::vector<BannerInfo> Banners(const std::vector<bool>& readable) {
    std::vector<BannerInfo> banners;
    for (size_t i = 0; i < readable.size(); ++i) {
      BannerInfo b;
      b.banner_id = "b" + std::to_string(i);
      b.href = "https://web.test/b/" + std::to_string(i);
      // Unreadable banners get a path as well, just with no file behind it. The names repeat from
      // call to call within a test, so a picture drawn earlier would still be there for a later
      // banner marked unreadable; cases with missing pictures come first for that reason to hold.
      b.localPath = m_pictures + "/local" + std::to_string(i) + ".png";
      if (readable[i]) {
        EXPECT_TRUE(
            publisher::DrawPicture(publisher::PictureKind::Banner, static_cast<int>(i), b.banner_id, b.localPath));
      }
      banners.push_back(b);
    }
    return banners;
  }
  std::vector<NewsTypeInfo> Tabs(const std::vector<std::string>& titles, int lines = 3) {
    std::vector<NewsTypeInfo> tabs;
    for (size_t t = 0; t < titles.size(); ++t) {
      NewsTypeInfo type;
      type.title = titles[t];
      type.title_id = "t" + std::to_string(t);
      for (int i = 0; i < lines; ++i) {
        type.items.push_back({"n" + std::to_string(t) + std::to_string(i), titles[t] + " line " + std::to_string(i),
                              "https://web.test/n/" + std::to_string(t) + "/" + std::to_string(i),
                              "2024-01-0" + std::to_string(i + 1)});
      }
      tabs.push_back(type);
    }
    return tabs;
  }
  // Fills the store and lets the window rebuild the panel.
  void Show(const std::vector<BannerInfo>& banners, const std::vector<NewsTypeInfo>& tabs) {
    CAnnInfoMgr* mgr = CAnnInfoMgr::GetInstance();
    mgr->SetStartTime(1);
    mgr->SetBanners(banners);
    mgr->SetNews(tabs);
    mgr->SetMoreNews({"https://web.test/news", "more"});
    // An open window is reused, so a second Show rebuilds its panel; after wnd.reset() a plain
    // window is created.
    if (!wnd) Open();
    // The message is posted, so the rebuild happens in the pump. The layout is then updated by
    // hand because the tests click at control positions.
    PostMessage(wnd->GetHWND(), WM_ANN_DATA_READY, 0, 0);
    testhooks::PumpUntilIdle();
    wnd->GetPaintManager().UpdateLayout();
    // Read again on each Show, since a new window brings its own panel and the old pointer dies
    // with the old window.
    ann = View(wnd).Controls().m_annWnd;
    ASSERT_NE(ann, nullptr);
  }
  CControlUI* Find(const wchar_t* name) { return wnd->GetPaintManager().FindControl(name); }
  CBannerLayoutUI* Switch() { return dynamic_cast<CBannerLayoutUI*>(Find(L"banner_switch")); }
  CContainerUI* Captions() { return dynamic_cast<CContainerUI*>(Find(L"ann_text_caption_layout")); }
  // Integer midpoint of the control's rectangle: left 10 and right 21 give 15. It is meaningful
  // once the layout has been updated.
  POINT Centre(CControlUI* c) {
    const RECT& r = c->GetPos();
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  void ClickAt(POINT p) {
    testhooks::MouseDown(wnd->GetHWND(), p.x, p.y);
    testhooks::MouseUp(wnd->GetHWND(), p.x, p.y);
    testhooks::PumpUntilIdle();
  }

  std::unique_ptr<testhooks::FakeClock> clock;
  CAnnWnd* ann = nullptr;
};

TEST_F(PanelTest, BannerAreaFollowsWhatThePicturesAllow) {
  Show({}, Tabs({"News"}));
  EXPECT_FALSE(Find(L"banner_layout")->IsVisible());
  EXPECT_EQ(Find(L"mid_layout")->GetFixedHeight(), 197);
  EXPECT_TRUE(ann->IsVisible());
  // Taken as a number before the window is destroyed, to be compared with the box's place on the
  // next window.
  const int boxTop = Find(L"ann_text_layout")->GetPos().top;

  wnd.reset();  // one answer per launcher run: each case on a window of its own
  Show(Banners({false, false}), Tabs({"News"}));
  EXPECT_TRUE(Find(L"banner_layout")->IsVisible());
  // The height of 197 stands in for the missing banner area and shrinks to 8 when that area shows.
  // Banners without a readable picture still keep the area, with no page in it and an index of -1.
  EXPECT_EQ(Find(L"mid_layout")->GetFixedHeight(), 8);
  EXPECT_EQ(Switch()->GetCount(), 0);
  EXPECT_EQ(ann->BannerIndex(), -1);
  EXPECT_FALSE(Switch()->IsVisible());
  // Without banners the box kept the place it has below them.
  EXPECT_EQ(boxTop, Find(L"ann_text_layout")->GetPos().top);

  wnd.reset();
  Show(Banners({true, false, true}), Tabs({"News"}));
  // The middle banner has no picture and gets neither page nor dot, so page numbers and list
  // positions differ from there on.
  EXPECT_EQ(Switch()->GetCount(), 2);
  EXPECT_EQ(dynamic_cast<CContainerUI*>(Find(L"page_indicator_layout"))->GetCount(), 2);
  EXPECT_EQ(ann->BannerIndex(), 0);
  EXPECT_TRUE(Switch()->IsVisible());
}

TEST_F(PanelTest, ShowReportsNameTheBannerShownOncePerId) {
  Show(Banners({false, true, true}), Tabs({"News"}));
  ann->SelectBanner(1);  // page 1 is the banner at list position 2
  testhooks::PumpUntilIdle();
  clock->Advance(40);
  // b0 has no picture, so page 0 is b1 and page 1 is b2. The switch to page 1 comes before the
  // clock moves, so b1 has not been reported yet. The rank of 2 is the page counted from one.
  ASSERT_EQ(Count(kShow), 1);
  EXPECT_NE(Last(kShow).ext.find("\"id\":\"b2\""), std::string::npos) << Last(kShow).ext;
  EXPECT_NE(Last(kShow).ext.find("\"rank\":2"), std::string::npos);
  EXPECT_EQ(Last(kShow).page, L"launcher_settingNew");
  // Rotation back and forth: each id once.
  for (int i = 0; i < 4; ++i) {
    ann->OnBannerTimer();
    clock->Advance(40);
  }
  // From page 1 the four ticks go 0, 1, 0, 1. The first brings b1's only report, b2 was reported
  // before, so the total is 2 and the panel ends on page 1.
  EXPECT_EQ(Count(kShow), 2);
  EXPECT_EQ(ann->BannerIndex(), 1);
}

TEST_F(PanelTest, CaptionsTabsAndArrows) {
  Show({}, Tabs({"News", "Events"}));
  EXPECT_FALSE(Find(L"ann_text_left_btn")->IsVisible());
  EXPECT_EQ(Captions()->GetFixedWidth(), 336);
  EXPECT_EQ(Count(kTab), 1);  // the first tab, selected by the build
  auto* first = dynamic_cast<COptionUI*>(Captions()->GetItemAt(0));
  ASSERT_TRUE(first->IsSelected());
  events.clear();
  ASSERT_TRUE(testhooks::Click(wnd->GetHWND(), L"ann_text_caption"));  // the current one (found first)
  // Clicking the current tab still reports, though the selection does not change.
  EXPECT_EQ(Count(kTab), 1);
  EXPECT_EQ(ann->TabIndex(), 0);
  events.clear();
  // Clicked by position because a search by name finds the first caption. The change of tab gives
  // two reports, one more than the click on the current tab.
  ClickAt(Centre(Captions()->GetItemAt(1)));
  EXPECT_EQ(Count(kTab), 2);
  EXPECT_EQ(ann->TabIndex(), 1);

  // Captions wider than the strip: it narrows to 276 and the arrows show; they wrap.
  Show({}, Tabs({"Announcements", "Maintenance notes", "Community events", "Patch highlights"}));
  EXPECT_EQ(Captions()->GetFixedWidth(), 276);
  EXPECT_TRUE(Find(L"ann_text_left_btn")->IsVisible());
  EXPECT_TRUE(Find(L"ann_text_right_btn")->IsVisible());
  ASSERT_TRUE(testhooks::Click(wnd->GetHWND(), L"ann_text_left_btn"));
  // Left of the first tab is the last: with four tabs index 0 goes to 3, and the right arrow then
  // brings 3 back to 0.
  EXPECT_EQ(ann->TabIndex(), 3);
  EXPECT_TRUE(dynamic_cast<COptionUI*>(Captions()->GetItemAt(3))->IsSelected());
  ASSERT_TRUE(testhooks::Click(wnd->GetHWND(), L"ann_text_right_btn"));
  EXPECT_EQ(ann->TabIndex(), 0);
}

TEST_F(PanelTest, BannerPressMoveReleaseIsNoClickAndWheelOverCaptionsIsSwallowed) {
  Show(Banners({true, true}), Tabs({"Announcements", "Maintenance notes", "Community events", "Patch highlights"}));
  const POINT p = Centre(Switch());
  // A press and release in place opens the banner's link and reports it.
  ClickAt(p);
  EXPECT_EQ(Count(L"launcher_resourceNew.toolbar_banner.click"), 1);
  EXPECT_NE(Last(L"launcher_resourceNew.toolbar_banner.click").ext.find("\"rank\":1"), std::string::npos);
  EXPECT_EQ(Opened(1), std::multiset<std::string>{"https://web.test/b/0"});
  // Any movement between press and release makes it no click.
  testhooks::MouseDown(wnd->GetHWND(), p.x, p.y);
  testhooks::MouseMove(wnd->GetHWND(), p.x + 3, p.y);
  testhooks::MouseUp(wnd->GetHWND(), p.x + 3, p.y);
  testhooks::PumpUntilIdle();
  EXPECT_EQ(Count(L"launcher_resourceNew.toolbar_banner.click"), 1);
  // The release clears the press even when the movement kept it from being a click, so nothing
  // carries over to the next press.
  EXPECT_EQ(ann->PressState(), 0u);

  // The wheel over the caption strip does not scroll it; elsewhere the kit has it.
  CContainerUI* strip = Captions();
  // The strip must have room to scroll, or the unchanged position below would hold whatever the
  // wheel did.
  ASSERT_GT(strip->GetScrollRange().cx, 0);
  testhooks::Wheel(wnd->GetHWND(), Centre(strip).x, Centre(strip).y, -120);
  testhooks::PumpUntilIdle();
  EXPECT_EQ(strip->GetScrollPos().cx, 0);
  bool handled = false;
  // Asks the panel directly whether it takes the wheel. handled is passed by reference and set
  // back to false before the second call, so the two answers stay apart.
  ann->HandleCustomMessage(WM_MOUSEWHEEL, 0, MAKELPARAM(Centre(strip).x, Centre(strip).y), handled);
  EXPECT_TRUE(handled);
  handled = false;
  ann->HandleCustomMessage(WM_MOUSEWHEEL, 0, MAKELPARAM(p.x, p.y), handled);
  EXPECT_FALSE(handled);
}

TEST_F(PanelTest, CursorOnTheBannerHoldsTheRotation) {
  Show(Banners({true, true, true}), Tabs({"News"}));
  EXPECT_FALSE(ann->IsBannerTimerOn());  // a rebuild stops it
  testhooks::MouseMove(wnd->GetHWND(), Centre(Find(L"ann_text_layout")).x, Centre(Find(L"ann_text_layout")).y);
  EXPECT_TRUE(ann->IsBannerTimerOn());
  // A little more than 5 seconds gives one turn, from page 0 to 1. The 12 seconds further down
  // would be enough for two more, yet the page stays while the cursor is on the banner.
  clock->Advance(5000 + 60, 5);
  EXPECT_EQ(ann->BannerIndex(), 1);
  testhooks::MouseMove(wnd->GetHWND(), Centre(Switch()).x, Centre(Switch()).y);
  EXPECT_FALSE(ann->IsBannerTimerOn());
  clock->Advance(12000, 5);
  EXPECT_EQ(ann->BannerIndex(), 1);
}

TEST_F(PanelTest, ListRowsAndTheMoreLinkOpenAndReport) {
  Show({}, Tabs({"News", "Events"}, 12));
  auto* page = dynamic_cast<CContainerUI*>(dynamic_cast<CTabLayoutUI*>(Find(L"ann_text_switch"))->GetItemAt(0));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->GetCount(), 12);  // the store's limit is the fetch's business
  // The name search finds the first row of the first tab, hence rank 1 and type_rank 1, both
  // counted from one.
  ASSERT_TRUE(testhooks::Click(wnd->GetHWND(), L"ann_text_btn"));
  const HomeEvent title = Last(L"launcher_resourceNew.content_title.click");
  EXPECT_NE(title.ext.find("\"type_name\":\"News\""), std::string::npos) << title.ext;
  EXPECT_NE(title.ext.find("\"type_rank\":1"), std::string::npos);
  EXPECT_NE(title.ext.find("\"rank\":1"), std::string::npos);

  auto* more = dynamic_cast<CHtmlTextUI*>(Find(L"more_btn"));
  ASSERT_NE(more, nullptr);
  // Find the link's place by hit-testing along the control.
  const RECT r = more->GetPos();
  POINT at{-1, -1};
  for (int x = r.left; x < r.right && at.x < 0; ++x) {
    // The link's place depends on the text's width, so the row of pixels is probed from the left.
    // The first hit on link 0 ends the loop, and 2 pixels are added to click inside its edge; at.x
    // stays -1 if there is no link.
    if (more->LinkAt({x, (r.top + r.bottom) / 2}) == 0) at = {x + 2, (r.top + r.bottom) / 2};
  }
  ASSERT_GE(at.x, 0);
  ClickAt(at);
  EXPECT_EQ(Count(L"launcher_resourceNew.content_more.click"), 1);
  EXPECT_EQ(Last(L"launcher_resourceNew.content_more.click").page, L"launcher_resourceNew");
  EXPECT_EQ(Opened(2), (std::multiset<std::string>{"https://web.test/n/0/0", "https://web.test/news"}));
}

// The window starts the rotation itself, before any data; and a click reaches
// the panel before the window's own handling.
TEST_F(PanelTest, RotationRunsFromTheStartAndThePanelHearsAClickFirst) {
  struct Watching : CGameLauncherWnd {
    using CGameLauncherWnd::CGameLauncherWnd;
    int tabSeen = -1;
    void OnClick(TNotifyUI& msg) override {
      // Reads the tab before passing the click on. If the panel has already handled it, the index
      // has moved from 0 to 1 by now; in the opposite order tabSeen would be 0.
      if (msg.pSender != nullptr && msg.pSender->GetName() == L"ann_text_right_btn")
        tabSeen = View(*this).Controls().m_annWnd->TabIndex();
      CGameLauncherWnd::OnClick(msg);
    }
  };
  auto owned = std::make_unique<Watching>(windowOptions);
  // Ownership moves into wnd through Open, so this plain pointer is valid as long as wnd keeps
  // that window. Show finds wnd set and does not replace it.
  Watching* watching = owned.get();
  const HWND hwnd = Open(std::move(owned));
  ASSERT_NE(View(wnd).Controls().m_annWnd, nullptr);
  EXPECT_TRUE(HasTimer(hwnd, 100));
  EXPECT_TRUE(View(wnd).Controls().m_annWnd->IsBannerTimerOn());

  Show({}, Tabs({"Announcements", "Maintenance notes", "Community events", "Patch highlights"}));
  ASSERT_TRUE(Find(L"ann_text_right_btn")->IsVisible());
  ASSERT_EQ(ann->TabIndex(), 0);
  ASSERT_TRUE(testhooks::Click(hwnd, L"ann_text_right_btn"));
  EXPECT_EQ(ann->TabIndex(), 1);
  EXPECT_EQ(watching->tabSeen, 1);
}
