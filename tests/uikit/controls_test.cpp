// Controls driven through the normal input path: buttons and their click,
// options and groups, progress, edit typing, tab pages, styles and fonts from
// the layout, picture attributes.
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <vector>

#include "platform/regtext.h"
#include "tests/support/temp_home.h"
#include "uikit/button.h"
#include "uikit/edit.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/progress.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/tablayout.h"
#include "uikit/testhooks.h"
#include "uikit/tooltip.h"
#include "uikit/windowimplbase.h"

using namespace DuiLib;

namespace {

class XmlWnd : public WindowImplBase {
 public:
  explicit XmlWnd(std::wstring xml) : m_xml(std::move(xml)) {
    AddNotifyHandler(L"selectchanged",
                     [this](TNotifyUI& msg) { events.push_back(L"select:" + msg.pSender->GetName()); });
    AddNotifyHandler(L"textchanged", [this](TNotifyUI& msg) { events.push_back(L"text:" + msg.pSender->GetName()); });
  }
  const wchar_t* GetWindowClassName() const override { return L"XmlWnd"; }
  std::wstring GetSkinFile() override { return m_xml; }
  void OnClick(TNotifyUI& msg) override { events.push_back(L"click:" + msg.pSender->GetName()); }
  template <typename T>
  T* Find(const wchar_t* name) {
    return static_cast<T*>(m_pm.FindControl(name));
  }
  std::vector<std::wstring> events;

 private:
  std::wstring m_xml;
};

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClaimUiThread();
    GetSkinResourceManager()->ResetMaps();
  }
  void TearDown() override {
    testhooks::ClearModalActions();
    CPaintManagerUI::Term();
  }
};

const wchar_t* const kButtons =
    LR"(<Window size="300,200"><VerticalLayout>)"
    LR"(<Button name="b" height="40" bkcolor="#FF202020" hotbkcolor="#FF404040"/>)"
    LR"(<HorizontalLayout height="40"><Option name="o1" group="g" selected="true"/><Option name="o2" group="g"/>)"
    LR"(<CheckBox name="c"/></HorizontalLayout>)"
    LR"(<Edit name="e" height="30"/><Edit name="ro" height="30" readonly="true" text="fixed"/>)"
    LR"(<Control/></VerticalLayout></Window>)";

}  // namespace

TEST_F(ControlsTest, ClickReachesOnClickOnlyForShownEnabledButtons) {
  XmlWnd wnd(kButtons);
  HWND hwnd = wnd.Create(nullptr, L"t", WS_VISIBLE, 0);
  ASSERT_NE(hwnd, nullptr);
  auto* button = wnd.Find<CButtonUI>(L"b");
  ASSERT_NE(button, nullptr);

  EXPECT_TRUE(testhooks::Click(hwnd, L"b"));
  EXPECT_EQ(wnd.events, std::vector<std::wstring>{L"click:b"});

  // Press inside, release outside: no click.
  wnd.events.clear();
  testhooks::MouseDown(hwnd, 150, 20);
  testhooks::MouseUp(hwnd, 150, 150);
  EXPECT_TRUE(wnd.events.empty());

  // Disabled or hidden: neither the mouse nor Activate presses it.
  button->SetEnabled(false);
  testhooks::Click(hwnd, L"b");
  EXPECT_FALSE(button->Activate());
  button->SetEnabled(true);
  button->SetVisible(false);
  EXPECT_FALSE(button->Activate());
  EXPECT_TRUE(wnd.events.empty());
  button->SetVisible(true);
  EXPECT_TRUE(button->Activate());
  EXPECT_EQ(wnd.events, std::vector<std::wstring>{L"click:b"});

  // A button inside a hidden layout is not shown either.
  auto* option = wnd.Find<COptionUI>(L"o2");
  option->GetParent()->SetVisible(false);
  EXPECT_FALSE(option->Activate());
}

