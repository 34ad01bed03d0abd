// The banner carousel on the kit's fake clock: animated slides, drags that
// commit or slide back, and requests refused while the pages move.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gamelauncher/bannerlayout.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/testhooks.h"
#include "uikit/window.h"
#include "uikit/windowimplbase.h"

using namespace DuiLib;

namespace {

// A window holding one 336 x 189 carousel at its top-left corner.
class BannerHost : public WindowImplBase {
 public:
  const wchar_t* GetWindowClassName() const override { return L"BannerHost"; }
  std::wstring GetSkinFile() override {
    return LR"(<Window size="400,300"><VerticalLayout><BannerLayout name="b" width="336" height="189"/>)"
           LR"(</VerticalLayout></Window>)";
  }
  // Release gives up ownership, so the caller gets a plain pointer to keep. Null for other names
  // means this host has no control of its own for them.
  CControlUI* CreateControl(const wchar_t* className) override {
    if (std::wstring(className) == L"BannerLayout") return std::make_unique<CBannerLayoutUI>().release();
    return nullptr;
  }
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == L"bannerselect") selects.push_back({static_cast<int>(msg.wParam), static_cast<int>(msg.lParam)});
    if (onSelect) onSelect();
  }
  // Each pair is the page being entered and the page being left: {2, 0} is a move from page 0 to
  // page 2.
  std::vector<std::pair<int, int>> selects;
  std::function<void()> onSelect;
};

// Builds a real window around the carousel but drives it with a fake clock and made-up mouse
// events, so each frame happens exactly when a test asks for it.
class BannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClaimUiThread();
    // The clock is set up before the window exists and dropped after it is gone, so the window
    // never runs without it.
    clock = std::make_unique<testhooks::FakeClock>();
    host = std::make_unique<BannerHost>();
    hwnd = host->Create(nullptr, L"banner", WS_VISIBLE, 0);
    testhooks::PumpUntilIdle();
    banner = dynamic_cast<CBannerLayoutUI*>(host->GetPaintManager().FindControl(L"b"));
    ASSERT_NE(banner, nullptr);
  }
  void TearDown() override {
    host.reset();
    CPaintManagerUI::Term();
    clock.reset();
  }
  // The banner owns the pages; the list keeps plain pointers for looking at positions. Later calls
  // append to it, and RemoveAll on the banner does not clear it, so an index here can differ from
  // the banner's own.
  void AddPages(int count) {
    for (int i = 0; i < count; ++i) {
      auto page = std::make_unique<CLabelUI>();
      page->SetName(L"page" + std::to_wstring(i));
      pages.push_back(page.get());
      banner->Add(std::move(page));
    }
    banner->SelectItem(0);
    host->GetPaintManager().UpdateLayout();
  }
  // One frame of the 5-ms animation timer.
  void Tick() { clock->Advance(5); }
  int Left(int page) const { return pages[static_cast<size_t>(page)]->GetPos().left; }
  // Leaves the button down, so the caller decides when to release. The last step is cut to land
  // exactly on toX: from 200 to 100 in steps of -9 the mouse reaches 101 after eleven moves, then
  // 100.
  void Drag(int fromX, int toX, int stepX) {
    testhooks::MouseDown(hwnd, fromX, 90);
    for (int x = fromX; x != toX;) {
      x = stepX > 0 ? std::min(toX, x + stepX) : std::max(toX, x + stepX);
      testhooks::MouseMove(hwnd, x, 90);
    }
  }

  std::unique_ptr<testhooks::FakeClock> clock;
  std::unique_ptr<BannerHost> host;
  HWND hwnd = nullptr;
  CBannerLayoutUI* banner = nullptr;
  std::vector<CControlUI*> pages;
};

}  // namespace

// A fifth of 336 is 67.2, used as 67 whole pixels. Five ticks therefore move 335, one pixel short,
// and the sixth puts the page exactly at 0.
TEST_F(BannerTest, SlideMovesAFifthOfTheWidthPerTickAndSettlesOnTheSixth) {
  AddPages(3);
  // True means the page is already the current one, with no notice and no animation.
  EXPECT_TRUE(banner->SlideTo(0, false));
  EXPECT_TRUE(host->selects.empty());
  EXPECT_FALSE(banner->IsAnimationRunning(CBannerLayoutUI::kSlideAnimation));

  // False is returned both for a slide that starts and for a request that is refused; the notice
  // list tells the two apart.
  EXPECT_FALSE(banner->SlideTo(2, false));
  ASSERT_EQ(host->selects, (std::vector<std::pair<int, int>>{{2, 0}}));
  for (int tick = 1; tick <= 5; ++tick) {
    Tick();
    SCOPED_TRACE(tick);
    EXPECT_EQ(Left(0), -67 * tick);
    EXPECT_EQ(Left(2), 336 - 67 * tick);
    // The notice comes when the slide starts, but the current page changes only once it settles.
    EXPECT_EQ(banner->GetCurSel(), 0);
    EXPECT_FALSE(banner->SlideTo(1, false));  // refused while it moves
  }
  Tick();
  EXPECT_EQ(Left(2), 0);
  EXPECT_EQ(pages[2]->GetPos().right, 336);
  EXPECT_EQ(pages[2]->GetPos().bottom, 189);
  EXPECT_FALSE(pages[0]->IsVisible());
  EXPECT_EQ(banner->GetCurSel(), 2);
  EXPECT_EQ(host->selects.size(), 1u);
  // Reverse: the pages move right.
  EXPECT_FALSE(banner->SlideTo(1, true));
  Tick();
  EXPECT_EQ(Left(2), 67);
  // In reverse the new page comes in from the left, so it starts at -336 and stands at -269 after
  // one tick.
  EXPECT_EQ(Left(1), 67 - 336);
  // These 25 ms are five more ticks, which with the one above make the six a slide needs.
  clock->Advance(25);
  EXPECT_EQ(banner->GetCurSel(), 1);
  EXPECT_FALSE(banner->SlideTo(5, false));
  EXPECT_FALSE(banner->SlideTo(-1, false));
}

