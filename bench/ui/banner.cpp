// Banner carousel timing: the real main window with five banners on the X11
// backend under a private Xvfb; 50 slides and 20 drag commits driven through
// the kit's test hooks. Reports the median time from the slide request (or
// the drag crossing 100 pixels) to the last frame painted, against the
// nominal 25 ms (5 frames of 5 ms) and 100 ms (20 frames), and the median
// full-window paint. Prints the slide ratio last.
#include <cairo.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/utils.h"
#include "gamelauncher/annwnd.h"
#include "gamelauncher/bannerlayout.h"
#include "gamelauncher/gamelauncherwnd.h"
#include "gamelauncher/homepage.h"
#include "platform/files.h"
#include "tests/support/xvfb_fixture.h"
#include "tools/publisher/pictures.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/testhooks.h"
#include "uikit/window.h"

using namespace DuiLib;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the loop until the carousel stands still and the last frame is painted.
void Settle(CBannerLayoutUI* carousel) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (carousel->IsAnimating() && Clock::now() < deadline) ProcessPendingMessages();
  testhooks::PumpUntilIdle();
}

}  // namespace

int main() {
  char folder[] = "/tmp/banner-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string root = folder;
  for (const char* sub : {"home", "config", "data", "runtime"}) std::filesystem::create_directories(root + "/" + sub);
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);

  testsupport::XvfbServer xvfb;
  if (!xvfb.Start()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  ClaimUiThread();
  std::string zip;
  if (!platform::ReadFileBytes(VARNEL_SKIN_ZIP, zip) || !SetSkinZip(zip.data(), zip.size())) return 1;
  GetSkinResourceManager()->LoadResourceIndex(L"res.xml", nullptr);
  std::string table;
  if (ReadSkinFile("lang/en.js", table)) GetSkinResourceManager()->LoadTextTableJson(table);
  LauncherWindowOptions options;
  options.backgroundServices = false;
  // No version check: it would fail without a server and wait on its error box.
  options.pipelineThreads = false;
  options.eventSink = [](const std::wstring&, const std::wstring&, const std::string&) {};

  std::vector<BannerInfo> banners;
  for (int i = 0; i < 5; ++i) {
    BannerInfo b;
    b.banner_id = "b" + std::to_string(i);
    b.href = "https://web.test/" + std::to_string(i);
    b.localPath = root + "/banner" + std::to_string(i) + ".png";
    publisher::DrawPicture(publisher::PictureKind::Banner, i, "Banner " + std::to_string(i + 1), b.localPath);
    banners.push_back(b);
  }
  CAnnInfoMgr::GetInstance()->SetBanners(banners);
  CAnnInfoMgr::GetInstance()->SetNews({{"News", "n", {{"1", "Patch notes", "https://web.test/n", "2024-01-01"}}}});

  {
    CGameLauncherWnd wnd(options);
    wnd.Create(nullptr, L"Sablethorn", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
    wnd.ShowWindow(true, true);
    PostMessage(wnd.GetHWND(), WM_ANN_DATA_READY, 0, 0);
    testhooks::PumpUntilIdle();
    testhooks::PumpUntil([] { return false; }, 300);
    auto* carousel = dynamic_cast<CBannerLayoutUI*>(wnd.GetPaintManager().FindControl(L"banner_switch"));
    if (carousel == nullptr || carousel->GetCount() != 5) {
      std::fprintf(stderr, "no carousel\n");
      return 1;
    }
    wnd.GetPaintManager().UpdateLayout();

    std::vector<double> slides;
    for (int i = 0; i < 50; ++i) {
      const int next = (carousel->GetCurSel() + 1) % carousel->GetCount();
      const auto start = Clock::now();
      carousel->SlideTo(next, false);
      Settle(carousel);
      slides.push_back(Ms(Clock::now() - start));
    }

    std::vector<double> drags;
    const RECT r = carousel->GetPos();
    const int y = (r.top + r.bottom) / 2, x0 = (r.left + r.right) / 2 + 100;
    for (int i = 0; i < 20; ++i) {
      testhooks::MouseDown(wnd.GetHWND(), x0, y);
      Clock::time_point start{};
      for (int x = x0 - 20; x >= x0 - 120; x -= 20) {
        if (x == x0 - 100) start = Clock::now();  // this move crosses 100 pixels
        testhooks::MouseMove(wnd.GetHWND(), x, y);
      }
      Settle(carousel);
      drags.push_back(Ms(Clock::now() - start));
      testhooks::MouseUp(wnd.GetHWND(), x0 - 120, y);
      testhooks::PumpUntilIdle();
    }

    // The window's paint as the loop does it: drawn and put on the X server.
    std::vector<double> presented;
    for (int i = 0; i < 30; ++i) {
      const auto start = Clock::now();
      InvalidateWindow(wnd.GetHWND());
      ProcessPendingMessages();
      presented.push_back(Ms(Clock::now() - start));
    }

    std::vector<double> paints;
    RECT window;
    GetWindowRect(wnd.GetHWND(), window);
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, window.right - window.left, window.bottom - window.top);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < 30; ++i) {
      const auto start = Clock::now();
      wnd.Paint(cr, window.right - window.left, window.bottom - window.top);
      cairo_surface_flush(surface);
      paints.push_back(Ms(Clock::now() - start));
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);

    const double slide = Median(slides), drag = Median(drags), paint = Median(paints);
    std::printf("slides: %zu, median %.2f ms (nominal 25 ms)\n", slides.size(), slide);
    std::printf("drag commits: %zu, median %.2f ms (nominal 100 ms), ratio %.2f\n", drags.size(), drag, drag / 100.0);
    std::printf("full-window paint: median %.2f ms (drawn and presented on X: %.2f ms)\n", paint, Median(presented));
    std::printf("banner slide time ours/nominal: %.2f\n", slide / 25.0);
    DestroyWindow(wnd.GetHWND());
    testhooks::PumpUntilIdle();
  }
  CPaintManagerUI::Term();
  std::filesystem::remove_all(root);
  return 0;
}
