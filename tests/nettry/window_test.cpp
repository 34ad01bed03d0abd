// The diagnosis window, headless on the built skin: what it shows while a run
// goes and after it, Retest, the copy, closing during a run; and once on a
// private X server, the copy as another program pastes it.
#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/utils.h"
#include "gamelauncher/nettry/nettryhelper.h"
#include "gamelauncher/nettry/nettrywgt.h"
#include "platform/netstate.h"
#include "tests/nettry/nettry_fixture.h"
#include "tests/support/launcher_window_fixture.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/x_selection.h"
#include "tests/support/xvfb_fixture.h"
#include "uikit/clipboard.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/testhooks.h"
#include "uikit/window.h"

// Last: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

using namespace DuiLib;
using namespace std::chrono_literals;

namespace {

// An HTTP target whose answer waits until released (or 20 s).
class HeldTarget {
 public:
  HeldTarget()
      : m_server([this](testsupport::RawConnection& c) {
          testsupport::RawRequest request;
          if (!c.ReadRequest(request)) return;
          {
            // Taken for the count and the wait together. The wait releases it while blocked, so
            // Open and Arrived can be called from the test thread while a request is held.
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_arrived;
            m_changed.notify_all();
            m_changed.wait_for(lock, 20s, [this] { return m_open || m_server.stopping(); });
          }
          // An empty body with a stated length is a complete answer, so the probe succeeds as soon
          // as the target is opened.
          c.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }) {}
  bool Start() { return m_server.Start(); }
  std::string Url() const { return m_server.Url("/held"); }
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  // Returns at once instead of waiting. The test polls it between window messages, because a
  // blocking wait on the window's thread would hold those messages up.
  bool Arrived() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrived > 0;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
  int m_arrived = 0;
  // Last member, so it is destroyed first, while the mutex and condition variable its handlers use
  // still exist.
  testsupport::RawHttpServer m_server;
};

class NetTryWindowTest : public testsupport::LauncherWindowFixture<NetTryTest> {
 protected:
  void SetUp() override {
    LauncherWindowFixture::SetUp();
    // The helper must exist before Open, which dereferences it to build the window.
    MakeHelp();
  }
  // The runs end before their window goes.
  void DropWindow() override {
    if (help) {
      // Asks the runs to end before waiting for them; without it the wait could last as long as
      // the probes still to come.
      help->Stop();
      help->WaitForThreads(20s);
    }
    wnd.reset();
  }
  // Creating the window also starts a run, so targets must be set before this call. On return the
  // first messages have been handled and the run may still be going.
  HWND Open() {
    wnd = std::make_unique<CNetTryWgt>(*help);
    const HWND hwnd = wnd->Create(nullptr, L"Network Test", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
    testhooks::PumpUntilIdle();
    return hwnd;
  }
  void SetTargets(const std::vector<NetTryTarget>& targets) {
    Json::Value configs(Json::arrayValue);
    for (const NetTryTarget& t : targets) {
      Json::Value entry;
      entry["gameId"] = "6828";
      entry["host"] = t.address;
      entry["protocol"] = t.protocol;
      configs.append(entry);
    }
    help->SetupNetTryConfig("6828", configs);
  }
  // The main button is disabled for the length of a run, which makes its state the sign that the
  // results are in.
  bool Finished() { return wnd->m_btnMain->IsEnabled(); }
  // Results reach the window as posted messages, so the wait has to pump them; merely sleeping on
  // this thread would never see the button change. Gives up after 20000 ms.
  bool PumpUntilFinished() {
    return testhooks::PumpUntil([&] { return Finished(); }, 20000);
  }
  std::wstring Shown() { return wnd->m_textOutput->GetText(); }
  // Built anew at each call and compared with what the window wrote earlier, so it matches only
  // while the clock and the connection state stay the same. The extra line end is the blank line
  // between header and blocks.
  std::wstring Header() {
    return Utf8ToUnicode(
               help->WriteReportHeader(platform::InternetGetConnectedState(), "1.6.0", "6828", "varnelmtolvane")) +
           L"\r\n";
  }

  std::unique_ptr<CNetTryWgt> wnd;
};

TEST_F(NetTryWindowTest, WithoutTargetsTheHeaderStandsAloneAndTheCopyTakesIt) {
  Open();
  ASSERT_TRUE(PumpUntilFinished());
  EXPECT_EQ(Shown(), Header());
  // GetText returns the text id and GetShownText the words looked up for it, so a check on the
  // words depends on the loaded language.
  EXPECT_EQ(wnd->m_btnMain->GetText(), L"NET_TRY_RE");
  EXPECT_EQ(wnd->m_btnMain->GetShownText(), L"Retest");
  EXPECT_EQ(wnd->m_btnCopy->GetShownText(), L"Copy Results");
  EXPECT_TRUE(wnd->m_btnCopy->IsVisible());
  EXPECT_FALSE(wnd->m_textOutput->IsEnabled());
  EXPECT_EQ(wnd->m_output, Header());

  // Goes through the real button, so the click event and the clipboard are both covered by one
  // action.
  ASSERT_TRUE(testhooks::Click(*wnd, L"BtnCopy"));
  testhooks::PumpUntilIdle();
  EXPECT_EQ(GetClipboardText(), wnd->m_output);
  ASSERT_TRUE(WaitForEvent("launcher_nettry_dlg.copy.click"));
  EXPECT_EQ(EventsWithId("launcher_nettry_dlg.copy.click")[0].page, "launcher_nettry_dlg");
}

// The 800 x 600 window is see-through around its 640 x 560 panel, in every language.
TEST_F(NetTryWindowTest, PanelStandsInATransparentMarginInEachLanguage) {
  for (const char* language : {"en", "de", "ja"}) {
    SCOPED_TRACE(language);
    std::string table;
    ASSERT_TRUE(ReadSkinFile(std::string("lang/") + language + ".js", table));
    // Loaded before the window opens, so the whole window is built with this language's texts.
    ASSERT_TRUE(GetSkinResourceManager()->LoadTextTableJson(table));
    Open();
    ASSERT_TRUE(PumpUntilFinished());
    for (const wchar_t* id : {L"NET_TRY_TEXT", L"NET_TRY_RE", L"COPY_NETTRY_OUT"}) {
      // A lookup that gives back the id itself would mean that the language has no entry for it.
      EXPECT_NE(GetSkinResourceManager()->LookupText(id), id);
    }
    const std::string png = std::string(VARNEL_ARTEFACT_DIR) + "/nettry-" + language + ".png";
    ASSERT_TRUE(SnapshotPng(*wnd, png));
    // Read after the snapshot, since it is the painting that meets the characters.
    EXPECT_EQ(wnd->GetPaintManager().GetLastUnknownGlyphs(), 0);
    // Reads the written file back, so the checks below apply to the saved picture and not to the
    // window's own buffer.
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image), 800);
    EXPECT_EQ(cairo_image_surface_get_height(image), 600);
    auto alpha = [&](int x, int y) {
      // Rows may be padded, so the step from one to the next is the stride in bytes and not the
      // width times four.
      const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
      // In ARGB32 the alpha value is the top byte of each 32-bit pixel. An image loaded in another
      // format counts as opaque, which makes the margin checks fail instead of reading wrong
      // bytes.
      return cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32
                 ? reinterpret_cast<const uint32_t*>(row)[x] >> 24
                 : 255u;
    };
    // The margin: 80 px left and right, 20 px above and below.
    for (const auto& margin : {std::make_pair(5, 5), std::make_pair(79, 300), std::make_pair(720, 300),
                               std::make_pair(400, 10), std::make_pair(400, 580)}) {
      EXPECT_EQ(alpha(margin.first, margin.second), 0u) << margin.first << "," << margin.second;
    }
    // The first and last points are opposite corners of the panel: 80 + 640 - 1 = 719 and 20 + 560
    // - 1 = 579. With 79 and 720 tested above, a shift of one pixel sideways is noticed.
    for (const auto& panel : {std::make_pair(80, 20), std::make_pair(400, 300), std::make_pair(719, 579)}) {
      EXPECT_EQ(alpha(panel.first, panel.second), 255u) << panel.first << "," << panel.second;
    }
    cairo_surface_destroy(image);
    // The window goes before the next table is loaded, so every round opens a fresh one.
    wnd.reset();
  }
}

