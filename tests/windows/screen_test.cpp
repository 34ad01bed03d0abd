// The main window on a private X server: what the screen shows matches what
// the kit drew, for the first screen, the message box over the mask and the
// tray menu (an override-redirect pop-up at the cursor).
#include <cairo.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "foundation/curlbase.h"
#include "foundation/versionrecord.h"
#include "gamelauncher/errormsgwnd.h"
#include "platform/utf8.h"
#include "tests/support/child_process.h"
#include "tests/support/download_server.h"
#include "tests/support/test_pki.h"
#include "tests/support/xvfb_fixture.h"
#include "tests/windows/screen_walk.h"
#include "tests/windows/window_fixture.h"
#include "uikit/edit.h"
#include "uikit/folderpickerdlg.h"
#include "uikit/tooltip.h"
#include "uikit/tray.h"

// The window reads the running program's version, as the launcher's own.
VARNEL_EMBED_VERSION_RECORD(1, 6, 0, 0);

using namespace DuiLib;

namespace {

class ScreenTest : public testsupport::WithSuiteXvfb<WindowTest> {
 protected:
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
      difference = testsupport::PngMeanDifference(screen, kit);
      if (difference >= 0 && difference < 2.0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(difference, 0) << name;
    EXPECT_LT(difference, 2.0) << name;
  }
  // The screen where the window lies, with the windows over it (a box over
  // the mask): read from the root window once repainted, and compared with
  // the kit's drawings of them put together the same way.
  void ExpectScreenAreaMatches(HWND hwnd, const std::vector<HWND>& over, const std::string& className,
                               const std::string& name) {
    const std::string dir = VARNEL_SCREEN_DIR;
    const std::string kit = dir + "/x11-" + name + "-kit.png";
    const std::string screen = dir + "/x11-" + name + ".png";
    const std::string part = dir + "/x11-" + name + "-part.png";
    RECT base{};
    ASSERT_TRUE(GetWindowRect(hwnd, base));
    ASSERT_TRUE(SnapshotPng(hwnd, kit));
    cairo_surface_t* composed = cairo_image_surface_create_from_png(kit.c_str());
    cairo_t* cr = cairo_create(composed);
    for (HWND window : over) {
      RECT rect{};
      ASSERT_TRUE(GetWindowRect(window, rect));
      ASSERT_TRUE(SnapshotPng(window, part));
      cairo_surface_t* image = cairo_image_surface_create_from_png(part.c_str());
      cairo_set_source_surface(cr, image, rect.left - base.left, rect.top - base.top);
      cairo_paint(cr);
      cairo_surface_destroy(image);
    }
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(composed, kit.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(composed);
    unlink(part.c_str());
    testsupport::XWindowInfo info;
    for (int i = 0; i < 100 && info.id == 0; ++i) {
      testhooks::PumpUntilIdle();
      info = s_xvfb->WaitForWindow(className, 50);
    }
    ASSERT_NE(info.id, 0u) << className;
    double difference = -1;
    for (int attempt = 0; attempt < 50; ++attempt) {
      InvalidateWindow(hwnd);
      for (HWND window : over) InvalidateWindow(window);
      testhooks::PumpUntilIdle();
      ASSERT_TRUE(s_xvfb->CaptureArea(info.x, info.y, base.right - base.left, base.bottom - base.top, screen));
      difference = testsupport::PngMeanDifference(screen, kit);
      if (difference >= 0 && difference < 2.0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(difference, 0) << name;
    EXPECT_LT(difference, 2.0) << name;
  }
  // Pumps the window's loop until the child printed a line starting with `prefix`; that line.
  static std::string WaitForLine(const testsupport::Child& child, const std::string& prefix, int timeoutMs = 5000) {
    std::string found;
    testhooks::PumpUntil(
        [&] {
          const std::string out = child.Out();
          for (size_t at = 0; at < out.size();) {
            const size_t end = out.find('\n', at);
            if (end == std::string::npos) break;
            if (out.compare(at, prefix.size(), prefix) == 0) {
              found = out.substr(at, end - at);
              return true;
            }
            at = end + 1;
          }
          return false;
        },
        timeoutMs);
    return found;
  }
  // Hidden to the tray, a left click on the icon shows and raises the window;
  // a right click opens the tray menu at the point the tray names.
  void ExpectTrayClicks(HWND hwnd, const std::function<void()>& leftClick, const std::function<void()>& rightClick,
                        POINT menuPoint) {
    ShowWindow(hwnd, SW_HIDE);
    testhooks::PumpUntilIdle();
    ASSERT_FALSE(IsWindowVisible(hwnd));
    leftClick();
    EXPECT_TRUE(testhooks::PumpUntil([&] { return IsWindowVisible(hwnd); }));
    EXPECT_EQ(GetForegroundWindow(), hwnd);
    rightClick();
    EXPECT_TRUE(testhooks::PumpUntil([&] { return testhooks::WindowsOfClass(L"CTrayWnd").size() == 1; }));
    const std::vector<HWND> menus = testhooks::WindowsOfClass(L"CTrayWnd");
    ASSERT_EQ(menus.size(), 1u);
    RECT rect{};
    GetWindowRect(menus[0], rect);
    // At the cursor, moved in where the screen (1280 wide) would cut it.
    EXPECT_EQ(rect.left, std::min(menuPoint.x, 1280 - 200));
    EXPECT_EQ(rect.top, menuPoint.y - 60);
    testhooks::KeyDown(menus[0], VK_ESCAPE);
    testhooks::PumpUntilIdle();
  }
};

}  // namespace

TEST_F(ScreenTest, FirstScreenBoxAndTrayMenuReachTheDisplay) {
  HWND hwnd = Open();
  ASSERT_FALSE(GetBackend().IsHeadless());
  ExpectScreenMatches(hwnd, "CGameLauncherWnd", "checking");

  testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND box) {
    ExpectScreenMatches(box, "CErrorMsgWnd", "retry-box");
    // The main window under its mask with the box over it, as the screen shows them.
    ExpectScreenAreaMatches(wnd->GetHWND(), {box}, "CGameLauncherWnd", "retry-box-mask");
    testhooks::Click(box, L"btnCancel");
  });
  Post(WM_VERSION_CHECK_FAILED, 0, 502);
  EXPECT_FALSE(View(wnd).Controls().plugin_wnd->IsVisible());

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

// The tray menu on the display: its corners cut round (2,2) through the Shape
// extension, and it holds the pointer and the keys: a click anywhere else or
// Escape closes it without a word to the main window; its entries still work.
TEST_F(ScreenTest, TrayMenuHasRoundCornersAndHoldsThePointer) {
  HWND hwnd = Open();
  ShowWindow(hwnd, SW_HIDE);  // in the tray, as when a player opens the menu
  testhooks::PumpUntilIdle();
  POINT cursor{500, 400};
  SetInjectedCursorPos(&cursor);
  auto openMenu = [&] {
    Post(WM_TRAY_ICON, 0, WM_RBUTTONUP);
    EXPECT_EQ(testhooks::WindowsOfClass(L"CTrayWnd").size(), 1u);
    testsupport::XWindowInfo info;
    for (int i = 0; i < 100 && info.id == 0; ++i) {
      testhooks::PumpUntilIdle();
      info = s_xvfb->WaitForWindow("CTrayWnd", 50);
    }
    return info;
  };
  auto xdotool = [&](const std::string& args) { testsupport::RunWithDisplay(s_xvfb->Display(), "xdotool " + args); };
  auto closed = [] { return testhooks::PumpUntil([] { return testhooks::WindowsOfClass(L"CTrayWnd").empty(); }); };

  testsupport::XWindowInfo menu = openMenu();
  ASSERT_NE(menu.id, 0u);
  for (POINT p : {POINT{0, 0}, POINT{199, 0}, POINT{0, 59}, POINT{199, 59}})
    EXPECT_FALSE(s_xvfb->ShapeContains(menu.id, p.x, p.y)) << p.x << "," << p.y;
  for (POINT p : {POINT{1, 0}, POINT{0, 1}, POINT{198, 59}, POINT{199, 58}, POINT{100, 30}})
    EXPECT_TRUE(s_xvfb->ShapeContains(menu.id, p.x, p.y)) << p.x << "," << p.y;
  // The screen around it: the corner pixel shows what lies behind, not the border.
  const std::string shot = std::string(VARNEL_SCREEN_DIR) + "/x11-tray-menu-corners.png";
  uint32_t corner = 0, border = 0, behind = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    testhooks::PumpUntilIdle();
    ASSERT_TRUE(s_xvfb->CaptureArea(menu.x - 4, menu.y - 4, 208, 68, shot));
    cairo_surface_t* image = cairo_image_surface_create_from_png(shot.c_str());
    auto pixel = [&](int x, int y) {
      return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(image) +
                                         y * cairo_image_surface_get_stride(image))[x] &
             0xFFFFFF;
    };
    corner = pixel(4, 4);
    border = pixel(5, 4);
    behind = pixel(1, 1);
    cairo_surface_destroy(image);
    if (border == 0x4A505B) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(border, 0x4A505Bu);
  EXPECT_EQ(corner, behind);

