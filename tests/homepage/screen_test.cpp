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
  // Stays 0 when the capture cannot be read, so a missing picture fails the callers' "more than
  // 50" checks. Cairo then returns a surface in an error state, not null, so the destroy call
  // below is still right.
  int count = 0;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    std::set<uint32_t> seen;
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // The region is clipped to the picture, so a control reaching past its edge reads no memory
    // outside it. Taking every third pixel both ways is enough for counting: 300 x 150 pixels give
    // 100 x 50 samples.
    for (int y = std::max(0, r.top); y < std::min(h, r.bottom); y += 3) {
      for (int x = std::max(0, r.left); x < std::min(w, r.right); x += 3) {
        // A row is stride bytes long, which may be more than four times the width. The mask drops
        // the top byte, so pixels that differ only in alpha count as one colour.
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
  // The server has to run and DISPLAY has to name it before the base fixture sets up; the 1
  // replaces a DISPLAY the caller already has. If the server does not start, the assertion returns
  // before either is done.
  void SetUp() override {
    ASSERT_TRUE(m_xvfb.Start()) << "Xvfb did not start";
    setenv("DISPLAY", m_xvfb.Display().c_str(), 1);
    HomeTest::SetUp();
  }
  // The reverse order of SetUp: the base fixture is taken down while DISPLAY still names the
  // server, which itself lives until the fixture object is destroyed.
  void TearDown() override {
    HomeTest::TearDown();
    unsetenv("DISPLAY");
  }
  // Lets the X server show what the kit drew, then captures.
  std::string Capture(unsigned long window, const std::string& name) {
    // The condition is never true, so each round pumps for its full 150 ms, about 450 ms in all,
    // with a new paint asked for at the start of each.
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
        // The two pictures can arrive in either order, so both are waited for together, for up to
        // 20 seconds.
        return View(wnd).Controls().webPayBtn->IsVisible() &&
               View(wnd).Controls().root->GetBkImage().find(L"background.png") != std::wstring::npos;
      },
      20000));
  ASSERT_TRUE(View(wnd).Controls().m_annWnd->IsVisible());
  ASSERT_TRUE(View(wnd).Controls().m_toolbarWnd->IsVisible());
  const testsupport::XWindowInfo info = m_xvfb.WaitForWindow("CGameLauncherWnd", 5000);
  ASSERT_NE(info.id, 0u);

  const std::string home = Capture(info.id, "home.png");
  // The control's position is relative to the window and the capture is of that same window, so
  // the rectangle can be used on the picture as it is.
  const RECT banner = wnd->GetPaintManager().FindControl(L"banner_switch")->GetPos();
  EXPECT_GT(DistinctColours(home, banner), 50) << "the banner area shows a picture";
  EXPECT_EQ(wnd->GetPaintManager().GetLastUnknownGlyphs(), 0);

  {
    // With the fake clock the slide moves on by the Advance calls, so it can be captured while
    // standing part of the way.
    testhooks::FakeClock clock;
    CBannerLayoutUI* carousel = Banners();
    View(wnd).Controls().m_annWnd->SelectBanner(1);
    clock.Advance(10);  // two of five frames
    EXPECT_TRUE(carousel->IsAnimating());
    const std::string slide = Capture(info.id, "banner-mid-slide.png");
    EXPECT_GT(DistinctColours(slide, banner), 50);
    // With 10 for two frames, five frames take 25; these 30 bring the total to 40, so the slide is
    // over before the fake clock goes out of scope.
    clock.Advance(30);
  }

  CControlUI* button = wnd->GetPaintManager().FindControl(L"toolbarbtn_1");
  ASSERT_NE(button, nullptr);
  const RECT r = button->GetPos();
  // Pointing at the middle of the button is enough to open its menu; no click is sent.
  testhooks::MouseMove(wnd->GetHWND(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ASSERT_NE(View(wnd).Controls().m_toolbarWnd->Menu(), nullptr);
  testhooks::PumpUntil([] { return false; }, 300);
  const std::string popup = std::string(VARNEL_SCREEN_DIR) + "/toolbar-popup.png";
  // The menu is a window of its own, which a capture of the launcher's window would not include,
  // so the whole screen is taken. The tool's output is thrown away; the check that follows looks
  // for the file instead.
  testsupport::RunWithDisplay(m_xvfb.Display(), "import -window root '" + popup + "' >/dev/null 2>&1");
  EXPECT_TRUE(std::filesystem::exists(popup));
  EXPECT_EQ(View(wnd).Controls().m_toolbarWnd->Menu()->GetPaintManager().GetLastUnknownGlyphs(), 0);
}

// The home page fed 31 large pictures (each within its place's bound, PNG and
// JPEG: 5 banners, 8 toolbar items with icon, hover and menu picture, the
// background and the pay picture), in English, German and Japanese (a case each). Each is
// held at its drawn size; captures home-large-<language>.png and, in
// English, the toolbar's pop-up with its menu picture.
class LargePicturesScreenTest : public HomeScreenTest {
 protected:
  void Show(const char* language);
};

// The ASSERT macros return from the function they stand in and so need one that returns void. Show
// is the entire body of each test, so a failed assertion ends that test.
void LargePicturesScreenTest::Show(const char* language) {
  using publisher::PictureKind;
  struct Role {
    const char* name;
    PictureKind kind;
    int count, width, height;
  };
  // The order of the rows matters: url() below picks a row by its index, from 0 for the banners to
  // 5 for the pay picture.
  const Role roles[] = {
      {"banner", PictureKind::Banner, 5, 1920, 1080},         {"icon", PictureKind::Icon, 8, 512, 512},
      {"hover", PictureKind::IconHover, 8, 512, 512},         {"menu", PictureKind::Qr, 8, 800, 800},
      {"background", PictureKind::Background, 1, 3840, 2160}, {"pay", PictureKind::Pay, 1, 960, 320},
  };
  std::filesystem::create_directories(m_pictures + "/large");
  // The sum of index and count decides the format: banner 0 has 0 + 5, odd, so banner0.jpg, while
  // icon 0 has 0 + 8, even, so icon0.png. The drawing call below uses the same sum for its JPEG
  // flag, and the two must stay alike or a file's content would not match its extension.
  auto name = [](const Role& role, int i) {
    return std::string(role.name) + std::to_string(i) + ((i + role.count) % 2 != 0 ? ".jpg" : ".png");
  };
  for (const Role& role : roles) {
    for (int i = 0; i < role.count; ++i) {
      ASSERT_TRUE(publisher::DrawPictureAt(
          role.kind, i, std::string("Large ") + role.name + " " + std::to_string(i + 1),
          m_pictures + "/large/" + name(role, i), role.width, role.height, (i + role.count) % 2 != 0));
    }
  }
  StartHosts(1);
  const std::string base = ImageBase() + "/large/";
  auto url = [&](int role, int i) { return base + name(roles[role], i); };
  // The answer is put together as text, with a comma before every list entry but the first. Ids
  // count from 0 and the visible tips from 1, so item t0 shows "Tool 1".
  std::string answer = R"({"code":0,"data":{"banners":[)";
  for (int i = 0; i < 5; ++i) {
    answer +=
        std::string(i ? "," : "") + R"({"banner_id":"b)" + std::to_string(i) + R"(","img_url":")" + url(0, i) + R"("})";
  }
  answer +=
      R"(],"news":[{"title":"News","title_id":"n","details":[{"new_id":"1","text":"Patch notes","href":"https://web.test/n","date":"2024-01-01"}]}],"tool_bars":[)";
  for (int i = 0; i < 8; ++i) {
    answer += std::string(i ? "," : "") + R"({"toolbar_id":"t)" + std::to_string(i) + R"(","icon":")" + url(1, i) +
              R"(","icon_hover":")" + url(2, i) + R"(","tips":"Tool )" + std::to_string(i + 1) +
              R"(","href":"https://web.test/t","menus":[{"type":"MENU_IMG","text":"Scan me","url":")" + url(3, i) +
              R"("}]})";
  }
  answer += R"(],"webPay":{"href":"https://web.test/pay","imgUrl":")" + url(5, 0) +
            R"("},"launcher_background":{"url":")" + url(4, 0) + R"("}}})";
  m_hosts[0]->SetAnswer(200, answer);

  {
    // The language is set in both places before the window is opened; WriteString returns 0 on
    // success.
    UseLanguage(language);
    CRegistry registry;
    ASSERT_EQ(registry.WriteString(L"SOFTWARE\\varnelmtolvane", L"Language", Utf8ToUnicode(language)), 0u);
    // The name is given without its extension, so the wait does not depend on the format name()
    // chose, here background0.jpg.
    ASSERT_TRUE(OpenHomeUntilShown(L"background0", 30000));
    const launcherwnd::Controls& controls = View(wnd).Controls();
    ASSERT_TRUE(controls.m_toolbarWnd->IsVisible());
    CBannerLayoutUI* banners = Banners();
    ASSERT_NE(banners, nullptr);
    // Five banners and eight toolbar items are exactly the limits of the answer's reader, so none
    // of them is cut.
    EXPECT_EQ(banners->GetCount(), 5);
    for (int i = 0; i < 8; ++i)
      EXPECT_NE(wnd->GetPaintManager().FindControl(L"toolbarbtn_" + std::to_wstring(i)), nullptr);
    const testsupport::XWindowInfo info = m_xvfb.WaitForWindow("CGameLauncherWnd", 5000);
    ASSERT_NE(info.id, 0u);
    // The language is part of the file name, so the three cases do not overwrite each other's
    // capture.
    const std::string home = Capture(info.id, std::string("home-large-") + language + ".png");
    EXPECT_GT(DistinctColours(home, banners->GetPos()), 50) << "the banner area shows a picture";
    EXPECT_EQ(wnd->GetPaintManager().GetLastUnknownGlyphs(), 0);
    // Comparing through std::string compares the text; two char pointers would be compared by
    // address.
    if (std::string(language) == "en") {
      const RECT r = wnd->GetPaintManager().FindControl(L"toolbarbtn_2")->GetPos();
      testhooks::MouseMove(wnd->GetHWND(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
      ASSERT_NE(controls.m_toolbarWnd->Menu(), nullptr);
      testhooks::PumpUntil([] { return false; }, 300);
      // A name different from the other test's toolbar-popup.png, so both captures are kept.
      const std::string popup = std::string(VARNEL_SCREEN_DIR) + "/toolbar-popup-large.png";
      testsupport::RunWithDisplay(m_xvfb.Display(), "import -window root '" + popup + "' >/dev/null 2>&1");
      EXPECT_TRUE(std::filesystem::exists(popup));
    }
  }
}

// A test for each language gives each its own fixture, with a new X server and a new window.
TEST_F(LargePicturesScreenTest, English) { Show("en"); }
TEST_F(LargePicturesScreenTest, German) { Show("de"); }
TEST_F(LargePicturesScreenTest, Japanese) { Show("ja"); }
