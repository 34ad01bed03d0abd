// Layouts from the skin: size from <Window>, texts through the language table,
// the background picture, and a snapshot that shows both.
#include <gtest/gtest.h>

#include <cairo.h>

#include <climits>
#include <cstdint>

#include "tests/support/temp_home.h"
#include "uikit/dialogbuilder.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/windowimplbase.h"

using namespace DuiLib;

namespace {

// Window whose skin is chosen by the test. The string is either an id such as XML_LAUNCHER or the
// layout markup itself.
class SkinnedWnd : public WindowImplBase {
 public:
  explicit SkinnedWnd(std::wstring skin) : m_skin(std::move(skin)) {}
  const wchar_t* GetWindowClassName() const override { return L"SkinnedWnd"; }
  std::wstring GetSkinFile() override { return m_skin; }

 private:
  std::wstring m_skin;
};

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClaimUiThread();
    // The empty wide literal in front joins with the macro's string, making the whole path wide at
    // compile time.
    CPaintManagerUI::SetResourcePath(L"" VARNEL_SKIN_DIR "/");
    GetSkinResourceManager()->ResetMaps();
  }
  // The maps are reset here as well as in SetUp, so ids and texts loaded by one test cannot leak
  // into the next.
  void TearDown() override {
    CPaintManagerUI::Term();
    GetSkinResourceManager()->ResetMaps();
  }
};

// RGB pixels of a PNG file.
class Png {
 public:
  explicit Png(const std::string& path) : m_surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(m_surface); }
  // Rows are a stride apart, which may exceed width * 4, and a pixel takes 4 bytes. The mask drops
  // the top byte, so white compares as 0xFFFFFF. The caller must keep x and y inside the picture.
  uint32_t At(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(m_surface);
    return *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(m_surface) + x * 4) & 0xFFFFFF;
  }

 private:
  cairo_surface_t* m_surface;
};

}  // namespace

TEST_F(LayoutTest, LauncherLayoutTakesItsSizeAndShowsTableTextsOverThePicture) {
  CSkinResourceManager* resources = GetSkinResourceManager();
  // The index and the texts are loaded before the window is created, because the skin is named by
  // an id rather than given as markup.
  ASSERT_TRUE(resources->LoadResourceIndex(L"res.xml", nullptr));
  ASSERT_TRUE(resources->LoadTextTableJson(R"({"PLAY_NOW": "开始游戏", "CHECK_VERSION": "正在检查版本..."})"));
  SkinnedWnd wnd(L"XML_LAUNCHER");
  HWND hwnd = wnd.Create(nullptr, L"Sablethorn", WS_VISIBLE, 0);
  ASSERT_NE(hwnd, nullptr);
  RECT rect;
  ASSERT_TRUE(GetWindowRect(hwnd, rect));
  // Create gets no size, so these numbers can only come from the layout.
  EXPECT_EQ(rect.right - rect.left, 1280);
  EXPECT_EQ(rect.bottom - rect.top, 720);

  CControlUI* title = wnd.GetPaintManager().FindControl(L"btn_startgame");
  ASSERT_NE(title, nullptr);
  // GetText keeps the id as written in the layout; GetShownText gives its entry in the text table.
  EXPECT_EQ(title->GetText(), L"PLAY_NOW");
  EXPECT_EQ(title->GetShownText(), L"开始游戏");
  // The pixel search below needs the button drawn, so it is shown explicitly.
  title->SetVisible(true);

  const std::string png = testsupport::MakeTempDir() + "/launcher.png";
  ASSERT_TRUE(SnapshotPng(hwnd, png));
  // The count belongs to the latest painting, so it is read after the snapshot. Zero means the
  // Chinese text found its glyphs too.
  EXPECT_EQ(wnd.GetPaintManager().GetLastUnknownGlyphs(), 0);
  // The picture is drawn (not the white of an empty window) ...
  Png image(png);
  EXPECT_NE(image.At(10, 10), 0xFFFFFFu);
  // ... and the button's white text lies inside it.
  bool sawText = false;
  // Both loops also test sawText, so the search ends at the first pure white pixel.
  for (int x = 980; x < 1232 && !sawText; ++x) {
    for (int y = 622; y < 694 && !sawText; ++y) sawText = image.At(x, y) == 0xFFFFFFu;
  }
  EXPECT_TRUE(sawText);
}