TEST_F(ControlsTest, OptionsInAGroupSelectOneAndCheckBoxesToggle) {
  XmlWnd wnd(kButtons);
  HWND hwnd = wnd.Create(nullptr, L"t", WS_VISIBLE, 0);
  auto* o1 = wnd.Find<COptionUI>(L"o1");
  auto* o2 = wnd.Find<COptionUI>(L"o2");
  auto* check = wnd.Find<CCheckBoxUI>(L"c");
  ASSERT_TRUE(o1 && o2 && check);
  EXPECT_TRUE(o1->IsSelected());

  testhooks::Click(hwnd, L"o2");
  EXPECT_TRUE(o2->IsSelected());
  EXPECT_FALSE(o1->IsSelected());
  // A grouped option stays selected when clicked again.
  testhooks::Click(hwnd, L"o2");
  EXPECT_TRUE(o2->IsSelected());
  EXPECT_EQ(wnd.events, (std::vector<std::wstring>{L"click:o2", L"select:o1", L"select:o2", L"click:o2"}));

  testhooks::Click(hwnd, L"c");
  EXPECT_TRUE(check->GetCheck());
  testhooks::Click(hwnd, L"c");
  EXPECT_FALSE(check->GetCheck());
}

TEST_F(ControlsTest, EditTakesTypingOnlyWhenFocusedAndWritable) {
  XmlWnd wnd(kButtons);
  HWND hwnd = wnd.Create(nullptr, L"t", WS_VISIBLE, 0);
  auto* edit = wnd.Find<CEditUI>(L"e");
  auto* readOnly = wnd.Find<CEditUI>(L"ro");
  testhooks::TypeText(hwnd, L"lost");
  EXPECT_EQ(edit->GetText(), L"");

  testhooks::Click(hwnd, L"e");
  testhooks::TypeText(hwnd, L"D:游戏x");
  testhooks::KeyDown(hwnd, VK_BACK);
  EXPECT_EQ(edit->GetText(), L"D:游戏");
  EXPECT_EQ(edit->GetShownText(), L"D:游戏");

  testhooks::Click(hwnd, L"ro");
  testhooks::TypeText(hwnd, L"zz");
  EXPECT_EQ(readOnly->GetText(), L"fixed");
  EXPECT_EQ(edit->GetText(), L"D:游戏");
}

TEST_F(ControlsTest, ProgressClampsAndTabShowsOnePage) {
  XmlWnd wnd(
      LR"(<Window size="200,100"><TabLayout name="tab" selectedid="1">)"
      LR"(<Button name="p0"/><VerticalLayout><Progress name="bar" height="10" max="100"/><Button name="p1"/>)"
      LR"(</VerticalLayout></TabLayout></Window>)");
  HWND hwnd = wnd.Create(nullptr, L"t", WS_VISIBLE, 0);
  auto* bar = wnd.Find<CProgressUI>(L"bar");
  bar->SetValue(150);
  EXPECT_EQ(bar->GetValue(), 100);
  bar->SetValue(-5);
  EXPECT_EQ(bar->GetValue(), 0);

  auto* tab = wnd.Find<CTabLayoutUI>(L"tab");
  EXPECT_EQ(tab->GetCurSel(), 1);
  // Both pages cover the same area: the shown one takes the click.
  testhooks::Click(hwnd, L"p1");
  EXPECT_TRUE(tab->SelectItem(0));
  testhooks::Click(hwnd, L"p1");
  EXPECT_FALSE(tab->SelectItem(2));
  EXPECT_EQ(wnd.events, (std::vector<std::wstring>{L"click:p1", L"click:p0"}));
}

