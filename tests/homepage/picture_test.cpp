// Pictures from the server that must not be decoded: each is skipped, its
// cached file removed, and the window goes on running and painting. The bad
// files are the downloaded-picture fuzz target's kept inputs.
#include "gamelauncher/bannerlayout.h"
#include "gamelauncher/homepictures.h"
#include "tests/homepage/home_fixture.h"
#include "uikit/button.h"

using namespace DuiLib;

namespace {

struct BadPicture {
  const char* name;
  const char* input;  // file under the fuzz target's inputs
  const char* extension;
};
const BadPicture kBadPictures[] = {
    // 40000 x 1 pixels: cairo makes no surface wider than 32767.
    {"wider than a surface", "crash-wide-png", ".png"},
    // Huffman counts of 765 codes for a table of 256.
    {"Huffman counts past the table", "crash-huffman-counts", ".jpg"},
    // A progressive frame of 16969 x 17255 pixels and no data.
    {"huge frame", "crash-huge-frame", ".jpg"},
    // 41 bytes: a text chunk declaring 2^31 - 1 bytes.
    {"chunk past the file", "crash-huge-text-chunk-png", ".png"},
    // 8192 x 4096 pixels declared, the data missing.
    {"no scan data", "crash-no-scan-data-jpg", ".jpg"},
    // A progressive frame at the caps, past the decode budget.
    {"progressive at the caps", "crash-progressive-at-caps-jpg", ".jpg"},
};

std::string ReadInput(const char* name) { return testsupport::ReadFile(std::string(VARNEL_PICTURE_INPUTS "/") + name); }

// The size of the surface the kit holds for a control's picture attribute
// ("none" when it holds none).
std::string HeldSize(const std::wstring& attribute) {
  const ImageSpec spec = ParseImageSpec(attribute);
  cairo_surface_t* held = CPaintManagerUI::GetImage(spec.file, spec.fit);
  if (held == nullptr) return "none";
  const std::string size =
      std::to_string(cairo_image_surface_get_width(held)) + "x" + std::to_string(cairo_image_surface_get_height(held));
  cairo_surface_destroy(held);
  return size;
}

}  // namespace

class PictureTest : public HomeTest {
 protected:
  std::string Folder() const { return UnicodeToUtf8(GetDocumentsSubFolder(L"/varnelmtolvane/")); }
  // Every paint of the window, as the loop would do it.
  void Paint() {
    InvalidateWindow(wnd->GetHWND());
    testhooks::PumpUntilIdle();
  }
  // Opens the window, fetches the home page and paints it; the banner list,
  // or null when the window did not live through it.
  CBannerLayoutUI* OpenAndPaintHome() {
    const HWND hwnd = Open();
    wnd->GetNewsConfig();
    Paint();
    EXPECT_TRUE(IsWindow(hwnd));
    return IsWindow(hwnd) ? Banners() : nullptr;
  }
};

TEST_F(PictureTest, PicturesThatMustNotBeDecodedAreSkippedAndTheWindowRuns) {
  for (const BadPicture& bad : kBadPictures) {
    SCOPED_TRACE(bad.name);
    const std::string name = std::string("bad") + bad.extension;
    ASSERT_TRUE(testsupport::WriteFile(m_pictures + "/home/" + name, ReadInput(bad.input)));
    DrawServed("home/good.png");
    DrawServed("home/icon.png", publisher::PictureKind::Icon);
    StartHosts(1);
    const std::string url = ImageBase() + "/home/" + name;
    // Two banners (the good one first), a toolbar item with a good and one
    // with the bad icon.
    const std::string good = ImageBase() + "/home/good.png", icon = ImageBase() + "/home/icon.png";
    m_hosts[0]->SetAnswer(200, R"({"code":0,"data":{"banners":[{"banner_id":"g","img_url":")" + good +
                                   R"("},{"banner_id":"b","img_url":")" + url + R"("}],"tool_bars":[)" +
                                   R"({"toolbar_id":"g","icon":")" + icon + R"("},)" + R"({"toolbar_id":"b","icon":")" +
                                   url + R"(","icon_hover":")" + url + R"("}]}})");
    CBannerLayoutUI* banners = OpenAndPaintHome();
    ASSERT_NE(banners, nullptr);
    const HWND hwnd = wnd->GetHWND();
    EXPECT_EQ(banners->GetCount(), 1);
    EXPECT_FALSE(std::filesystem::exists(Cache("banner", name)));
    EXPECT_NE(wnd->GetPaintManager().FindControl(L"toolbarbtn_0"), nullptr);
    EXPECT_EQ(wnd->GetPaintManager().FindControl(L"toolbarbtn_1"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(Cache("toolbars", name)));

    // The background: not recorded, not applied, its file gone.
    View(wnd).SetBackgroundUrl(url);
    wnd->GeBgImage();
    EXPECT_FALSE(HasTimer(hwnd, 22));
    EXPECT_EQ(CGameCilentRuntime::GetInstance()->BgImagePath(), L"");
    EXPECT_FALSE(std::filesystem::exists(Folder() + name));
    Paint();

    // The pay-centre button stays hidden.
    WebPayInfo pay = wnd->GetWebPay();
    pay.href = "https://web.test/pay";
    pay.imgUrl = url;
    View(wnd).SetWebPay(pay);
    CGameLauncherWnd::InitGetPayImgThread(wnd.get());
    Paint();
    EXPECT_FALSE(View(wnd).Controls().webPayBtn->IsVisible());
    EXPECT_FALSE(std::filesystem::exists(Cache("pay", name)));
    ASSERT_TRUE(IsWindow(hwnd));

    wnd.reset();
    m_servers.clear();
    m_hosts.clear();
    CGameCilentRuntime::GetInstance()->SetBgImagePath(L"");
    for (const char* folder : {"img/banner", "img/toolbars", "img/pay"}) std::filesystem::remove_all(m_exeDir + folder);
  }
}