// An id without a table entry is shown as it stands. The unknown element and the empty text sit
// beside the label to show that the rest of the layout is still built.
TEST_F(LayoutTest, MissingTextsShowTheirIdsAndAMissingLayoutLeavesAnEmptyWindow) {
  SkinnedWnd withLayout(
      LR"(<Window size="300,100"><HorizontalLayout><Label name="l" text="NO_SUCH_ID"/>)"
      LR"(<Unknown/><Text name="t" text=""/></HorizontalLayout></Window>)");
  HWND hwnd = withLayout.Create(nullptr, L"a", 0, 0);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(withLayout.GetPaintManager().FindControl(L"l")->GetShownText(), L"NO_SUCH_ID");
  RECT rect;
  GetWindowRect(hwnd, rect);
  EXPECT_EQ(rect.right, 300);

  SkinnedWnd missing(L"XML_NOT_THERE");
  HWND empty = missing.Create(nullptr, L"b", 0, 0);
  ASSERT_NE(empty, nullptr);
  // The window exists but has no control tree, and painting it must still work.
  EXPECT_EQ(missing.GetPaintManager().GetRoot(), nullptr);
  EXPECT_TRUE(SnapshotPng(empty, testsupport::MakeTempDir() + "/empty.png"));
}

TEST_F(LayoutTest, LayoutsSplitSpaceBetweenFixedAndFreeItems) {
  SkinnedWnd wnd(
      LR"(<Window size="400,200"><VerticalLayout inset="10,10,10,10">)"
      LR"(<Control name="a" height="50" padding="0,5,0,5"/><Control name="b"/><Control name="c"/>)"
      LR"(</VerticalLayout></Window>)");
  HWND hwnd = wnd.Create(nullptr, L"t", 0, 0);
  // The positions are read only after this, since the snapshot is what brings the layout up to
  // date.
  ASSERT_TRUE(SnapshotPng(hwnd, testsupport::MakeTempDir() + "/l.png"));  // lays out
  const RECT a = wnd.GetPaintManager().FindControl(L"a")->GetPos();
  const RECT b = wnd.GetPaintManager().FindControl(L"b")->GetPos();
  const RECT c = wnd.GetPaintManager().FindControl(L"c")->GetPos();
  // Inset 10 plus padding 5 puts the top at 15. Height 50 ends at 65, and the lower padding moves
  // the next item to 70.
  EXPECT_EQ(a.top, 15);
  EXPECT_EQ(a.bottom, 65);
  EXPECT_EQ(b.top, 70);
  // The insets leave 180 of 200. Taking off the fixed 50 and its padding of 10 leaves 120 for two
  // free items.
  EXPECT_EQ(b.bottom - b.top, 60);  // (180 - 50 - 10) / 2
  EXPECT_EQ(c.top, 130);
  EXPECT_EQ(c.right, 390);
}