TEST_F(NetTryWindowTest, BlocksArriveOnceEachAndRetestKeepsTheOldCopyUntilItsEnd) {
  testsupport::RawHttpServer listening([](testsupport::RawConnection& c) { c.Hold(2s); });
  ASSERT_TRUE(listening.Start());
  const std::string open = "127.0.0.1:" + std::to_string(listening.port());
  const std::string closed = "127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort());
  // One port accepts and the other refuses, which gives one block of each result in a known order.
  SetTargets({{open, kNetTryTcp}, {closed, kNetTryTcp}});
  std::vector<std::string> blocks;
  std::mutex blocksMutex;

  Open();
  // While it runs: disabled checking text, no copy.
  EXPECT_FALSE(wnd->m_btnMain->IsEnabled());
  EXPECT_EQ(wnd->m_btnMain->GetShownText(), L"Testing...");
  EXPECT_FALSE(wnd->m_btnCopy->IsVisible());
  ASSERT_TRUE(PumpUntilFinished());
  const std::wstring first = Shown();
  // Checked before the header's length is used to cut it off below.
  ASSERT_EQ(first.rfind(Header(), 0), 0u);
  const std::wstring body = first.substr(Header().size());
  // block "\r\n" block "\r\n": each block ends with its own "\r\n".
  const size_t split = body.find(L"\r\n\r\n");
  ASSERT_NE(split, std::wstring::npos);
  // Adding 2 keeps the block's own line end, and adding 4 on the next line skips the blank line
  // too, so the second block starts at its first letter.
  const std::wstring okBlock = body.substr(0, split + 2);
  const std::wstring failBlock = body.substr(split + 4);
  EXPECT_NE(okBlock.find(L"Result: \t1\r\n"), std::wstring::npos);
  // The text ends in two line ends because a separator follows the last block as well. The window
  // separates with "\r\n", where the report passed to the finish callback uses a bare "\n".
  EXPECT_EQ(failBlock, L"Start Resolve: \t127.*.0.1:" + Utf8ToUnicode(closed.substr(10)) +
                           L"\r\nConnect IP: \t\r\nType: \ttcp\r\nResult: \t0\r\nCost: \t-1 ms\r\n\r\n");
  EXPECT_EQ(wnd->m_output, first);
  EXPECT_TRUE(wnd->m_btnCopy->IsVisible());

  // Retest: a new header at once, the copy still holds the first report.
  ASSERT_TRUE(testhooks::Click(*wnd, L"BtnMain"));
  testhooks::PumpUntilIdle();
  EXPECT_FALSE(wnd->m_btnMain->IsEnabled());
  EXPECT_TRUE(wnd->m_btnCopy->IsVisible());
  // The copy takes m_output, which is replaced only when a run ends, so a click in mid-run still
  // gives a complete report.
  ASSERT_TRUE(testhooks::Click(*wnd, L"BtnCopy"));
  EXPECT_EQ(GetClipboardText(), first);
  ASSERT_TRUE(PumpUntilFinished());
  // Each block once again (the costs may differ from the first run's).
  const std::wstring again = Shown();
  size_t blocksShown = 0;
  // Counts the blocks by their first line. Searching on from at + 1 keeps the same match from
  // being found again.
  for (size_t at = again.find(L"Start Resolve:"); at != std::wstring::npos;
       at = again.find(L"Start Resolve:", at + 1)) {
    ++blocksShown;
  }
  EXPECT_EQ(blocksShown, 2u);
  EXPECT_EQ(wnd->m_output, Shown());
  EXPECT_EQ(help->RegisteredTextCallbacks(), 0u);
  ASSERT_TRUE(WaitForEvent("launcher_nettry_dlg.net_try.click"));

  const std::string dir = VARNEL_ARTEFACT_DIR;
  EXPECT_TRUE(SnapshotPng(*wnd, dir + "/nettry.png"));
}