// Large pictures from the server, each within its place's bound: each is held
// at the size its place draws it; a banner far larger is refused and removed
// as one that does not decode.
TEST_F(PictureTest, LargePicturesAreHeldAtTheSizeTheirPlaceDrawsThem) {
  using publisher::PictureKind;
  struct Served {
    const char* name;
    PictureKind kind;
    int width, height;
    bool jpeg;
  };
  const Served served[] = {
      {"banner.png", PictureKind::Banner, 1600, 900, false},
      {"over.png", PictureKind::Banner, 2200, 1238, false},
      {"icon.jpg", PictureKind::Icon, 512, 512, true},
      {"hover.png", PictureKind::IconHover, 600, 600, false},
      {"qr.png", PictureKind::Qr, 800, 800, false},
      {"pay.jpg", PictureKind::Pay, 900, 300, true},
      {"background.jpg", PictureKind::Background, 2560, 1440, true},
  };
  std::filesystem::create_directories(m_pictures + "/large");
  for (const Served& picture : served) {
    ASSERT_TRUE(publisher::DrawPictureAt(picture.kind, 0, "large", m_pictures + "/large/" + picture.name, picture.width,
                                         picture.height, picture.jpeg));
  }
  StartHosts(1);
  const std::string base = ImageBase() + "/large/";
  m_hosts[0]->SetAnswer(200, R"({"code":0,"data":{"banners":[{"banner_id":"b","img_url":")" + base +
                                 R"(banner.png"},)" + R"({"banner_id":"o","img_url":")" + base + R"(over.png"}],)" +
                                 R"("tool_bars":[{"toolbar_id":"t","icon":")" + base + R"(icon.jpg","icon_hover":")" +
                                 base + R"(hover.png","menus":[{"type":"MENU_IMG","url":")" + base + R"(qr.png"}]}],)" +
                                 R"("webPay":{"href":"https://web.test/pay","imgUrl":")" + base +
                                 R"(pay.jpg"},"launcher_background":{"url":")" + base + R"(background.jpg"}}})");
  ASSERT_TRUE(OpenHomeUntilShown(L"background.jpg", 20000));
  const launcherwnd::Controls& controls = View(wnd).Controls();
  CBannerLayoutUI* banners = Banners();
  ASSERT_NE(banners, nullptr);
  ASSERT_EQ(banners->GetCount(), 1);
  EXPECT_EQ(HeldSize(banners->GetItemAt(0)->GetBkImage()), "336x189");
  EXPECT_FALSE(std::filesystem::exists(Cache("banner", "over.png")));
  auto* button = dynamic_cast<CButtonUI*>(wnd->GetPaintManager().FindControl(L"toolbarbtn_0"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(HeldSize(button->GetNormalImage()), "42x42");
  EXPECT_EQ(HeldSize(MakeImageAttribute(Utf8ToUnicode(Cache("toolbars", "hover.png")), kToolbarIconFit)), "42x42");
  EXPECT_EQ(HeldSize(MakeImageAttribute(Utf8ToUnicode(Cache("toolbars", "qr.png")), kMenuPictureFit)), "108x108");
  EXPECT_EQ(HeldSize(controls.webPayBtn->GetNormalImage()), "120x40");
  EXPECT_EQ(HeldSize(controls.root->GetBkImage()), "1280x720");
  Paint();
}

// A background recorded by an earlier run that does not decode: the next
// start removes it, forgets it in the saved settings and shows the default.
TEST_F(PictureTest, RecordedBackgroundThatMustNotBeDecodedIsForgottenAtTheNextStart) {
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  for (const BadPicture& bad : kBadPictures) {
    SCOPED_TRACE(bad.name);
    const std::string path = Folder() + "background" + bad.extension;
    ASSERT_TRUE(testsupport::WriteFile(path, ReadInput(bad.input)));
    runtime->SetBgImagePath(Utf8ToUnicode(path));
    runtime->SaveConfig();
    const HWND hwnd = Open();
    // Decoded off the UI thread: the window goes on meanwhile.
    EXPECT_TRUE(testhooks::PumpUntil([&] { return runtime->BgImagePath().empty(); }, 10000));
    Paint();
    ASSERT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(runtime->BgImagePath(), L"");
    EXPECT_EQ(testsupport::ReadFile(Folder() + "default.conf").find(path), std::string::npos);
    EXPECT_EQ(View(wnd).Controls().root->GetBkImage().find(Utf8ToUnicode(path)), std::wstring::npos);
    wnd.reset();
  }
  // A good recorded background is still shown.
  const std::string good = Folder() + "good.png";
  ASSERT_TRUE(publisher::DrawPicture(publisher::PictureKind::Background, 0, "bg", good));
  runtime->SetBgImagePath(Utf8ToUnicode(good));
  Open();
  EXPECT_TRUE(testhooks::PumpUntil(
      [&] { return View(wnd).Controls().root->GetBkImage().find(Utf8ToUnicode(good)) != std::wstring::npos; }, 10000));
  EXPECT_EQ(runtime->BgImagePath(), Utf8ToUnicode(good));
}

// Print pictures (CMYK, and YCCK as Adobe writes it) are shown and kept, not
// deleted and fetched again at every start.
TEST_F(PictureTest, CmykAndYcckBannersAreShownAndKept) {
  ASSERT_TRUE(testsupport::WriteFile(m_pictures + "/home/cmyk.jpg", ReadInput("seed-cmyk-jpg")));
  ASSERT_TRUE(testsupport::WriteFile(m_pictures + "/home/ycck.jpg", ReadInput("seed-ycck-jpg")));
  StartHosts(1);
  m_hosts[0]->SetAnswer(200, R"({"code":0,"data":{"banners":[{"banner_id":"c","img_url":")" + ImageBase() +
                                 R"(/home/cmyk.jpg"},{"banner_id":"y","img_url":")" + ImageBase() +
                                 R"(/home/ycck.jpg"}]}})");
  CBannerLayoutUI* banners = OpenAndPaintHome();
  ASSERT_NE(banners, nullptr);
  EXPECT_EQ(banners->GetCount(), 2);
  EXPECT_TRUE(std::filesystem::exists(Cache("banner", "cmyk.jpg")));
  EXPECT_TRUE(std::filesystem::exists(Cache("banner", "ycck.jpg")));
}