TEST_F(LayoutTest, ExtremeSizesLayOutWithoutWrappingAround) {
  // Wrapped int arithmetic shows as items out of order, turned inside out or
  // moved the wrong way.
  struct Case {
    const char* name;
    const wchar_t* layout;
    // A plain function pointer, so the checks cannot capture anything and see only the three
    // rectangles.
    void (*check)(const RECT& a, const RECT& b, const RECT& c);
  };
  const Case cases[] = {
      {"huge top inset and padding",
       LR"(<VerticalLayout inset=",2147483640"><Control name="a" padding="0,10,0,10"/>)"
       LR"(<Control name="b" height="2147483647"/><Label name="c"/></VerticalLayout>)",
       [](const RECT& a, const RECT& b, const RECT&) {
         // The inset alone nearly reaches the int limit, and the padding and b's height go past
         // it. A wrapped sum would turn negative or put b above a.
         EXPECT_GE(a.top, 0);
         EXPECT_GE(b.top, a.bottom);
         EXPECT_GE(b.bottom, b.top);
       }},
      {"fixed widths adding past int",
       LR"(<HorizontalLayout><Control name="a" width="2147483647"/><Control name="b" width="2147483647"/>)"
       LR"(<Label name="c" padding="99999999999,0,99999999999"/></HorizontalLayout>)",
       [](const RECT& a, const RECT& b, const RECT& c) {
         // Two widths of 2147483647 add up to 4294967294, which wraps to -2 in 32 bits. Each item
         // must still start no earlier than the previous one ends.
         EXPECT_GE(b.left, a.right);
         EXPECT_GE(b.right, b.left);
         EXPECT_GE(c.left, b.right);
         EXPECT_GE(c.right, c.left);
       }},
      {"negative extremes",
       LR"(<VerticalLayout inset="-2147483648,-2147483648,-2147483648,-2147483648">)"
       LR"(<Control name="a" padding="-2147483648,-2147483648,-2147483648,-2147483648"/>)"
       LR"(<Control name="b" height="-99999999999999999999" width="-1"/><Label name="c"/></VerticalLayout>)",
       [](const RECT& a, const RECT&, const RECT&) {
         // Negative inset and padding move the item up and left, never down.
         EXPECT_LT(a.left, 0);
         // Inset and padding add up to -4294967296, which would wrap to exactly 0, so the
         // comparison has to be strict.
         EXPECT_LT(a.top, 0);
       }},
      {"tab pages with negative extremes; text padding past the pango range",
       LR"(<TabLayout inset="-2147483648,-2147483648,-2147483648,-2147483648">)"
       LR"(<Control name="a" padding="-2147483648,-2147483648,-2147483648,-2147483648"/><Control name="b"/>)"
       LR"(<Label name="c" textpadding="-2147483648,0,-2147483648,0"/></TabLayout>)",
       [](const RECT& a, const RECT& b, const RECT&) {
         EXPECT_LT(a.left, 0);
         // The right edge moves out by twice 2147483648, which would wrap back to 400. Only a
         // value above 400 shows that it did not.
         EXPECT_GT(a.right, 400);  // pages grow outwards, not inside out
         EXPECT_GT(b.bottom, 200);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CControlUI> root = CDialogBuilder().Create(c.layout);
    ASSERT_TRUE(root);
    // No window is involved: the tree is built alone, and SetPos on the root lays out its
    // children.
    root->SetPos({0, 0, 400, 200});
    c.check(root->FindControl(L"a")->GetPos(), root->FindControl(L"b")->GetPos(), root->FindControl(L"c")->GetPos());
    // Painting the laid-out tree (sizes in pango units included) must not overflow either.
    ASSERT_TRUE(root->FindControl(L"c"));
    // The label gets its text only now, so that the painting below has text to measure and draw
    // with the extreme padding.
    root->FindControl(L"c")->SetText(L"text");
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 20);
    cairo_t* cr = cairo_create(surface);
    PaintStats stats;
    root->DoPaint(cr, stats);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
}

// From the lowest to the highest int the range is 4294967295 wide, too wide for an int. The max
// given is cut to what an int holds; taken as written, the value would fill only about 4 percent
// of the bar.
TEST_F(LayoutTest, ProgressRangeWiderThanAnIntStillFills) {
  std::unique_ptr<CControlUI> root = CDialogBuilder().Create(
      LR"(<HorizontalLayout><Progress name="p" min="-2147483648" max="99999999999" value="2147483647")"
      LR"( forecolor="#FFFF0000"/></HorizontalLayout>)");
  ASSERT_TRUE(root);
  root->SetPos({0, 0, 40, 20});
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 20);
  cairo_t* cr = cairo_create(surface);
  PaintStats stats;
  root->DoPaint(cr, stats);
  cairo_destroy(cr);
  // Cairo wants a flush before its pixels are read directly.
  cairo_surface_flush(surface);
  // At its maximum the bar is filled to the end.
  const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface) +
                                                      10 * cairo_image_surface_get_stride(surface));
  // Column 38 of 40 is close to the right end. The full four bytes are compared here, as the bar's
  // colour is opaque.
  EXPECT_EQ(row[38], 0xFFFF0000u);
  cairo_surface_destroy(surface);
}

TEST_F(LayoutTest, LayoutsNestedTooDeepAreRefused) {
  // Wraps a single leaf in the given number of layouts.
  auto nested = [](int depth) {
    std::wstring text;
    for (int i = 0; i < depth; ++i) text += L"<VerticalLayout>";
    text += L"<Control name=\"leaf\"/>";
    for (int i = 0; i < depth; ++i) text += L"</VerticalLayout>";
    return text;
  };
  // 100 levels are accepted and 300 refused, so the limit lies in between. Refusal is a null
  // result.
  std::unique_ptr<CControlUI> fine = CDialogBuilder().Create(nested(100));
  ASSERT_TRUE(fine);
  EXPECT_NE(fine->FindControl(L"leaf"), nullptr);
  EXPECT_FALSE(CDialogBuilder().Create(nested(300)));
  // At this depth a walk recursing through every level could exhaust the stack, so the refusal has
  // to come early, also beneath a Window element.
  EXPECT_FALSE(CDialogBuilder().Create(L"<Window size=\"10,10\">" + nested(100000) + L"</Window>"));
}
