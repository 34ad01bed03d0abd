// The main window on a private X server: what the screen shows matches what
// the kit drew, for the first screen, the message box over the mask and the
// tray menu (an override-redirect pop-up at the cursor).
#include <cairo.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "foundation/versionrecord.h"
#include "gamelauncher/errormsgwnd.h"
#include "tests/support/xvfb_fixture.h"
#include "tests/windows/window_fixture.h"

// The window reads the running program's version, as the launcher's own.
VARNEL_EMBED_VERSION_RECORD(1, 6, 0, 0);

using namespace DuiLib;

namespace {

double MeanDifference(const std::string& a, const std::string& b) {
  cairo_surface_t* first = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* second = cairo_image_surface_create_from_png(b.c_str());
  double result = -1;
  const int width = cairo_image_surface_get_width(first), height = cairo_image_surface_get_height(first);
  if (cairo_surface_status(first) == CAIRO_STATUS_SUCCESS && cairo_surface_status(second) == CAIRO_STATUS_SUCCESS &&
      width == cairo_image_surface_get_width(second) && height == cairo_image_surface_get_height(second) && width > 0) {
    const unsigned char* p = cairo_image_surface_get_data(first);
    const unsigned char* q = cairo_image_surface_get_data(second);
    const int ps = cairo_image_surface_get_stride(first), qs = cairo_image_surface_get_stride(second);
    double total = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) total += std::abs(p[y * ps + x * 4 + c] - q[y * qs + x * 4 + c]);
      }
    }
    result = total / (static_cast<double>(width) * height * 3);
  }
  cairo_surface_destroy(first);
  cairo_surface_destroy(second);
  return result;
}

class ScreenTest : public WindowTest {
 protected:
  static void SetUpTestSuite() {
    s_xvfb = new testsupport::XvfbServer();
    if (!s_xvfb->Start()) {
      delete s_xvfb;
      s_xvfb = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete s_xvfb;
    s_xvfb = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(s_xvfb, nullptr) << "Xvfb did not start";
    setenv("DISPLAY", s_xvfb->Display().c_str(), 1);
    WindowTest::SetUp();
  }
  void TearDown() override {
    WindowTest::TearDown();
    unsetenv("DISPLAY");
  }
  // Captures the X window of the class until it matches the kit's drawing of hwnd.
  void ExpectScreenMatches(HWND hwnd, const std::string& className, const std::string& name) {
    const std::string dir = VARNEL_SCREEN_DIR;
    const std::string kit = dir + "/x11-" + name + "-kit.png";
    const std::string screen = dir + "/x11-" + name + ".png";
    ASSERT_TRUE(SnapshotPng(hwnd, kit));
    testsupport::XWindowInfo info;
    for (int i = 0; i < 100 && info.id == 0; ++i) {
      testhooks::PumpUntilIdle();
      info = s_xvfb->WaitForWindow(className, 50);
    }
    ASSERT_NE(info.id, 0u) << className;
    double difference = -1;
    for (int attempt = 0; attempt < 50; ++attempt) {
      InvalidateWindow(hwnd);
      testhooks::PumpUntilIdle();
      ASSERT_TRUE(s_xvfb->Capture(info.id, screen));
      difference = MeanDifference(screen, kit);
      if (difference >= 0 && difference < 2.0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(difference, 0) << name;
    EXPECT_LT(difference, 2.0) << name;
  }
  static testsupport::XvfbServer* s_xvfb;
};

testsupport::XvfbServer* ScreenTest::s_xvfb = nullptr;

}  // namespace

TEST_F(ScreenTest, FirstScreenBoxAndTrayMenuReachTheDisplay) {
  HWND hwnd = Open();
  ASSERT_FALSE(GetBackend().IsHeadless());
  ExpectScreenMatches(hwnd, "CGameLauncherWnd", "checking");

  testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND box) {
    ExpectScreenMatches(box, "CErrorMsgWnd", "retry-box");
    // The main window under its mask: the box covers part of it on screen, so it is only saved.
    const testsupport::XWindowInfo main = s_xvfb->WaitForWindow("CGameLauncherWnd", 1000);
    EXPECT_TRUE(s_xvfb->Capture(main.id, std::string(VARNEL_SCREEN_DIR) + "/x11-retry-box-mask.png"));
    testhooks::Click(box, L"btnCancel");
  });
  Post(WM_VERSION_CHECK_FAILED, 0, 502);
  EXPECT_FALSE(wnd->plugin_wnd->IsVisible());

  POINT cursor{500, 400};
  SetInjectedCursorPos(&cursor);
  Post(WM_TRAY_ICON, 0, WM_RBUTTONUP);
  const std::vector<HWND> menus = testhooks::WindowsOfClass(L"CTrayWnd");
  ASSERT_EQ(menus.size(), 1u);
  ExpectScreenMatches(menus[0], "CTrayWnd", "tray-menu");
  testsupport::XWindowInfo info = s_xvfb->WaitForWindow("CTrayWnd", 1000);
  EXPECT_EQ(info.x, 500);
  EXPECT_EQ(info.y, 340);
  testhooks::KeyDown(menus[0], VK_ESCAPE);
  testhooks::PumpUntilIdle();
  EXPECT_TRUE(testhooks::WindowsOfClass(L"CTrayWnd").empty());
}