  // A click elsewhere on the screen closes it; the window stays in the tray.
  xdotool("mousemove 100 100 click 1");
  EXPECT_TRUE(closed());
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindowVisible(hwnd));
  // Escape reaches it wherever the pointer is.
  menu = openMenu();
  ASSERT_NE(menu.id, 0u);
  xdotool("key Escape");
  EXPECT_TRUE(closed());
  EXPECT_FALSE(IsWindowVisible(hwnd));
  // A press inside is the menu's own: "Open" shows the window.
  menu = openMenu();
  ASSERT_NE(menu.id, 0u);
  xdotool("mousemove " + std::to_string(menu.x + 100) + " " + std::to_string(menu.y + 15) + " click 1");
  EXPECT_TRUE(closed());
  EXPECT_TRUE(testhooks::PumpUntil([&] { return IsWindowVisible(hwnd); }));
}

// Tooltips on the display: the pointer resting on the folder button or the
// action button shows the control's tooltip in a small override-redirect
// window under the cursor, in the window's language; leaving, a click or a
// key takes it away.
TEST_F(ScreenTest, TooltipsShowOnHoverAndGoOnLeaveClickOrKey) {
  auto xdotool = [&](const std::string& args) { testsupport::RunWithDisplay(s_xvfb->Display(), "xdotool " + args); };
  auto tip = [&]() -> std::wstring {
    const std::vector<HWND> tips = testhooks::WindowsOfClass(L"tooltips_class32");
    if (tips.empty() || !IsWindowVisible(tips[0])) return L"";
    auto* wnd = dynamic_cast<CToolTipWnd*>(detail::WindowObject(tips[0]));
    return wnd ? wnd->GetText() : L"";
  };
  auto shown = [&] { return testhooks::PumpUntil([&] { return !tip().empty(); }, 3000); };
  auto gone = [&] { return testhooks::PumpUntil([&] { return tip().empty(); }, 3000); };
  // One window for the three languages: the texts are looked up when shown.
  Open();
  testsupport::XWindowInfo main;
  for (int i = 0; i < 100 && main.id == 0; ++i) {
    testhooks::PumpUntilIdle();
    main = s_xvfb->WaitForWindow("CGameLauncherWnd", 50);
  }
  ASSERT_NE(main.id, 0u);
  auto hover = [&](CControlUI* control) {
    const RECT r = control->GetPos();
    xdotool("mousemove " + std::to_string(main.x + (r.left + r.right) / 2) + " " +
            std::to_string(main.y + (r.top + r.bottom) / 2));
  };
  for (const char* language : {"en", "de", "ja"}) {
    SCOPED_TRACE(language);
    UseLanguage(language);
    CGameCilentRuntime::GetInstance()->SetReserveGameSwitch(0);
    Post(WM_RUN_VERSION_CHECK);  // the checking screen again, its texts in this language
    const std::string lang = language;
    // The folder button of the first install.
    ASSERT_TRUE(View(wnd).Controls().btn_choosePath->IsShown());
    hover(View(wnd).Controls().btn_choosePath);
    ASSERT_TRUE(shown());
    EXPECT_EQ(tip(), GetSkinResourceManager()->LookupText(L"SELECT_INSTALL_PATH"));
    testsupport::XWindowInfo info = s_xvfb->WaitForWindow("tooltips_class32", 1000);
    ASSERT_NE(info.id, 0u);
    const std::string attributes =
        testsupport::RunWithDisplay(s_xvfb->Display(), "xwininfo -id " + std::to_string(info.id));
    EXPECT_NE(attributes.find("Override Redirect State: yes"), std::string::npos) << attributes;
    const HWND tipWindow = testhooks::WindowsOfClass(L"tooltips_class32")[0];
    const std::string dir = VARNEL_SCREEN_DIR;
    const std::string kit = dir + "/x11-tooltip-choose-path-" + lang + "-kit.png";
    const std::string screen = dir + "/x11-tooltip-choose-path-" + lang + ".png";
    ASSERT_TRUE(SnapshotPng(tipWindow, kit));
    double difference = -1;
    for (int attempt = 0; attempt < 50; ++attempt) {
      testhooks::PumpUntilIdle();
      info = s_xvfb->WaitForWindow("tooltips_class32", 1000);
      ASSERT_TRUE(s_xvfb->Capture(info.id, screen));
      difference = testsupport::PngMeanDifference(screen, kit);
      if (difference >= 0 && difference < 2.0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(difference, 0);
    EXPECT_LT(difference, 2.0);
    // With what lies around it, as a player sees it.
    RECT at{};
    GetWindowRect(tipWindow, at);
    EXPECT_TRUE(s_xvfb->CaptureArea(std::max(0, static_cast<int>(at.left) - 160),
                                    std::max(0, static_cast<int>(at.top) - 60), 420, 110,
                                    dir + "/x11-tooltip-choose-path-" + lang + "-screen.png"));
    // Away from the button: gone.
    xdotool("mousemove " + std::to_string(main.x + 640) + " " + std::to_string(main.y + 300));
    EXPECT_TRUE(gone());
    // The reservation button: its text and tooltip from SetFeatureDownBtnText; a key hides it.
    Post(WM_SHOW_RESERVATION);
    ASSERT_TRUE(View(wnd).Controls().btn_featuredown->IsShown());
    hover(View(wnd).Controls().btn_featuredown);
    ASSERT_TRUE(shown());
    EXPECT_EQ(tip(), GetSkinResourceManager()->LookupText(L"RESERVER_GAME"));
    GetWindowRect(testhooks::WindowsOfClass(L"tooltips_class32")[0], at);
    EXPECT_TRUE(s_xvfb->CaptureArea(std::max(0, static_cast<int>(at.left) - 200),
                                    std::max(0, static_cast<int>(at.top) - 100), 420, 150,
                                    dir + "/x11-tooltip-reservation-" + lang + "-screen.png"));
    xdotool("key Shift_L");
    EXPECT_TRUE(gone());
    // Back onto the button after leaving it: shown again; a click takes it away.
    xdotool("mousemove " + std::to_string(main.x + 640) + " " + std::to_string(main.y + 300));
    testhooks::PumpUntilIdle();
    hover(View(wnd).Controls().btn_choosePath);
    testhooks::PumpUntilIdle();
    hover(View(wnd).Controls().btn_featuredown);
    ASSERT_TRUE(shown());
    bool opened = false;
    testhooks::WhenModal(L"CFeatureDownDlg", [&](HWND dlg) {
      opened = true;
      EXPECT_TRUE(tip().empty());
      testhooks::Click(dlg, L"btnCancel");
    });
    xdotool("click 1");
    EXPECT_TRUE(testhooks::PumpUntil([&] { return opened && testhooks::WindowsOfClass(L"CFeatureDownDlg").empty(); }));
    testhooks::ClearModalActions();
    EXPECT_TRUE(tip().empty());
    xdotool("mousemove " + std::to_string(main.x + 640) + " " + std::to_string(main.y + 300));
    testhooks::PumpUntilIdle();
  }
}

TEST_F(ScreenTest, TrayIconDocksInAnXEmbedTrayThatStartsLaterAndTakesClicksThere) {
  HWND hwnd = Open();
  EXPECT_FALSE(CTrayIcon::DesktopHasTray());
  // The tray starts after the window: the icon docks when it announces itself.
  testsupport::Child tray;
  testsupport::Child::Options options;
  options.env["DISPLAY"] = s_xvfb->Display();
  options.outputPrefix = testsupport::MakeTempDir() + "/tray";
  ASSERT_TRUE(tray.Start({VARNEL_XEMBED_TRAY}, options));
  ASSERT_FALSE(WaitForLine(tray, "ready").empty()) << tray.Err();
  const std::string docked = WaitForLine(tray, "docked");
  ASSERT_FALSE(docked.empty()) << tray.Err();
  EXPECT_TRUE(testhooks::PumpUntil([] { return CTrayIcon::DesktopHasTray(); }));
  unsigned long icon = 0;
  POINT at{};
  ASSERT_EQ(sscanf(docked.c_str(), "docked %lu %d %d", &icon, &at.x, &at.y), 3);

  // The docked icon shows the picture: its middle is not the tray's grey.
  const std::string shot = std::string(VARNEL_SCREEN_DIR) + "/tray-icon.png";
  const testsupport::XWindowInfo trayWindow = s_xvfb->WaitForWindow("xembed_tray", 1000);
  ASSERT_NE(trayWindow.id, 0u);
  bool drawn = false;
  for (int attempt = 0; attempt < 50 && !drawn; ++attempt) {
    testhooks::PumpUntilIdle();
    ASSERT_TRUE(s_xvfb->Capture(trayWindow.id, shot));
    cairo_surface_t* image = cairo_image_surface_create_from_png(shot.c_str());
    const uint32_t middle = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(image) +
                                                        20 * cairo_image_surface_get_stride(image))[20] &
                            0xFFFFFF;
    cairo_surface_destroy(image);
    drawn = middle != 0x2A2D34;
  }
  EXPECT_TRUE(drawn);

  auto click = [&](int button) {
    testsupport::RunWithDisplay(s_xvfb->Display(), "xdotool mousemove " + std::to_string(at.x) + " " +
                                                       std::to_string(at.y) + " click " + std::to_string(button));
  };
  ExpectTrayClicks(
      hwnd, [&] { click(1); }, [&] { click(3); }, at);
}

TEST_F(ScreenTest, TrayIconRegistersWithAStatusNotifierWatcherAndObeysItsCalls) {
  // A private session bus for this case only.
  const std::string dir = testsupport::MakeTempDir();
  testsupport::Child bus;
  testsupport::Child::Options busOptions;
  busOptions.outputPrefix = dir + "/bus";
  ASSERT_TRUE(bus.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, busOptions));
  const std::string address = WaitForLine(bus, "unix:");
  ASSERT_FALSE(address.empty()) << bus.Err();
  const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string savedAddress = saved ? saved : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  const std::string fifo = dir + "/commands";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string pixmap = std::string(VARNEL_SCREEN_DIR) + "/tray-icon-sni.png";
  unlink(pixmap.c_str());
  testsupport::Child watcher;
  testsupport::Child::Options options;
  options.outputPrefix = dir + "/watcher";
  ASSERT_TRUE(watcher.Start({VARNEL_SNI_WATCHER, pixmap, fifo}, options));
  ASSERT_FALSE(WaitForLine(watcher, "ready").empty()) << watcher.Err();

  HWND hwnd = Open();
  const std::string registered = WaitForLine(watcher, "registered");
  EXPECT_NE(registered.find(" 64x64 Sablethorn"), std::string::npos) << registered << watcher.Err();
  EXPECT_TRUE(testhooks::PumpUntil([] { return CTrayIcon::DesktopHasTray(); }));
  // The icon read from the bus is the skin's picture.
  cairo_surface_t* icon = cairo_image_surface_create_from_png(pixmap.c_str());
  EXPECT_EQ(cairo_image_surface_get_width(icon), 64);
  cairo_surface_destroy(icon);

  auto command = [&](const std::string& line) {
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string text = line + "\n";
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  };
  ExpectTrayClicks(
      hwnd, [&] { command("activate 0 0"); }, [&] { command("context 500 400"); }, POINT{500, 400});

  wnd.reset();
  if (saved)
    setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(ScreenTest, RealKeysTypeAnyCharacterAndEnterAndEscapeReachTheDialog) {
  const std::string root = testsupport::MakeTempDir("keys");
  const std::string name = "spiele-\xC3\xA4\xE4\xB8\xAD";  // "spiele-ä中"
  ASSERT_EQ(mkdir((root + "/" + name).c_str(), 0755), 0);
  auto* dialog = new CFolderPickerDlg(L"keys", platform::Utf8ToWide(root));
  HWND hwnd = dialog->Create(nullptr, L"keys", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
  ASSERT_NE(hwnd, nullptr);
  testsupport::XWindowInfo info;
  for (int i = 0; i < 100 && info.id == 0; ++i) {
    testhooks::PumpUntilIdle();
    info = s_xvfb->WaitForWindow("CFolderPickerDlg", 50);
  }
  ASSERT_NE(info.id, 0u);
  auto xdotool = [&](const std::string& args) {
    testsupport::RunWithDisplay(s_xvfb->Display(), "xdotool " + args);
    testhooks::PumpUntilIdle();
  };
  auto* path = static_cast<CEditUI*>(testhooks::FindControl(hwnd, L"fp_path"));
  const RECT field = path->GetPos();
  xdotool("mousemove " + std::to_string(info.x + field.left + 40) + " " + std::to_string(info.y + field.top + 10) +
          " click 1");
  ASSERT_TRUE(testhooks::PumpUntil([&] { return path->IsFocused(); }));
  path->SetText(platform::Utf8ToWide(root + "/"));
  // Keys for "ä" and "中" on the keyboard first: typed through spare keys that
  // xdotool maps and unmaps around each press, a character is gone before any
  // client reads the press.
  ASSERT_TRUE(s_xvfb->AddKeys({0xE4 /* adiaeresis */, 0x1004E2D}));
  testhooks::PumpUntilIdle();
  xdotool("type --delay 30 'spiele-\xC3\xA4\xE4\xB8\xAD'");
  EXPECT_TRUE(testhooks::PumpUntil([&] { return path->GetText() == platform::Utf8ToWide(root + "/" + name); }))
      << platform::WideToUtf8(path->GetText());
  // Enter in the field opens the typed folder; Escape ends the dialog.
  xdotool("key Return");
  EXPECT_TRUE(testhooks::PumpUntil([&] { return dialog->Folder() == platform::Utf8ToWide(root + "/" + name); }));
  xdotool("key Escape");
  EXPECT_TRUE(testhooks::PumpUntil([&] { return !IsWindow(hwnd); }));
  delete dialog;
}

TEST_F(ScreenTest, TheWindowIsBorderlessWithItsIconAndFlashesForAttention) {
  HWND hwnd = Open();
  testsupport::XWindowInfo info = s_xvfb->WaitForWindow("CGameLauncherWnd", 2000);
  ASSERT_NE(info.id, 0u);
  const std::string id = std::to_string(info.id);
  const std::string properties = testsupport::RunWithDisplay(
      s_xvfb->Display(), "xprop -id " + id + " _MOTIF_WM_HINTS _NET_WM_ICON WM_NORMAL_HINTS");
  // Decorations off; the 64x64 icon; min = max = 1280x720.
  EXPECT_NE(properties.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0"), std::string::npos)
      << properties;
  EXPECT_NE(properties.find("_NET_WM_ICON(CARDINAL) = \tIcon (64 x 64)"), std::string::npos) << properties;
  EXPECT_NE(properties.find("minimum size: 1280 by 720"), std::string::npos) << properties;
  EXPECT_NE(properties.find("maximum size: 1280 by 720"), std::string::npos) << properties;
  FlashWindow(hwnd, true);
  testhooks::PumpUntilIdle();
  const std::string hints = testsupport::RunWithDisplay(s_xvfb->Display(), "xprop -id " + id + " WM_HINTS");
  EXPECT_NE(hints.find("urgency"), std::string::npos) << hints;
}

// The same walk on the display: each screen captured from the X server into
// x11-<name>.png and compared with the kit's drawing (the main window under a
// box read from the screen with the box over it).
TEST_F(ScreenTest, EveryScreenReachesTheDisplay) {
  WalkScreens([&](HWND hwnd, const std::string& name) {
    WindowImplBase* window = testhooks::SkinnedWindow(hwnd);
    ASSERT_NE(window, nullptr) << name;
    const std::string className = platform::WideToUtf8(window->GetWindowClassName());
    EXPECT_EQ(window->GetPaintManager().GetLastUnknownGlyphs(), 0) << name;
    if (name == "download-failed-mask") {
      // Under the box: the screen area with the box over the mask.
      ExpectScreenAreaMatches(hwnd, testhooks::WindowsOfClass(L"CErrorMsgWnd"), className, name);
      return;
    }
    ExpectScreenMatches(hwnd, className, name);
  });
}

// A repair whose list the file host answers with 404 on both addresses: the
// player cancels the retry box and the start button is back, enabled
// (x11-repair-list-failed-<code>.png; the box in x11-repair-list-box-<code>.png).
TEST_F(ScreenTest, TheStartButtonIsEnabledAfterTheRepairListBoxIsCancelled) {
  const testsupport::TestPki& pki = testsupport::GetTestPki();
  SetCurlCaFile(pki.caCert);
  testsupport::DownloadServer cdn;
  ASSERT_TRUE(cdn.UseTls(pki.serverCert, pki.serverKey));
  cdn.ServeFolder(testsupport::MakeTempDir("cdn"));
  cdn.SetPathRules({{"/repair/*", 404}});
  ASSERT_TRUE(cdn.Start());
  const std::string game = testsupport::MakeTempDir("game") + "/";
  for (const char* code : {"en", "de", "ja"}) {
    SCOPED_TRACE(code);
    Reset();
    UseLanguage(code);
    CGameCilentRuntime::GetInstance()->SetGameSavePath(platform::Utf8ToWide(game));
    CGameCilentRuntime::GetInstance()->SetGameVersion(L"1.2.0");
    const HWND hwnd = Open();
    View(wnd).Controls().label_compremd5->SetVisible(false);
    ServerGameInfo& info = View(wnd).EditGameInfo();
    info.gameVersion = "1.2.0";
    info.configUrl = cdn.Url("/repair/version_files.json");
    info.configUrlBackup = cdn.Url("/repair/version_files.json");
    wnd->SetStepVersionTextForScreens();
    View(wnd).SetAllowUpdate(1);
    View(wnd).Controls().btn_startgame->SetEnabled(true);
    wnd->ShowOnlyButton(View(wnd).Controls().btn_startgame);
    bool boxShown = false;
    testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND box) {
      boxShown = true;
      ExpectScreenMatches(box, "CErrorMsgWnd", std::string("repair-list-box-") + code);
      EXPECT_EQ(testhooks::SkinnedWindow(box)->GetPaintManager().GetLastUnknownGlyphs(), 0);
      EXPECT_TRUE(testhooks::Click(box, L"btnCancel"));
    });
    Post(WM_START_REPAIR);
    ASSERT_TRUE(testhooks::PumpUntil([&] { return boxShown; }, 30000));
    testhooks::PumpUntilIdle();
    ASSERT_EQ(VisibleButton(), L"btn_startgame");
    EXPECT_TRUE(View(wnd).Controls().btn_startgame->IsEnabled());
    ExpectScreenMatches(hwnd, "CGameLauncherWnd", std::string("repair-list-failed-") + code);
    EXPECT_EQ(testhooks::SkinnedWindow(hwnd)->GetPaintManager().GetLastUnknownGlyphs(), 0);
  }
  Reset();
  cdn.Stop();
  SetCurlCaFile("");
}
