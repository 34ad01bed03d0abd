// Scrolling containers: range from the layout, clamped positions, "scroll"
// notifications, the wheel (vertical and sideways), the bar's room, dragging
// its thumb and paging on its track (the report's rich edit too); and the
// edit's "killfocus" that a scroll or a click elsewhere causes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"
#include "uikit/edit.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/testhooks.h"
#include "uikit/window.h"
#include "uikit/windowimplbase.h"

using namespace DuiLib;

namespace {

class ScrollWnd : public WindowImplBase {
 public:
  const wchar_t* GetWindowClassName() const override { return L"ScrollWnd"; }
  std::wstring GetSkinFile() override {
    // A 300-high list of 100 + 250 + 200 (+ 10 padding) and a 200-wide strip of five 120-wide cells.
    return LR"(<Window size="400,400">
      <VerticalLayout>
        <VerticalLayout name="list" height="300" vscrollbar="true" scrollstepsize="30"
                        vscrollbarstyle="width=&quot;10&quot; thumbcolor=&quot;#FF808080&quot;">
          <Control name="a" height="100"/>
          <Edit name="ed" height="250" padding="0,10,0,0"/>
          <Control name="c" height="200"/>
        </VerticalLayout>
        <HorizontalLayout name="strip" width="200" height="60" hscrollbar="true" scrollstepsize="50">
          <Button name="b0" width="120"/><Button name="b1" width="120"/><Button name="b2" width="120"/>
          <Button name="b3" width="120"/><Button name="b4" width="120"/>
        </HorizontalLayout>
      </VerticalLayout></Window>)";
  }
  void Notify(TNotifyUI& msg) override {
    notes.push_back(msg.sType + L":" + msg.pSender->GetName());
    if (msg.sType == L"killfocus") focusAtKill = m_pm.GetFocus();
  }
  int Count(const std::wstring& note) const {
    int n = 0;
    for (const auto& s : notes) n += s == note ? 1 : 0;
    return n;
  }
  std::vector<std::wstring> notes;
  CControlUI* focusAtKill = nullptr;
};

class ScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClaimUiThread();
    hwnd = wnd.Create(nullptr, L"scroll", WS_VISIBLE, 0);
    ASSERT_NE(hwnd, nullptr);
    testhooks::PumpUntilIdle();
    list = dynamic_cast<CContainerUI*>(wnd.GetPaintManager().FindControl(L"list"));
    strip = dynamic_cast<CContainerUI*>(wnd.GetPaintManager().FindControl(L"strip"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(strip, nullptr);
    wnd.GetPaintManager().UpdateLayout();
  }
  void TearDown() override {
    wnd.Close();
    testhooks::PumpUntilIdle();
    CPaintManagerUI::Term();
  }
  CControlUI* Find(const wchar_t* name) { return wnd.GetPaintManager().FindControl(name); }

  ScrollWnd wnd;
  HWND hwnd = nullptr;
  CContainerUI* list = nullptr;
  CContainerUI* strip = nullptr;
};

}  // namespace

TEST_F(ScrollTest, PositionIsClampedToTheContentAndMovesTheChildren) {
  EXPECT_EQ(list->GetScrollRange().cy, 560 - 300);
  EXPECT_EQ(list->GetScrollRange().cx, 0);
  EXPECT_EQ(strip->GetScrollRange().cx, 600 - 200);
  // The bar takes its width from the children.
  EXPECT_EQ(Find(L"a")->GetPos().right, 390);

  struct Case {
    int asked, expected;
    bool notified;
  } cases[] = {{110, 110, true}, {110, 110, false}, {-5, 0, true}, {100000, 260, true}, {260, 260, false}};
  for (const Case& c : cases) {
    wnd.notes.clear();
    list->SetScrollPos({0, c.asked});
    EXPECT_EQ(list->GetScrollPos().cy, c.expected) << c.asked;
    EXPECT_EQ(wnd.Count(L"scroll:list"), c.notified ? 1 : 0) << c.asked;
    EXPECT_EQ(Find(L"a")->GetPos().top, -c.expected);
    EXPECT_EQ(Find(L"c")->GetPos().top, 360 - c.expected);
  }
  wnd.notes.clear();
  list->SetScrollPos({0, 50}, false);
  EXPECT_EQ(list->GetScrollPos().cy, 50);
  EXPECT_TRUE(wnd.notes.empty());
}