TEST_F(NetTryWindowTest, ClosingDuringARunPostsNothingAfterwards) {
  HeldTarget held;
  ASSERT_TRUE(held.Start());
  // Two targets, so the run still has a second probe ahead of it after the window has gone.
  SetTargets({{held.Url(), kNetTryHttp}, {held.Url(), kNetTryHttp}});
  const HWND hwnd = Open();
  ASSERT_TRUE(testhooks::PumpUntil([&] { return held.Arrived(); }, 10000));
  ASSERT_TRUE(testhooks::Click(hwnd, L"BtnCancel"));
  testhooks::PumpUntilIdle();
  EXPECT_FALSE(IsWindow(hwnd));
  ASSERT_TRUE(WaitForEvent("launcher_nettry_dlg.cancel.click"));
  // The window object goes while the first request is still held, so both results come when there
  // is nothing left to show them in.
  wnd.reset();
  held.Open();
  ASSERT_TRUE(help->WaitForThreads(20s));
  // A block or report posted to the closed window would still be queued here.
  EXPECT_FALSE(HasQueuedMessages());
  // The run ended normally: its registration went with it.
  EXPECT_EQ(help->RegisteredTextCallbacks(), 0u);
  // Closing the window does not stop the run: it goes through to its done event, unlike a run
  // ended by the helper's stop.
  ASSERT_TRUE(WaitForEvent("probe_network.net_try.done"));
}