TEST_F(ControlsTest, StylesDefaultsFontsAndFloatsComeFromTheLayout) {
  const std::string folder = testsupport::MakeTempDir("skin") + "/";
  ASSERT_TRUE(testsupport::WriteFile(
      folder + "style.xml",
      R"(<Styles><Font id="3" size="16" bold="true"/>)"
      R"(<Style name="Big" value="textcolor=&quot;#FF112233&quot; tooltip=&quot;styled&quot; width=&quot;77&quot;"/>)"
      R"(<Default name="Button" value="userdata=&quot;from default&quot; tooltip=&quot;default&quot;"/></Styles>)"));
  CPaintManagerUI::SetResourcePath(platform::Utf8ToWide(folder));
  XmlWnd wnd(
      LR"(<Window size="400,100" caption="0,0,0,40" roundcorner="4,4"><Include source="style.xml"/>)"
      LR"(<HorizontalLayout><Button name="a" style="Big" font="3"/><Button name="b" tooltip="own"/>)"
      LR"(<Button name="f" float="true" pos="300,10,340,30"/></HorizontalLayout></Window>)");
  HWND hwnd = wnd.Create(nullptr, L"t", WS_VISIBLE, 0);
  ASSERT_NE(hwnd, nullptr);
  auto* a = wnd.Find<CButtonUI>(L"a");
  auto* b = wnd.Find<CButtonUI>(L"b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->GetToolTip(), L"styled");  // the style came after the default
  EXPECT_EQ(a->GetUserData(), L"from default");
  EXPECT_EQ(a->GetFixedWidth(), 77);
  EXPECT_EQ(b->GetToolTip(), L"own");
  EXPECT_EQ(wnd.GetPaintManager().GetWindowAttribute(L"roundcorner"), L"4,4");
  EXPECT_EQ(wnd.GetPaintManager().GetCaptionRect().bottom, 40);
  int size = 0;
  bool bold = false;
  wnd.GetPaintManager().ResolveFont(3, size, bold);
  EXPECT_EQ(size, 16);
  EXPECT_TRUE(bold);

  wnd.GetPaintManager().UpdateLayout();
  const RECT f = wnd.Find<CButtonUI>(L"f")->GetPos();
  EXPECT_EQ(f.left, 300);
  EXPECT_EQ(f.bottom, 30);
  // The float took no room from the flow: the two others share 400 - 77.
  EXPECT_EQ(b->GetPos().right - b->GetPos().left, 323);
}

TEST_F(ControlsTest, PictureAttributesParseQuotesAndDiskPicturesAreReadAgainWhenRewritten) {
  const ImageSpec spec = ParseImageSpec(L"file='a b.png' dest='1,2,3,4' source=\"0,0,8,8\"");
  EXPECT_EQ(spec.file, L"a b.png");
  EXPECT_TRUE(spec.hasDest && spec.hasSource);
  EXPECT_EQ(spec.dest.bottom, 4);
  // A path with quotes and a backslash survives the round trip.
  const std::wstring odd = L"/tmp/it's \"x\"\\y.png";
  EXPECT_EQ(ParseImageSpec(MakeImageAttribute(odd)).file, odd);
  EXPECT_EQ(ParseImageSpec(L"img/plain.png").file, L"img/plain.png");

  const std::string folder = testsupport::MakeTempDir("pic it's") + "/";
  const std::string path = folder + "bg.png";
  auto writePng = [&](uint32_t argb, int width) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, 4);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgba(cr, ((argb >> 16) & 255) / 255.0, ((argb >> 8) & 255) / 255.0, (argb & 255) / 255.0, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    const std::string tmp = path + ".tmp";
    cairo_surface_write_to_png(s, tmp.c_str());
    cairo_surface_destroy(s);
    ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
  };
  writePng(0xFF0000, 4);
  XmlWnd wnd(LR"(<Window size="40,40"><VerticalLayout name="root"/></Window>)");
  HWND hwnd = wnd.Create(nullptr, L"t", WS_VISIBLE, 0);
  wnd.GetPaintManager().FindControl(L"root")->SetBkImage(MakeImageAttribute(platform::Utf8ToWide(path)));
  auto pixel = [&] {
    const std::string png = testsupport::MakeTempDir() + "/s.png";
    EXPECT_TRUE(SnapshotPng(hwnd, png));
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    const uint32_t value =
        *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + 20 * cairo_image_surface_get_stride(s) + 80) &
        0xFFFFFF;
    cairo_surface_destroy(s);
    return value;
  };
  EXPECT_EQ(pixel(), 0xFF0000u);
  writePng(0x0000FF, 5);  // the same path, new content and size
  EXPECT_EQ(pixel(), 0x0000FFu);
  // A picture that fails is tried again once it exists.
  unlink(path.c_str());
  EXPECT_EQ(pixel(), 0xFFFFFFu);
  writePng(0x00FF00, 6);
  EXPECT_EQ(pixel(), 0x00FF00u);
}

