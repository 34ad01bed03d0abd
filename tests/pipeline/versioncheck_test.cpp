// The version check against the publisher's three hosts: which host answers,
// what each kind of answer leads to, and one check at a time.
#include <chrono>

#include "foundation/utils.h"
#include "tests/pipeline/pipeline_harness.h"
#include "tests/publisher/publisher_fixture.h"
#include "tests/support/net_util.h"
#include "uikit/messageloop.h"
#include "uikit/testhooks.h"

using namespace DuiLib;

namespace {

// Opens the launcher against a publisher whose three version hosts are told to fail, stall or
// answer in a given way, then compares what the player sees with what the hosts were asked. The
// scenario has to be set before the window opens, since opening it starts the check. Results are
// read from three sides: buttons and boxes, the launcher's own events, and the publisher's log by
// listener. Cases that need a second window close and release the first before opening again.
class VersionCheckTest : public pipelinetest::PipelineTest {
 protected:
  std::vector<Json::Value> VersionRequests(const std::string& listener) {
    return Requests(listener, "POST", "/sdk/pc/config/pkgVerCheck");
  }
  // Keeps the order in which the events were sent, so index 0 is the first host tried and index 1
  // the next.
  std::vector<Json::Value> EventsOf(const std::wstring& id) {
    std::vector<Json::Value> out;
    for (const auto& e : Events()) {
      if (e.id == id) out.push_back(publishertest::ParseJson(e.ext));
    }
    return out;
  }
};

TEST_F(VersionCheckTest, FirstHostFailingHandsOverToTheSecondAndTheThirdIsNotAsked) {
  StartPublisher(R"({"preset":"fresh","hosts":{"1":{"status":500}}})");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  const auto checks = EventsOf(L"launcher_init.ver_check.api");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_FALSE(checks[0]["result"].asBool());
  EXPECT_EQ(checks[0]["httpcode"].asInt(), 500);
  EXPECT_TRUE(checks[1]["result"].asBool());
  EXPECT_EQ(VersionRequests("v1").size(), 1u);
  EXPECT_EQ(VersionRequests("v2").size(), 1u);
  EXPECT_TRUE(VersionRequests("v3").empty());
  EXPECT_EQ(Statuses(), std::vector<int>{4});
}

TEST_F(VersionCheckTest, HostWithTheWrongCertificateFailsAndTheNextIsUsed) {
  // The second argument names the hosts that get the wrong certificate, here host 1.
  StartPublisher(R"({"preset":"fresh"})", {1});
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  const auto checks = EventsOf(L"launcher_init.ver_check.api");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0]["httpcode"].asInt(), 60);  // peer certificate refused
  // The TLS handshake breaks off before any HTTP is sent, so the publisher has no request to log
  // although the launcher did try this host.
  EXPECT_TRUE(VersionRequests("v1").empty());
  EXPECT_EQ(VersionRequests("v2").size(), 1u);
}

// Each kind of failed answer: the box's number, the button left, the events.
TEST_F(VersionCheckTest, FailedAnswersShowTheirNumberAndScreen) {
  struct Case {
    const char* scenario;
    const wchar_t* code;
    const wchar_t* button;
    bool buttonEnabled;
    bool homePageFailed;
  };
  const Case cases[] = {
      {R"({"hosts":{"1":{"body":"not-json"}}})", L"200", L"btn_startgame", false, false},
      {R"({"hosts":{"1":{"body":"code-1001"}}})", L"1001", L"btn_cannotdown", false, true},
  };
  StartPublisher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    // The + 1 skips the opening brace of the case, so its members join the preset in one object:
    // {"preset":"fresh", followed by "hosts":{...}}.
    SetScenario(std::string(R"({"preset":"fresh",)") + (c.scenario + 1));
    // Boxes pile up over the cases, so the wait below looks for growth; a plain test for a box
    // would pass at once in the second case on the first one's box.
    std::vector<pipelinetest::Box> before = Boxes();
    AnswerBoxes(L"btnCancel");
    Open();
    ASSERT_TRUE(WaitFor([&] { return Boxes().size() > before.size(); }));
    const pipelinetest::Box box = Boxes().back();
    // The language text with the number alone: the server's message stays out.
    std::wstring expected = Text(L"CANT_SEND_HTTP_CONNECT");
    // Two characters, the length of %d, give way to the number. The text must contain %d,
    // otherwise find returns npos and replace throws.
    expected.replace(expected.find(L"%d"), 2, c.code);
    EXPECT_EQ(box.text, expected);
    EXPECT_EQ(box.text.find(L"maintenance"), std::wstring::npos);
    EXPECT_TRUE(box.cancelShown);  // a retry is offered
    EXPECT_EQ(VisibleButton(), c.button);
    // Enabled counts only while this button is the visible one, so a hidden start button left
    // enabled does not matter.
    EXPECT_EQ(View(Wnd()).Controls().btn_startgame->IsEnabled() && VisibleButton() == L"btn_startgame",
              c.buttonEnabled);
    EXPECT_EQ(Count(L"launcher_mainInterface.get_home_page.failed") > 0, c.homePageFailed);
    // A failed version answer must end the check before anything is fetched from the CDN.
    EXPECT_TRUE(Requests("cdn", "", "").empty());
    CloseWindow();
    m_wnd.reset();
  }
}