TEST_F(BannerTest, DragsCommitAtOneHundredPixelsAndSlideBackShortOfIt) {
  struct Case {
    const char* name;
    int start;  // current page
    int toX;    // drag from x 200
    int released;
    int endPage;
    std::vector<std::pair<int, int>> selects;
  };
  // The cases sit on both sides of the limit: 99 pixels slides back without a notice, 100 commits
  // while the button is still down. The last two wrap around the ends, from page 0 to 2 and from 2
  // to 0.
  const Case cases[] = {
      {"99 left, released: back", 0, 101, true, 0, {}},
      {"99 right, released: back", 1, 299, true, 1, {}},
      {"100 left commits before the release", 0, 100, false, 1, {{1, 0}}},
      {"100 right from the first enters the last", 0, 300, false, 2, {{2, 0}}},
      {"left from the last enters the first", 2, 90, false, 0, {{0, 2}}},
  };
  AddPages(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    banner->SelectItem(c.start);
    // A finished slide hides the page it left, so all pages are shown again before the next case
    // starts.
    for (CControlUI* page : pages) page->SetVisible(true);
    host->GetPaintManager().UpdateLayout();
    host->selects.clear();
    Drag(200, c.toX, c.toX < 200 ? -9 : 9);
    EXPECT_EQ(host->selects, c.selects);
    if (c.released) {
      EXPECT_TRUE(banner->IsPressed());
      EXPECT_NE(Left(c.start), 0);  // the page follows the mouse
    } else {
      EXPECT_FALSE(banner->IsPressed());
    }
    testhooks::MouseUp(hwnd, c.toX, 90);
    // 21 frames are far more than the six of a full slide, so both a committed slide and a slide
    // back have ended by now.
    clock->Advance(5 * 21);
    EXPECT_EQ(banner->GetCurSel(), c.endPage);
    EXPECT_EQ(Left(c.endPage), 0);
    EXPECT_TRUE(pages[static_cast<size_t>(c.endPage)]->IsVisible());
    EXPECT_EQ(host->selects, c.selects);  // nothing more, also not for a slide back
  }
}

// The mouse goes 30 pixels left, then turns and ends 100 pixels right of the press. The page must
// follow the final direction: page 2 is entered by wrapping, and page 1, which showed first, gets
// no notice.
TEST_F(BannerTest, DragThatTurnsEndsOnThePageItShows) {
  AddPages(3);
  testhooks::MouseDown(hwnd, 200, 90);
  testhooks::MouseMove(hwnd, 170, 90);  // left: page 1 comes in from the right
  for (int x = 180; x <= 300; x += 10) testhooks::MouseMove(hwnd, x, 90);
  ASSERT_EQ(host->selects, (std::vector<std::pair<int, int>>{{2, 0}}));
  testhooks::MouseUp(hwnd, 300, 90);
  clock->Advance(5 * 21);
  EXPECT_EQ(banner->GetCurSel(), 2);
  EXPECT_TRUE(pages[2]->IsVisible());
  EXPECT_EQ(Left(2), 0);
}

TEST_F(BannerTest, OnePageDoesNotDragAndRequestsWaitForTheDrag) {
  AddPages(1);
  // 150 pixels is well past the limit of 100, so only the lack of a second page keeps this drag
  // from committing.
  Drag(200, 50, -10);
  EXPECT_TRUE(host->selects.empty());
  EXPECT_EQ(Left(0), 0);
  testhooks::MouseUp(hwnd, 50, 90);

  AddPages(2);  // three pages now
  testhooks::MouseDown(hwnd, 200, 90);
  // The press alone blocks the request, even though the mouse has not moved.
  EXPECT_FALSE(banner->SlideTo(1, false));  // refused during a press
  EXPECT_TRUE(host->selects.empty());
  testhooks::MouseUp(hwnd, 200, 90);
  // The result is the same false as during the press, but now the slide starts, which the single
  // notice below proves.
  EXPECT_FALSE(banner->SlideTo(1, false));
  EXPECT_EQ(host->selects.size(), 1u);
}

TEST_F(BannerTest, RemoveAllDuringASlideLeavesTheFramesNothingToMove) {
  AddPages(3);
  EXPECT_FALSE(banner->SlideTo(1, false));
  Tick();
  banner->RemoveAll();
  EXPECT_EQ(banner->GetCount(), 0);
  // 40 ms are eight ticks, past the end of the six-tick slide, so any frame still due would run
  // here with its pages gone.
  clock->Advance(40);
  EXPECT_FALSE(banner->IsAnimating());
  // A handler of the notice may slide again: the control's lock is free by then.
  AddPages(2);
  // The handler asks for another slide from inside the notice. The call must return without
  // blocking, and the first slide must still win, so page 1 is current at the end.
  host->onSelect = [this] { banner->SlideTo(0, true); };
  EXPECT_FALSE(banner->SlideTo(1, false));
  host->onSelect = nullptr;
  clock->Advance(40);
  EXPECT_EQ(banner->GetCurSel(), 1);
}