TEST_F(ControlsTest, PictureCornersKeepTheirSizeWhileTheMiddleStretches) {
  // 12x12: a red frame 4 px wide around a blue middle.
  const std::string path = testsupport::MakeTempDir() + "/frame.png";
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 12, 12);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 4, 4, 4, 4);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);

  XmlWnd wnd(LR"(<Window size="100,40"><VerticalLayout name="root"/></Window>)");
  HWND hwnd = wnd.Create(nullptr, L"t", WS_VISIBLE, 0);
  const std::wstring file = MakeImageAttribute(platform::Utf8ToWide(path));
  auto pixel = [&](const std::wstring& attribute, int x, int y) {
    wnd.GetPaintManager().FindControl(L"root")->SetBkImage(attribute);
    const std::string png = testsupport::MakeTempDir() + "/s.png";
    EXPECT_TRUE(SnapshotPng(hwnd, png));
    cairo_surface_t* shot = cairo_image_surface_create_from_png(png.c_str());
    const uint32_t value = *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(shot) +
                                                        y * cairo_image_surface_get_stride(shot) + x * 4) &
                           0xFFFFFF;
    cairo_surface_destroy(shot);
    return value;
  };
  const struct {
    const wchar_t* extra;
    int x, y;
    uint32_t expected;
  } cases[] = {
      {L"", 90, 20, 0xFF0000},                       // plain stretch: the frame grows with it
      {L" corner='4,4,4,4'", 90, 20, 0x0000FF},      // the middle fills everything inside 4 px
      {L" corner='4,4,4,4'", 97, 20, 0xFF0000},      // the right edge stays 4 px
      {L" corner='4,4,4,4'", 50, 2, 0xFF0000},       // the top edge stays 4 px
      {L" corner='40,40,40,40'", 45, 20, 0x0000FF},  // edges wider than the picture share the target
      // Values reaching outside the picture are cut to it, never read past it.
      {L" source='-8,-8,8,8'", 90, 30, 0x0000FF},          // 0,0,8,8: the middle at the bottom right
      {L" source='4,4,100000,100000'", 20, 10, 0x0000FF},  // 4,4,12,12: the middle at the top left
      {L" source='4,4,100000,100000'", 90, 10, 0xFF0000},  // and the frame on the right
      {L" source='-2147483648,0,2147483647,12'", 90, 20, 0xFF0000},
      {L" source='20,20,40,40'", 50, 20, 0xFFFFFF},  // nothing of the picture left: not drawn
      {L" corner='-4,-4,-4,-4'", 90, 20, 0xFF0000},  // no corners: a plain stretch
      {L" corner='-100000,4,4,4'", 2, 20, 0xFF0000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pixel(file + c.extra, c.x, c.y), c.expected) << platform::WideToUtf8(c.extra) << " @" << c.x;
}