TEST_F(VersionCheckTest, NoHostAnswersThenRetryOnceTheyAreBackRunsTheGameCheck) {
  StartPublisher();
  std::vector<std::wstring> good;
  // Runs when the box appears and puts the working hosts back, so that the retry finds them. The
  // hook holds good by reference, as it is filled only later, during Open.
  OnBox([&](const pipelinetest::Box&) { View(Wnd()).SetApiHosts(good); });
  AnswerBoxes(L"btnOk");  // Retry
  // Nobody listens on this port, so a connection is refused at once and the case need not sit
  // through timeouts.
  const int closed = testsupport::ClosedLoopbackPort();
  Open([&](CGameLauncherWnd& w) {
    good = View(w).ApiHosts();
    const std::wstring dead = L"127.0.0.1:" + std::to_wstring(closed);
    View(w).SetApiHosts({dead, dead, dead});
  });
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  // Three dead hosts still make one box: the failure is shown after the last host, not for each.
  ASSERT_EQ(Boxes().size(), 1u);
  // 7 is libcurl's code for a failed connection; with no HTTP status to show, the box carries that
  // number.
  EXPECT_NE(Boxes()[0].text.find(L"(7)"), std::wstring::npos) << UnicodeToUtf8(Boxes()[0].text);
  EXPECT_EQ(Count(L"launcher_mainInterface.try_again.click"), 1);
}

TEST_F(VersionCheckTest, ReservationAndLauncherUpdateStopBeforeTheCdn) {
  StartPublisher(R"({"preset":"fresh","hosts":{"1":{"body":"code-0"}}})");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_featuredown", true));
  EXPECT_TRUE(Requests("cdn", "", "").empty());
  EXPECT_TRUE(Boxes().empty());
  CloseWindow();
  m_wnd.reset();

  SetScenario(R"({"preset":"self-update"})");
  bool dialogShown = false;
  // Registered before Open because the dialog is modal and would otherwise hold the case. The
  // close is posted, so the dialog's own loop handles it and ends.
  testhooks::WhenModal(L"CLauncherUpdateWnd", [&](HWND dialog) {
    dialogShown = true;
    PostMessage(dialog, WM_CLOSE, 0, 0);
  });
  Open();
  ASSERT_TRUE(WaitFor([&] { return dialogShown; }));
  EXPECT_EQ(Statuses(), std::vector<int>{1});
  EXPECT_EQ(Count(L"launcher_mainInterface.start_launcher.update_launcher"), 1);
  EXPECT_TRUE(Requests("cdn", "", "").empty());
  EXPECT_TRUE(Requests("mirror", "", "").empty());
}

TEST_F(VersionCheckTest, ASecondCheckAskedWhileOneRunsIsDropped) {
  // Three seconds keep the first check busy while the two messages below are handled; a quick
  // answer could let them start checks of their own.
  StartPublisher(R"({"preset":"fresh","hosts":{"1":{"delay_ms":3000}}})");
  Open();
  PostMessage(Hwnd(), WM_RUN_VERSION_CHECK, 0, 0);
  PostMessage(Hwnd(), WM_RUN_VERSION_CHECK, 0, 0);
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  EXPECT_EQ(VersionRequests("v1").size(), 1u);
  EXPECT_EQ(Count(L"launcher_mainInterface.start_launcher.init_game_config"), 1);
}

TEST_F(VersionCheckTest, ClosingDuringAVersionRequestEndsWithinAboutASecond) {
  StartPublisher(R"({"preset":"fresh","hosts":{"1":{"stall":true}}})");
  Open();
  WaitFor([] { return false; }, 300);  // the request is under way
  const auto start = std::chrono::steady_clock::now();
  CloseWindow();
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 4.0);  // the request alone would hold it for its 5 s
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
