// Pictures from the server that must not be decoded: each is skipped, its
// cached file removed, and the window goes on running and painting. The bad
// files are the downloaded-picture fuzz target's kept inputs.
#include "gamelauncher/bannerlayout.h"
#include "tests/homepage/home_fixture.h"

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

}  // namespace

class PictureTest : public HomeTest {
 protected:
  std::string Folder() const { return UnicodeToUtf8(GetDocumentsSubFolder(L"/varnelmtolvane/")); }
  // Every paint of the window, as the loop would do it.
  void Paint() {
    InvalidateWindow(wnd->GetHWND());
    testhooks::PumpUntilIdle();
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
    const HWND hwnd = Open();
    wnd->GetNewsConfig();
    Paint();
    ASSERT_TRUE(IsWindow(hwnd));
    auto* banners = dynamic_cast<CBannerLayoutUI*>(wnd->GetPaintManager().FindControl(L"banner_switch"));
    ASSERT_NE(banners, nullptr);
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
  Paint();
  EXPECT_NE(View(wnd).Controls().root->GetBkImage().find(Utf8ToUnicode(good)), std::wstring::npos);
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
  const HWND hwnd = Open();
  wnd->GetNewsConfig();
  Paint();
  ASSERT_TRUE(IsWindow(hwnd));
  auto* banners = dynamic_cast<CBannerLayoutUI*>(wnd->GetPaintManager().FindControl(L"banner_switch"));
  ASSERT_NE(banners, nullptr);
  EXPECT_EQ(banners->GetCount(), 2);
  EXPECT_TRUE(std::filesystem::exists(Cache("banner", "cmyk.jpg")));
  EXPECT_TRUE(std::filesystem::exists(Cache("banner", "ycck.jpg")));
}