TEST_F(NetTryWindowTest, TextForAWindowThatGoesBeforeDeliveryIsFreed) {
  const HWND hwnd = Open();
  ASSERT_TRUE(PumpUntilFinished());
  // The window is destroyed before this message is delivered, so the window procedure cannot free
  // the text and the queued deleter has to. The assertions see only the queue; a leak would need a
  // leak checker to show.
  CNetTryWgt::PostProbeText(hwnd, "late block");  // queued with its deleter
  ASSERT_TRUE(HasQueuedMessages());
  DestroyWindow(hwnd);
  testhooks::PumpUntilIdle();
  CNetTryWgt::PostProbeText(hwnd, "after");  // no window: nothing queued
  CNetTryWgt::PostProbeFinished(hwnd, "");
  EXPECT_FALSE(HasQueuedMessages());
  // A null text is ignored.
  wnd.reset();
  const HWND second = Open();
  ASSERT_TRUE(PumpUntilFinished());
  const std::wstring before = Shown();
  // Both parameters are zero, so the message carries no text; the shown text must stay as it was.
  PostMessage(second, WM_NETTRY_TEXT, 0, 0);
  testhooks::PumpUntilIdle();
  EXPECT_EQ(Shown(), before);
}

TEST_F(NetTryWindowTest, SettingsDialogRunsItModallyOverItsOwner) {
  class Owner : public WindowImplBase {
   public:
    const wchar_t* GetWindowClassName() const override { return L"OwnerForTest"; }
    std::wstring GetSkinFile() override { return LR"(<Window size="400,300"><VerticalLayout/></Window>)"; }
  } owner;
  owner.Create(nullptr, L"owner", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
  HWND seen = nullptr;
  HWND slot = nullptr;
  // Set up before the modal call, which does not return until the dialog has closed; everything
  // done to the open dialog has to happen in this callback.
  testhooks::WhenModal(L"CNetTryWgt", [&](HWND hwnd) {
    seen = hwnd;
    // The caller's slot holds the handle while the dialog is open and is null again once the call
    // returns.
    EXPECT_EQ(slot, hwnd);
    EXPECT_EQ(GetWindowOwner(hwnd), owner.GetHWND());
    EXPECT_EQ(GetWindowTitle(hwnd), L"Network Test");
    // Waits for the dialog's run to end before the click, so this case closes an idle window.
    EXPECT_TRUE(testhooks::PumpUntil(
        [&] { return IsWindowEnabled(hwnd) && testhooks::FindControl(hwnd, L"BtnMain")->IsEnabled(); }));
    testhooks::Click(hwnd, L"BtnCancel");
  });
  EXPECT_EQ(RunNetTryWindowModal(owner.GetHWND(), &slot, *help), 1u);
  // Proves that the callback ran; if it had not, none of its expectations would have been checked.
  EXPECT_NE(seen, nullptr);
  EXPECT_EQ(slot, nullptr);
  EXPECT_FALSE(IsWindow(seen));
}

class NetTryClipboardX11Test : public testsupport::WithSuiteXvfb<NetTryWindowTest> {
 protected:
  void SetUp() override {
    ASSERT_NE(s_xvfb, nullptr) << "Xvfb did not start";
    // Must come before the base set-up, so that the window kit finds the private server when it
    // starts.
    setenv("DISPLAY", s_xvfb->Display().c_str(), 1);
    NetTryWindowTest::SetUp();
  }
  void TearDown() override {
    NetTryWindowTest::TearDown();  // the kit's end gives the selection up
    // Cleared so that headless cases run later in this process do not pick up the display.
    unsetenv("DISPLAY");
  }
};

// On the screen the margin is outside the window: its outline is the panel.
TEST_F(NetTryClipboardX11Test, OnTheScreenTheWindowIsShapedToItsPanel) {
  Open();
  ASSERT_TRUE(PumpUntilFinished());
  const testsupport::XWindowInfo shown = s_xvfb->WaitForWindow("CNetTryWgt", 10000);
  ASSERT_NE(shown.id, 0u);
  // A separate connection, so the outline is read as the X server holds it and not from the kit's
  // own state.
  Display* display = XOpenDisplay(s_xvfb->Display().c_str());
  ASSERT_NE(display, nullptr);
  auto inside = [&](int x, int y) {
    int count = 0, ordering = 0;
    // Asks the server anew for each point, which lets the polling below notice a change. The list
    // belongs to the caller and is released with XFree.
    XRectangle* rects = XShapeGetRectangles(display, shown.id, ShapeBounding, &count, &ordering);
    bool hit = false;
    for (int i = 0; i < count; ++i) {
      // The right and bottom edges are exclusive: a rectangle at x 80 with width 640 covers 80 to
      // 719.
      hit = hit ||
            (x >= rects[i].x && x < rects[i].x + rects[i].width && y >= rects[i].y && y < rects[i].y + rects[i].height);
    }
    if (rects != nullptr) XFree(rects);
    return hit;
  };
  // The shape may reach the server after the window has appeared, so the first check is repeated
  // for up to 5 s. Once it holds, the other points are asked only once.
  EXPECT_TRUE(testhooks::PumpUntil([&] { return !inside(5, 5); }, 5000));
  EXPECT_FALSE(inside(79, 300));
  EXPECT_FALSE(inside(400, 590));
  EXPECT_TRUE(inside(80, 20));
  EXPECT_TRUE(inside(400, 300));
  EXPECT_TRUE(inside(719, 579));
  XCloseDisplay(display);
}

TEST_F(NetTryClipboardX11Test, AnotherProgramPastesTheReport) {
  Open();
  ASSERT_TRUE(PumpUntilFinished());
  ASSERT_TRUE(testhooks::Click(*wnd, L"BtnCopy"));
  std::string pasted;
  // Reads the selection over the X server as another client would, so it covers the hand-over
  // between programs and not just the kit's own copy.
  ASSERT_TRUE(testsupport::ReadClipboard(s_xvfb->Display(), "UTF8_STRING", pasted));
  EXPECT_EQ(Utf8ToUnicode(pasted), wnd->m_output);
  std::string targets;
  ASSERT_TRUE(testsupport::ReadClipboard(s_xvfb->Display(), "TARGETS", targets));
  // The line end in the search string keeps a longer format name that merely begins the same way
  // from matching.
  EXPECT_NE(targets.find("UTF8_STRING\n"), std::string::npos);
  // Text beyond ASCII goes as UTF-8; a second copy replaces the first.
  ASSERT_TRUE(SetClipboardText(L"Größe 网络"));
  ASSERT_TRUE(testsupport::ReadClipboard(s_xvfb->Display(), "UTF8_STRING", pasted));
  EXPECT_EQ(pasted, "Größe 网络");
}

}  // namespace
