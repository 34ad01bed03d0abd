// The home page fed one answer of 31 pictures (5 banners, 8 toolbar items with
// icon, hover and menu picture, the background, the pay picture) from the
// stand-in publisher over HTTPS. PICTURES_BENCH_DIR holds the pictures the
// Generate case draws: at the decoder's caps (8192 x 4096, PNG and JPEG) and
// at the size each is drawn at. The Home case (PICTURES_BENCH_SET = caps or
// drawn) feeds the answer of that set to a window; the Creation case times
// the window's creation with a recorded background of each set. Both print
// their figures as "figure NAME VALUE" lines.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "gamelauncher/toolbarwnd.h"
#include "tests/homepage/home_fixture.h"

using namespace DuiLib;
using Clock = std::chrono::steady_clock;

namespace {

struct Role {
  const char* name;
  publisher::PictureKind kind;
  int count, width, height;  // drawn size
};
const Role kRoles[] = {
    {"banner", publisher::PictureKind::Banner, 5, 336, 189},          {"icon", publisher::PictureKind::Icon, 8, 42, 42},
    {"hover", publisher::PictureKind::IconHover, 8, 42, 42},          {"menu", publisher::PictureKind::Qr, 8, 108, 108},
    {"background", publisher::PictureKind::Background, 1, 1280, 720}, {"pay", publisher::PictureKind::Pay, 1, 120, 40},
};
constexpr int kCapWidth = 8192, kCapHeight = 4096;

std::string Dir() {
  const char* dir = getenv("PICTURES_BENCH_DIR");
  return dir != nullptr ? dir : "";
}

// The name of picture i of a role in a set; JPEG for every other picture.
std::string Name(const std::string& set, const Role& role, int i) {
  return set + "-" + role.name + std::to_string(i) + ((i % 2) != 0 ? ".jpg" : ".png");
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

class PicturesBench : public HomeTest {};

TEST_F(PicturesBench, Generate) {
  ASSERT_FALSE(Dir().empty());
  std::filesystem::create_directories(Dir());
  // One cap-size picture per role and type, linked under each name.
  for (const Role& role : kRoles) {
    for (int jpeg = 0; jpeg < 2; ++jpeg) {
      const std::string first = Dir() + "/" + Name("caps", role, jpeg);
      ASSERT_TRUE(publisher::DrawPictureAt(role.kind, 0, "caps", first, kCapWidth, kCapHeight, jpeg != 0));
      for (int i = jpeg + 2; i < role.count; i += 2) {
        std::filesystem::copy_file(first, Dir() + "/" + Name("caps", role, i),
                                   std::filesystem::copy_options::overwrite_existing);
      }
    }
    for (int i = 0; i < role.count; ++i) {
      ASSERT_TRUE(publisher::DrawPictureAt(role.kind, i, "drawn", Dir() + "/" + Name("drawn", role, i), role.width,
                                           role.height, (i % 2) != 0));
    }
  }
  // The recorded backgrounds for the window's creation.
  ASSERT_TRUE(publisher::DrawPictureAt(publisher::PictureKind::Background, 3, "recorded", Dir() + "/recorded-caps.png",
                                       kCapWidth, kCapHeight));
  ASSERT_TRUE(publisher::DrawPictureAt(publisher::PictureKind::Background, 3, "recorded", Dir() + "/recorded-drawn.png",
                                       1280, 720));
}

// The window's creation with a recorded background at the caps and at the
// drawn size, in turns in one process (the machine's load then weighs on
// both alike): the median of seven of each, each waiting for the
// background's decode to end before the next window.
TEST_F(PicturesBench, Creation) {
  ASSERT_FALSE(Dir().empty());
  const std::string recorded = UnicodeToUtf8(GetDocumentsSubFolder(L"/varnelmtolvane/")) + "recorded.png";
  std::map<std::string, std::vector<double>> creations;
  for (int round = 0; round < 14; ++round) {
    const std::string set = round % 2 == 0 ? "caps" : "drawn";
    std::filesystem::copy_file(Dir() + "/recorded-" + set + ".png", recorded,
                               std::filesystem::copy_options::overwrite_existing);
    CGameCilentRuntime::GetInstance()->SetBgImagePath(Utf8ToUnicode(recorded));
    wnd = std::make_unique<CGameLauncherWnd>(windowOptions);
    View(wnd).SetStartMs(1);
    const auto createStart = Clock::now();
    wnd->Create(nullptr, L"Sablethorn", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
    wnd->ShowWindow(true, true);
    creations[set].push_back(Ms(Clock::now() - createStart));
    testhooks::PumpUntil(
        [&] {
          return CGameCilentRuntime::GetInstance()->BgImagePath().empty() ||
                 View(wnd).Controls().root->GetBkImage().find(L"recorded.png") != std::wstring::npos;
        },
        10000);
    DestroyWindow(wnd->GetHWND());
    testhooks::PumpUntilIdle();
    wnd.reset();
  }
  for (auto& [set, times] : creations) {
    std::sort(times.begin(), times.end());
    std::printf("figure creation_%s_ms %.3f\n", set.c_str(), times[times.size() / 2]);
  }
}

TEST_F(PicturesBench, Home) {
  const char* chosen = getenv("PICTURES_BENCH_SET");
  ASSERT_TRUE(chosen != nullptr && !Dir().empty());
  const std::string set = chosen;
  std::filesystem::create_directories(m_pictures + "/bench");
  for (const Role& role : kRoles) {
    for (int i = 0; i < role.count; ++i) {
      const std::string name = Name(set, role, i);
      std::filesystem::create_symlink(Dir() + "/" + name, m_pictures + "/bench/" + name);
    }
  }
  StartHosts(1);
  const std::string base = ImageBase() + "/bench/";
  auto url = [&](const char* role, int i) {
    for (const Role& r : kRoles) {
      if (std::string(r.name) == role) return base + Name(set, r, i);
    }
    return std::string();
  };
  std::string answer = R"({"code":0,"data":{"banners":[)";
  for (int i = 0; i < 5; ++i) {
    answer += std::string(i ? "," : "") + R"({"banner_id":"b)" + std::to_string(i) + R"(","img_url":")" +
              url("banner", i) + R"("})";
  }
  answer +=
      R"(],"news":[{"title":"News","title_id":"n","details":[{"new_id":"1","text":"Notes","href":"https://web.test/n"}]}],"tool_bars":[)";
  for (int i = 0; i < 8; ++i) {
    answer += std::string(i ? "," : "") + R"({"toolbar_id":"t)" + std::to_string(i) + R"(","icon":")" + url("icon", i) +
              R"(","icon_hover":")" + url("hover", i) + R"(","href":"https://web.test/t",)" +
              R"("menus":[{"type":"MENU_IMG","text":"QR","url":")" + url("menu", i) + R"("}]})";
  }
  answer += R"(],"webPay":{"href":"https://web.test/pay","imgUrl":")" + url("pay", 0) +
            R"("},"launcher_background":{"url":")" + url("background", 0) + R"("}}})";
  m_hosts[0]->SetAnswer(200, answer);

  wnd = std::make_unique<CGameLauncherWnd>(windowOptions);
  View(wnd).SetStartMs(1);
  wnd->Create(nullptr, L"Sablethorn", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
  wnd->ShowWindow(true, true);
  testhooks::PumpUntilIdle();
  View(wnd).SetDownloaderKey(L"K1");
  View(wnd).SetApiHosts({Host(0)});
  testhooks::PumpUntil([] { return false; }, 500);

  // From the answer to the toolbar built from it.
  const auto answerStart = Clock::now();
  wnd->GetNewsConfig();
  testhooks::PumpUntilIdle();
  const double toolbar = Ms(Clock::now() - answerStart);
  const launcherwnd::Controls& controls = View(wnd).Controls();
  const bool toolbarShown = controls.m_toolbarWnd->IsVisible();
  // The pay picture and the background come from their own threads.
  testhooks::PumpUntil(
      [&] {
        return controls.webPayBtn->IsVisible() &&
               controls.root->GetBkImage().find(Utf8ToUnicode(url("background", 0).substr(base.size()))) !=
                   std::wstring::npos;
      },
      set == "drawn" ? 30000 : 3000);

  RECT window;
  GetWindowRect(wnd->GetHWND(), window);
  const int w = window.right - window.left, h = window.bottom - window.top;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  std::vector<double> paints;
  for (int i = 0; i < 15; ++i) {
    const auto start = Clock::now();
    wnd->Paint(cr, w, h);
    cairo_surface_flush(surface);
    paints.push_back(Ms(Clock::now() - start));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  std::sort(paints.begin(), paints.end());
  auto* banners = wnd->GetPaintManager().FindControl(L"banner_switch");
  std::printf("shown: toolbar %s, banners %d, pay picture %s, background %s\n", toolbarShown ? "yes" : "no",
              banners != nullptr ? dynamic_cast<CContainerUI*>(banners)->GetCount() : 0,
              controls.webPayBtn->IsVisible() ? "yes" : "no",
              controls.root->GetBkImage().find(L"background") != std::wstring::npos ? "downloaded" : "other");
  std::printf("figure toolbar_ms %.3f\n", toolbar);
  std::printf("figure paint_ms %.3f\n", paints[paints.size() / 2]);
  std::printf("figure peak_rss_kb %ld\n", PeakRssKb());
}
