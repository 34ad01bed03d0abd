// The home page on a private X server: the window in-process on the X11
// backend against the launcher-information module's own server with its
// drawn pictures. Captures home.png, banner-mid-slide.png and
// toolbar-popup.png into the artefact folder.
#include <cairo.h>
#include <stdlib.h>

#include "gamelauncher/annwnd.h"
#include "gamelauncher/bannerlayout.h"
#include "gamelauncher/toolbarwnd.h"
#include "tests/homepage/home_fixture.h"
#include "tests/support/xvfb_fixture.h"
#include "uikit/button.h"
#include "uikit/menu.h"

using namespace DuiLib;

namespace {

// How many distinct colours a region of a capture holds (a flat fill has one).
int DistinctColours(const std::string& png, RECT r) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  int count = 0;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    std::set<uint32_t> seen;
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    for (int y = std::max(0, r.top); y < std::min(h, r.bottom); y += 3) {
      for (int x = std::max(0, r.left); x < std::min(w, r.right); x += 3) {
        seen.insert(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF);
      }
    }
    count = static_cast<int>(seen.size());
  }
  cairo_surface_destroy(s);
  return count;
}

}  // namespace

class HomeScreenTest : public HomeTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_xvfb.Start()) << "Xvfb did not start";
    setenv("DISPLAY", m_xvfb.Display().c_str(), 1);
    HomeTest::SetUp();
  }
  void TearDown() override {
    HomeTest::TearDown();
    unsetenv("DISPLAY");
  }
  // Lets the X server show what the kit drew, then captures.
  std::string Capture(unsigned long window, const std::string& name) {
    for (int i = 0; i < 3; ++i) {
      InvalidateWindow(wnd->GetHWND());
      testhooks::PumpUntil([] { return false; }, 150);
    }
    const std::string path = std::string(VARNEL_SCREEN_DIR) + "/" + name;
    EXPECT_TRUE(m_xvfb.Capture(window, path)) << name;
    return path;
  }
  testsupport::XvfbServer m_xvfb;
};

TEST_F(HomeScreenTest, HomePageBannerMidSlideAndToolbarPopup) {
  StartHosts(1);
  std::string error;
  ASSERT_TRUE(m_hosts[0]->DrawPictures(error)) << error;
  Open();
  wnd->GetNewsConfig();
  // The background and the pay picture arrive from their own threads.
  ASSERT_TRUE(testhooks::PumpUntil(
      [&] {
        return View(wnd).Controls().webPayBtn->IsVisible() &&
               View(wnd).Controls().root->GetBkImage().find(L"background.png") != std::wstring::npos;
      },
      20000));
  ASSERT_TRUE(View(wnd).Controls().m_annWnd->IsVisible());
  ASSERT_TRUE(View(wnd).Controls().m_toolbarWnd->IsVisible());
  const testsupport::XWindowInfo info = m_xvfb.WaitForWindow("CGameLauncherWnd", 5000);
  ASSERT_NE(info.id, 0u);

  const std::string home = Capture(info.id, "home.png");
  const RECT banner = wnd->GetPaintManager().FindControl(L"banner_switch")->GetPos();
  EXPECT_GT(DistinctColours(home, banner), 50) << "the banner area shows a picture";
  EXPECT_EQ(wnd->GetPaintManager().GetLastUnknownGlyphs(), 0);

  {
    testhooks::FakeClock clock;
    auto* carousel = dynamic_cast<CBannerLayoutUI*>(wnd->GetPaintManager().FindControl(L"banner_switch"));
    View(wnd).Controls().m_annWnd->SelectBanner(1);
    clock.Advance(10);  // two of five frames
    EXPECT_TRUE(carousel->IsAnimating());
    const std::string slide = Capture(info.id, "banner-mid-slide.png");
    EXPECT_GT(DistinctColours(slide, banner), 50);
    clock.Advance(30);
  }

  CControlUI* button = wnd->GetPaintManager().FindControl(L"toolbarbtn_1");
  ASSERT_NE(button, nullptr);
  const RECT r = button->GetPos();
  testhooks::MouseMove(wnd->GetHWND(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ASSERT_NE(View(wnd).Controls().m_toolbarWnd->Menu(), nullptr);
  testhooks::PumpUntil([] { return false; }, 300);
  const std::string popup = std::string(VARNEL_SCREEN_DIR) + "/toolbar-popup.png";
  testsupport::RunWithDisplay(m_xvfb.Display(), "import -window root '" + popup + "' >/dev/null 2>&1");
  EXPECT_TRUE(std::filesystem::exists(popup));
  EXPECT_EQ(View(wnd).Controls().m_toolbarWnd->Menu()->GetPaintManager().GetLastUnknownGlyphs(), 0);
}