// A control's tooltip: shown (its text looked up) once the pointer has rested
// on the control for the hover delay, in a tool window below the cursor;
// gone when the pointer leaves the window or moves to a control without one,
// and after a click or a key, not again until the pointer comes back.
TEST_F(ControlsTest, TooltipShowsAfterTheHoverDelayAndGoesOnLeaveClickOrKey) {
  ASSERT_TRUE(GetSkinResourceManager()->LoadTextTableJson(R"({"TIP_A":"Choose a folder"})"));
  testhooks::FakeClock clock;
  XmlWnd wnd(
      LR"(<Window size="300,200"><VerticalLayout>)"
      LR"(<Button name="a" height="40" tooltip="TIP_A"/><Button name="b" height="40" tooltip="plain words"/>)"
      LR"(<Button name="none" height="40"/><Control/></VerticalLayout></Window>)");
  const HWND hwnd = wnd.Create(nullptr, L"tips", WS_VISIBLE, 0, 100, 50);
  testhooks::PumpUntilIdle();
  auto tip = [&]() -> CToolTipWnd* {
    const HWND shown = wnd.GetPaintManager().GetToolTipWindow();
    return shown ? dynamic_cast<CToolTipWnd*>(detail::WindowObject(shown)) : nullptr;
  };

  testhooks::MouseMove(hwnd, 20, 10);
  clock.Advance(kToolTipDelayMs - 50);
  EXPECT_EQ(tip(), nullptr);
  testhooks::MouseMove(hwnd, 22, 12);  // still moving: the delay starts again
  clock.Advance(kToolTipDelayMs - 50);
  EXPECT_EQ(tip(), nullptr);
  clock.Advance(100);
  ASSERT_NE(tip(), nullptr);
  EXPECT_EQ(tip()->GetText(), L"Choose a folder");
  EXPECT_EQ(GetWindowClass(tip()->GetHWND()), L"tooltips_class32");
  EXPECT_EQ(GetWindowOwner(tip()->GetHWND()), hwnd);
  EXPECT_TRUE(GetWindowExStyle(tip()->GetHWND()) & WS_EX_TOOLWINDOW);
  EXPECT_NE(GetForegroundWindow(), tip()->GetHWND());
  RECT rect;
  ASSERT_TRUE(GetWindowRect(tip()->GetHWND(), rect));
  EXPECT_EQ(rect.left, 122);  // the cursor's column, below it
  EXPECT_EQ(rect.top, 50 + 12 + 20);
  EXPECT_GT(rect.right - rect.left, 20);

  // To the next control: that one's text after its own delay; a text that is
  // no id shows as it stands.
  testhooks::MouseMove(hwnd, 20, 50);
  EXPECT_EQ(tip(), nullptr);
  clock.Advance(kToolTipDelayMs + 10);
  ASSERT_NE(tip(), nullptr);
  EXPECT_EQ(tip()->GetText(), L"plain words");
  // A control without a tooltip: none.
  testhooks::MouseMove(hwnd, 20, 90);
  clock.Advance(kToolTipDelayMs + 10);
  EXPECT_EQ(tip(), nullptr);

  // Leave, click and key each hide it; after a click or key the control stays quiet.
  for (const char* how : {"leave", "click", "key"}) {
    SCOPED_TRACE(how);
    testhooks::MouseMove(hwnd, 20, 10);
    clock.Advance(kToolTipDelayMs + 10);
    ASSERT_NE(tip(), nullptr);
    if (std::string(how) == "leave") {
      PostMessage(hwnd, WM_MOUSELEAVE, 0, 0);
    } else if (std::string(how) == "click") {
      testhooks::MouseDown(hwnd, 20, 10);
      testhooks::MouseUp(hwnd, 20, 10);
    } else {
      testhooks::KeyDown(hwnd, 'A');
    }
    testhooks::PumpUntilIdle();
    EXPECT_EQ(tip(), nullptr);
    testhooks::MouseMove(hwnd, 21, 11);
    clock.Advance(kToolTipDelayMs + 10);
    EXPECT_EQ(tip() != nullptr, std::string(how) == "leave");
    testhooks::MouseMove(hwnd, 20, 90);  // away, so the next round starts fresh
  }
  DestroyWindow(hwnd);
  EXPECT_TRUE(testhooks::WindowsOfClass(L"tooltips_class32").empty());
}