TEST_F(ScrollTest, WheelScrollsTheContainerUnderThePointerByItsStep) {
  // Over the edit inside the list: three notches down, then far up.
  const RECT ed = Find(L"ed")->GetPos();
  ASSERT_TRUE(testhooks::Wheel(hwnd, ed.left + 5, ed.top + 5, -3 * WHEEL_DELTA));
  testhooks::PumpUntilIdle();
  EXPECT_EQ(list->GetScrollPos().cy, 90);
  EXPECT_EQ(wnd.Count(L"scroll:list"), 1);
  for (int i = 0; i < 20; ++i) testhooks::Wheel(hwnd, 20, 20, -WHEEL_DELTA);
  testhooks::PumpUntilIdle();
  EXPECT_EQ(list->GetScrollPos().cy, 260);
  testhooks::Wheel(hwnd, 20, 20, 2 * WHEEL_DELTA);
  testhooks::PumpUntilIdle();
  EXPECT_EQ(list->GetScrollPos().cy, 200);

  // The strip scrolls sideways only: with the vertical wheel and the sideways one.
  const RECT s = strip->GetPos();
  testhooks::Wheel(hwnd, s.left + 10, s.top + 10, -WHEEL_DELTA);
  testhooks::PumpUntilIdle();
  EXPECT_EQ(strip->GetScrollPos().cx, 50);
  EXPECT_EQ(list->GetScrollPos().cy, 200);
  testhooks::Wheel(hwnd, s.left + 10, s.top + 10, -2 * WHEEL_DELTA, true);
  testhooks::PumpUntilIdle();
  EXPECT_EQ(strip->GetScrollPos().cx, 150);
  EXPECT_EQ(Find(L"b0")->GetPos().left, s.left - 150);
  // A sideways turn over the list, which cannot scroll sideways, moves nothing.
  wnd.notes.clear();
  testhooks::Wheel(hwnd, 20, 20, -WHEEL_DELTA, true);
  testhooks::PumpUntilIdle();
  EXPECT_TRUE(wnd.notes.empty());
  // Over no scrolling container at all (below both).
  testhooks::Wheel(hwnd, 300, 380, -WHEEL_DELTA);
  testhooks::PumpUntilIdle();
  EXPECT_TRUE(wnd.notes.empty());
}

TEST_F(ScrollTest, RemovingContentShrinksTheRangeAndClampsThePosition) {
  list->SetScrollPos({0, 260});
  ASSERT_TRUE(list->Remove(Find(L"c")));
  wnd.GetPaintManager().UpdateLayout();
  EXPECT_EQ(list->GetScrollRange().cy, 60);
  EXPECT_EQ(list->GetScrollPos().cy, 60);
  ASSERT_TRUE(list->Remove(Find(L"a")));
  wnd.GetPaintManager().UpdateLayout();
  EXPECT_EQ(list->GetScrollRange().cy, 0);
  EXPECT_EQ(list->GetScrollPos().cy, 0);
  // Without a bar the children get the whole width again.
  EXPECT_EQ(Find(L"ed")->GetPos().right, 400);
}

TEST_F(ScrollTest, EditSendsKillFocusWhenTheFocusMovesAway) {
  auto* ed = dynamic_cast<CEditUI*>(Find(L"ed"));
  ASSERT_NE(ed, nullptr);
  ASSERT_TRUE(testhooks::Click(hwnd, L"ed"));
  EXPECT_EQ(wnd.GetPaintManager().GetFocus(), ed);
  testhooks::TypeText(hwnd, L"42");
  EXPECT_EQ(ed->GetText(), L"42");
  EXPECT_EQ(wnd.Count(L"killfocus:ed"), 0);
  // Focus moved by code (as a scroll handler does), and the new focus is in place when it is heard.
  wnd.notes.clear();
  wnd.GetPaintManager().SetFocus(list);
  EXPECT_EQ(wnd.Count(L"killfocus:ed"), 1);
  EXPECT_EQ(wnd.focusAtKill, list);
  // A click elsewhere after focusing again.
  ASSERT_TRUE(testhooks::Click(hwnd, L"ed"));
  ASSERT_TRUE(testhooks::Click(hwnd, L"b1"));
  EXPECT_EQ(wnd.Count(L"killfocus:ed"), 2);
  EXPECT_EQ(wnd.GetPaintManager().GetFocus(), nullptr);
}