// The window is created, and paints the default background, before the
// recorded background is decoded: here the kit lock is held while the window
// is created, so a decode off the UI thread cannot finish until it is let go.
TEST_F(PictureTest, WindowIsCreatedBeforeTheRecordedBackgroundIsDecoded) {
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  const std::string recorded = Folder() + "recorded.png";
  ASSERT_TRUE(publisher::DrawPictureAt(publisher::PictureKind::Background, 1, "recorded", recorded, 2560, 1440));
  runtime->SetBgImagePath(Utf8ToUnicode(recorded));
  const std::wstring wide = Utf8ToUnicode(recorded);
  {
    std::lock_guard<std::recursive_mutex> lock(KitLock());
    wnd = std::make_unique<CGameLauncherWnd>(windowOptions);
    ASSERT_NE(wnd->Create(nullptr, L"Sablethorn", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE), nullptr);
    EXPECT_EQ(View(wnd).Controls().root->GetBkImage().find(wide), std::wstring::npos) << "not yet decoded";
    EXPECT_FALSE(CPaintManagerUI::IsImageCached(wide, kBackgroundFit));
  }
  EXPECT_TRUE(testhooks::PumpUntil(
      [&] { return View(wnd).Controls().root->GetBkImage().find(wide) != std::wstring::npos; }, 10000));
  EXPECT_EQ(HeldSize(View(wnd).Controls().root->GetBkImage()), "1280x720");
}