TEST_F(ScrollTest, TheThumbDragsInProportionAndTheTrackPages) {
  // The list's bar: track x 390..400 over its 300 px, thumb 160 px long (300
  // of 560 shown), so 140 px of travel carry the 260 of range.
  auto drag = [&](int x, int y) {
    testhooks::MouseMove(hwnd, x, y);
    testhooks::PumpUntilIdle();
    return list->GetScrollPos().cy;
  };
  ASSERT_TRUE(testhooks::MouseDown(hwnd, 395, 80));
  testhooks::PumpUntilIdle();
  EXPECT_EQ(list->GetScrollPos().cy, 0);  // the press on the thumb moves nothing
  EXPECT_EQ(drag(395, 150), 130);
  // The drag holds while the pointer leaves the bar, and stops at the ends.
  EXPECT_EQ(drag(100, 500), 260);
  EXPECT_EQ(drag(100, -100), 0);
  EXPECT_EQ(drag(395, 115), 65);
  EXPECT_EQ(Find(L"a")->GetPos().top, -65);
  EXPECT_GE(wnd.Count(L"scroll:list"), 4);
  testhooks::MouseUp(hwnd, 395, 115);
  testhooks::PumpUntilIdle();
  EXPECT_EQ(drag(395, 250), 65);  // released

  // The strip's bar (y 352..360, 200 px, thumb 66 px): a press beside the
  // thumb moves one view (200 px) towards it, and presses no button.
  wnd.notes.clear();
  struct {
    int x, expected;
  } presses[] = {{150, 200}, {150, 400}, {150, 400}, {20, 200}, {20, 0}, {100, 200}};
  for (const auto& press : presses) {
    testhooks::MouseDown(hwnd, press.x, 356);
    testhooks::MouseUp(hwnd, press.x, 356);
    testhooks::PumpUntilIdle();
    EXPECT_EQ(strip->GetScrollPos().cx, press.expected) << press.x;
  }
  for (const std::wstring& note : wnd.notes) EXPECT_EQ(note.rfind(L"click", 0), std::wstring::npos) << note;
  EXPECT_EQ(list->GetScrollPos().cy, 65);
}

TEST(RichEditScroll, TheReportsThumbDragsAndItsBarPages) {
  // A 100-high report (no padding) with its 8-px bar, far longer than the view.
  struct ReportWnd : WindowImplBase {
    const wchar_t* GetWindowClassName() const override { return L"ReportWnd"; }
    std::wstring GetSkinFile() override {
      return LR"(<Window size="200,100"><RichEdit name="report" vscrollbar="true" readonly="true"/></Window>)";
    }
  } wnd;
  ClaimUiThread();
  const HWND hwnd = wnd.Create(nullptr, L"report", WS_VISIBLE, 0);
  ASSERT_NE(hwnd, nullptr);
  auto* report = dynamic_cast<CRichEditUI*>(wnd.GetPaintManager().FindControl(L"report"));
  ASSERT_NE(report, nullptr);
  report->SetEnabled(false);  // as the diagnosis window keeps it
  std::wstring text;
  for (int i = 0; i < 60; ++i) text += L"line " + std::to_wstring(i) + L"\r\n";
  report->AppendText(text);
  const std::string png = testsupport::MakeTempDir("report") + "/report.png";
  ASSERT_TRUE(SnapshotPng(hwnd, png));  // painting measures the text
  const int range = report->GetScrollRange();
  ASSERT_GT(range, 0);
  ASSERT_EQ(report->GetScrollPos(), range);  // it follows the end
  // The thumb is at the bottom; its travel is the view less its length.
  const int thumb = std::max(20, 100 * 100 / (100 + range));
  testhooks::MouseDown(hwnd, 196, 100 - thumb / 2);
  testhooks::MouseMove(hwnd, 120, 100 - thumb / 2 - 30);
  testhooks::PumpUntilIdle();
  EXPECT_NEAR(report->GetScrollPos(), range - 30 * range / (100 - thumb), 1);
  testhooks::MouseMove(hwnd, 120, -200);
  testhooks::MouseUp(hwnd, 120, -200);
  testhooks::PumpUntilIdle();
  EXPECT_EQ(report->GetScrollPos(), 0);
  ASSERT_TRUE(SnapshotPng(hwnd, png));
  // Below the thumb: one view down.
  testhooks::MouseDown(hwnd, 196, 90);
  testhooks::MouseUp(hwnd, 196, 90);
  testhooks::PumpUntilIdle();
  EXPECT_EQ(report->GetScrollPos(), 100);
  wnd.Close();
  testhooks::PumpUntilIdle();
  CPaintManagerUI::Term();
}
