// The launcher-information fetch over the three hosts, the picture caches,
// the background and the pay-centre picture.
#include <atomic>
#include <condition_variable>

#include "gamelauncher/common/answerlimits.h"
#include "tests/foundation/stdout_capture.h"
#include "tests/homepage/home_fixture.h"
#include "tests/support/sized_answer.h"

using namespace DuiLib;

namespace {

// Marks a failed request, not a useless answer: a host answering 500 adds one, while a 200 whose
// content cannot be used adds none, though the loop moves on after both.
const std::wstring kFailedEvent = L"launcher_mainInterface.game_process_req_news_failed.api";
// Well-formed JSON with code 0 and nothing in data, which the launcher is expected to pass over
// for the next host.
const char* const kUnreadable = R"({"code":0,"data":{}})";

// n is the offset from WM_USER, because MessageRecorder subtracts that base before storing: 101
// here means WM_USER + 101.
bool Has(const std::vector<UINT>& seen, UINT n) { return std::find(seen.begin(), seen.end(), n) != seen.end(); }

}  // namespace

TEST_F(HomeTest, HostLoopStopsAtTheFirstReadableAnswer) {
  struct Case {
    const char* name;
    int status[3];  // 0: the default (readable) content
    bool unreadable[3];
    int asked[3];
    int failedEvents;
  };
  // In the second case host 0 fails with 500 and adds the one event, host 1 is asked and passed
  // over for its content, and host 2 gives the default answer, hence asked {1, 1, 1} with
  // failedEvents 1.
  const Case cases[] = {
      {"500, readable", {500, 0, 0}, {false, false, false}, {1, 1, 0}, 1},
      {"500, unreadable, readable", {500, 200, 0}, {false, true, false}, {1, 1, 1}, 1},
      {"readable first", {0, 0, 0}, {false, false, false}, {1, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartHosts();
    for (int i = 0; i < 3; ++i) {
      if (c.status[i] != 0) m_hosts[i]->SetAnswer(c.status[i], c.unreadable[i] ? kUnreadable : "{\"code\":1}");
    }
    // Open copies the ports of the running servers into the window, so the hosts have to be
    // started before it.
    Open();
    wnd->GetNewsConfig();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m_hosts[i]->answeredCount(), c.asked[i]) << "host " << i;
    EXPECT_EQ(Count(kFailedEvent), c.failedEvents);
    EXPECT_EQ(View(wnd).NewsLoaded(), 2);
    EXPECT_EQ(CAnnInfoMgr::GetInstance()->GetBanners().size(), 3u);
    // The fetch posts its messages and the recorder sees them on dispatch, so without this pump
    // the next check would find an empty list.
    testhooks::PumpUntilIdle();
    EXPECT_TRUE(Has(recorder.seen, 101) && Has(recorder.seen, 131) && Has(recorder.seen, 103));
    // The window goes first because its destruction joins the fetch thread, then the servers,
    // whose routes were mounted by the objects in m_hosts. StartHosts appends to both vectors, so
    // leaving them filled would make the next case script and count the old hosts.
    wnd.reset();
    m_servers.clear();
    m_hosts.clear();
    events.clear();
  }
}

TEST_F(HomeTest, RequestIsTheSignedFormOfThePinnedVector) {
  StartHosts(1);
  Open();
  wnd->GetNewsConfig();
  ASSERT_EQ(Bodies(0).size(), 1u);
  // The whole body can be compared because its varying parts are pinned: K1 is set by Open, the
  // language comes from the registry value written in SetUp, and the timestamp from windowOptions.
  // Changing one of them needs a new expected string.
  EXPECT_EQ(Bodies(0)[0],
            "downloader_key=K1&game_id=6828&lang=en&timestamp=1700000000&sign=ee1892a60c73fd7fd4e5da31e11a11e2");
  EXPECT_EQ(m_hosts[0]->refusedCount(), 0);
}

TEST_F(HomeTest, AllHostsFailingPostsNothingAndTheNextRunFetches) {
  StartHosts();
  for (auto& host : m_hosts) host->SetAnswer(500, "");
  Open();
  wnd->GetNewsConfig();
  EXPECT_EQ(Count(kFailedEvent), 3);
  EXPECT_EQ(View(wnd).NewsLoaded(), 0);
  testhooks::PumpUntilIdle();
  EXPECT_TRUE(recorder.seen.empty());

  // Status 0 puts host 2 back on its default content. The failed run left the loaded state at 0,
  // so the next call asks again from host 0 onwards: the counts go from 1, 1, 1 to 2, 2, 2, and
  // the third call leaves them there.
  m_hosts[2]->SetAnswer(0, "");
  wnd->GetNewsConfig();
  EXPECT_EQ(m_hosts[2]->answeredCount(), 2);
  EXPECT_EQ(View(wnd).NewsLoaded(), 2);
  // Loaded once: a later run (after the next version check) only logs.
  wnd->GetNewsConfig();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m_hosts[i]->answeredCount(), 2) << i;
}

// An answer one byte over the limit, announced or chunked, is a failed
// request (its event, the next host); an unreadable answer of the limit's
// length reaches the log only as an excerpt; the third host's answer is used.
TEST_F(HomeTest, AnswerOverTheLimitIsAFailedRequestAndTheLogKeepsAnExcerpt) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "announced");
    StartHosts();
    // The handler runs on a server thread and holds this counter by reference, so it is atomic,
    // and the server is destroyed at the end of the pass before the counter goes out of scope.
    std::atomic<int> asked{0};
    // This server takes the place of host 0 without the publisher's routes, so m_hosts[0] counts
    // nothing and asked does it instead. It gets a port of its own, which is why the swap comes
    // before Open.
    m_servers[0] = std::make_unique<testsupport::HttpsRouteServer>();
    m_servers[0]->server().Post("/sdk/pc/launcher/info", [&asked, chunked](const httplib::Request&,
                                                                           httplib::Response& response) {
      ++asked;
      // A chunked answer carries no Content-Length, so its size shows only as the body arrives;
      // the announced one can be judged by its header. Both have to end as a failed request.
      testsupport::ServeSizedAnswer(response, answerlimit::kLauncherInfoBytes + 1, chunked, R"({"code":0,"data":{}})");
    });
    ASSERT_TRUE(m_servers[0]->Start());
    std::string unreadable = kUnreadable;
    // Trailing spaces are legal after a JSON value, so the padded text stays well-formed and is
    // exactly as long as the limit allows: it passes the size check and is turned down for its
    // content.
    unreadable.resize(answerlimit::kLauncherInfoBytes, ' ');
    m_hosts[1]->SetAnswer(200, unreadable);
    Open();
    StdoutCapture log;
    wnd->GetNewsConfig();
    const std::string logged = log.Take();
    EXPECT_EQ(asked.load(), 1);
    EXPECT_EQ(m_hosts[1]->answeredCount(), 1);
    EXPECT_EQ(m_hosts[2]->answeredCount(), 1);
    EXPECT_EQ(Count(kFailedEvent), 1);
    EXPECT_EQ(View(wnd).NewsLoaded(), 2);
    EXPECT_NE(logged.find("数据解析失败"), std::string::npos);
    // The excerpt ends with the full length of the answer, so the log still tells how much was
    // received.
    EXPECT_NE(logged.find("...(" + std::to_string(answerlimit::kLauncherInfoBytes) + " bytes)"), std::string::npos);
    EXPECT_LT(testsupport::LongestLine(logged), 8192u);
    wnd.reset();
    m_servers.clear();
    m_hosts.clear();
    events.clear();
  }
}

// The window closes while the first host is still answering: no other host is asked.
TEST_F(HomeTest, WindowGoneDuringTheRequestEndsTheRun) {
  StartHosts();
  // Host 0 holds its answer until the window is gone.
  const auto held = HoldFirstHost(std::chrono::seconds(4));
  const HWND hwnd = Open();
  wnd->StartNewsThread();
  // Without this wait the window could be gone before the fetch had asked host 0, and the zero
  // counts below would prove nothing.
  ASSERT_TRUE(FirstHeldArrived(*held));
  DestroyWindow(hwnd);
  EXPECT_FALSE(IsWindow(hwnd));
  {
    // The handler tests release under this lock while it waits; setting it under the same lock
    // keeps the wake-up from falling between its test and its sleep.
    std::lock_guard<std::mutex> guard(held->lock);
    held->release = true;
  }
  held->changed.notify_all();
  wnd.reset();  // joins the fetch thread
  EXPECT_EQ(m_hosts[1]->answeredCount(), 0);
  EXPECT_EQ(m_hosts[2]->answeredCount(), 0);
  EXPECT_EQ(Count(kFailedEvent), 0);
}

// Closing ends a fetch whose host still holds its answer (the request is
// aborted, not waited out), and a fetch asked for after the close starts nothing.
TEST_F(HomeTest, ClosingEndsARunningFetchAndRefusesALaterOne) {
  StartHosts(1);
  // The hold is three times the 10 seconds allowed for closing, so a close that waited for the
  // answer would fail the time check.
  const auto held = HoldFirstHost(std::chrono::seconds(30));
  const HWND hwnd = Open();
  wnd->StartNewsThread();
  ASSERT_TRUE(FirstHeldArrived(*held));
  const auto closing = std::chrono::steady_clock::now();
  PostMessage(hwnd, WM_CLOSE, 0, 0);
  testhooks::PumpUntilIdle();
  DropQueuedQuit();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(View(wnd).Threads().Pooled(PipelineThreads::kHome), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(10));

  // The window object outlives its window here, so the call is legal and has to be refused by the
  // object's own state.
  wnd->StartNewsThread();
  EXPECT_EQ(View(wnd).Threads().Pooled(PipelineThreads::kHome), 0u);
  wnd.reset();
  {
    std::lock_guard<std::mutex> guard(held->lock);
    // Still one arrival: the second StartNewsThread sent no request. Releasing afterwards lets the
    // handler return instead of sitting out its 30 seconds.
    EXPECT_EQ(held->arrived, 1);
    held->release = true;
  }
  held->changed.notify_all();
  EXPECT_EQ(Count(kFailedEvent), 0);
}

TEST_F(HomeTest, CachedPicturesAreKeptOrFetchedByTheirMd5) {
  StartHosts(1);
  struct Case {
    const char* name;
    const char* cached;  // content already in the cache, or nullptr
    bool md5Given, upper, served;
    int requests;
    bool endsAsServed;
  };
  // A cached file is kept when no MD5 is given, even a damaged one (0 requests), or when the MD5
  // matches in either letter case. "stale" does not match and is fetched once; a picture that
  // cannot be served is asked for twice and then given up. An empty cached text means a copy of
  // the served file.
  const Case cases[] = {
      {"missing", nullptr, true, false, true, 1, true},
      {"damaged, no md5 given", "damaged", false, false, true, 0, false},
      {"equal, upper case", "", true, true, true, 0, true},
      {"different", "stale", true, false, true, 1, true},
      {"failing twice", nullptr, true, false, false, 2, false},
  };
  std::string banners;
  std::vector<std::string> md5s;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string rel = "banner/c" + std::to_string(i) + ".png";
    std::string md5 = DrawServed(rel, publisher::PictureKind::Banner, static_cast<int>(i));
    // Stored before the upper-casing below, since the final check compares it with Md5Hex output
    // as it comes.
    md5s.push_back(md5);
    std::filesystem::create_directories(m_exeDir + "img/banner");
    if (c.cached != nullptr) {
      const std::string content = *c.cached ? std::string(c.cached) : testsupport::ReadFile(m_pictures + "/" + rel);
      ASSERT_TRUE(testsupport::WriteFile(Cache("banner", "c" + std::to_string(i) + ".png"), content));
    }
    // Removed after its MD5 was taken, so the answer still names a proper checksum for a picture
    // the host can no longer deliver.
    if (!c.served) std::filesystem::remove(m_pictures + "/" + rel);
    if (c.upper) {
      // toupper is undefined for negative values other than EOF, hence the cast through unsigned
      // char.
      for (char& ch : md5) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    }
    banners += std::string(i ? "," : "") + R"({"banner_id":"b)" + std::to_string(i) + R"(","img_url":")" + ImageBase() +
               "/" + rel + R"(","md5":")" + (c.md5Given ? md5 : "") + "\"}";
  }
  // Five cases, five banners: the most an answer keeps.
  m_hosts[0]->SetAnswer(200, R"({"code":0,"data":{"banners":[)" + banners + "]}}");
  Open();
  wnd->GetNewsConfig();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string rel = "banner/c" + std::to_string(i) + ".png";
    EXPECT_EQ(m_hosts[0]->PictureRequests(rel), c.requests);
    const std::string cached = testsupport::ReadFile(Cache("banner", "c" + std::to_string(i) + ".png"));
    EXPECT_EQ(publisher::Md5Hex(cached) == md5s[i], c.endsAsServed);
  }
  const std::vector<BannerInfo> stored = CAnnInfoMgr::GetInstance()->GetBanners();
  ASSERT_EQ(stored.size(), 5u);
  // The path is recorded even though this picture failed to download, so a stored localPath does
  // not prove that the file exists.
  EXPECT_EQ(stored[4].localPath, Cache("banner", "c4.png"));
  testhooks::PumpUntilIdle();
  EXPECT_TRUE(Has(recorder.seen, 101) && Has(recorder.seen, 131) && Has(recorder.seen, 103));
}

TEST_F(HomeTest, ToolbarPicturesLandUnderSafeNamesAndTheStoreHoldsTheirPaths) {
  StartHosts(1);
  DrawServed("toolbar/home.png", publisher::PictureKind::Icon);
  DrawServed("toolbar/home_hover.png", publisher::PictureKind::IconHover);
  DrawServed("toolbar/qr.png", publisher::PictureKind::Qr);
  DrawServed("banner/one.png");
  DrawServed("banner/two.png", publisher::PictureKind::Banner, 1);
  // FixtureAnswer computes the MD5s from the served files, so the pictures have to be drawn before
  // it runs.
  m_hosts[0]->SetAnswer(200, FixtureAnswer());
  Open();
  wnd->GetNewsConfig();
  const std::vector<ToolbarItemInfo> items = CToolbarMgr::GetInstance()->GetItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].localIconPath, Cache("toolbars", "home.png"));
  EXPECT_EQ(items[0].localHoverPath, Cache("toolbars", "home_hover.png"));
  ASSERT_EQ(items[0].menus.size(), 2u);
  EXPECT_EQ(items[0].menus[0].localPath, Cache("toolbars", "qr.png"));
  EXPECT_EQ(items[0].menus[1].localPath, "");
  for (const char* name : {"home.png", "home_hover.png", "qr.png"}) {
    EXPECT_TRUE(IsFileReadable(Utf8ToUnicode(Cache("toolbars", name)))) << name;
  }
  EXPECT_EQ(CToolbarMgr::GetInstance()->GetStartTime(), 1);
  EXPECT_EQ(CAnnInfoMgr::GetInstance()->GetNews().size(), 2u);
  EXPECT_EQ(CAnnInfoMgr::GetInstance()->GetMoreNews().href, "https://web.test/news");
  EXPECT_TRUE(wnd->GetDownloadApp().enable);
}

// A plain HTTP picture server for the scheme-less background URL.
class PlainPictures {
 public:
  explicit PlainPictures(publisher::LauncherInfo& info) {
    info.MountPictures(m_server);
    // Binding happens in the constructor and only the listening on the thread, so port() is valid
    // as soon as the object exists.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }
  // stop() makes listen_after_bind return; joining without it would block, and destroying a thread
  // that was not joined ends the program.
  ~PlainPictures() {
    m_server.stop();
    m_thread.join();
  }
  int port() const { return m_port; }

 private:
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
};

TEST_F(HomeTest, BackgroundIsReplacedOnlyByANewNameThatDownloads) {
  StartHosts(1);
  // Serves the pictures of host 0, so that host's request counter covers both servers. As a local
  // it is destroyed before TearDown clears m_hosts.
  PlainPictures plain(*m_hosts[0]);
  DrawServed("bg/new.png", publisher::PictureKind::Background);
  const std::string folder = UnicodeToUtf8(GetDocumentsSubFolder(L"/varnelmtolvane/"));
  CGameCilentRuntime* runtime = CGameCilentRuntime::GetInstance();
  const HWND hwnd = Open();

  struct Case {
    const char* name;
    std::string url;
    const char* recorded;  // file name of the recorded background
    bool replaced;
  };
  // The server behind this port speaks plain HTTP, so the case succeeds only if the missing scheme
  // is filled in as http.
  const std::string schemeless = "//127.0.0.1:" + std::to_string(plain.port()) + "/img/bg/new.png";
  const Case cases[] = {
      {"same name as recorded", ImageBase() + "/bg/new.png", "new.png", false},
      {"download fails", ImageBase() + "/bg/missing.png", "old.png", false},
      {"scheme-less, new name", schemeless, "old.png", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string recorded = folder + c.recorded;
    ASSERT_TRUE(testsupport::WriteFile(recorded, "old picture"));
    runtime->SetBgImagePath(Utf8ToUnicode(recorded));
    const int before = m_hosts[0]->PictureRequests("bg/new.png");
    View(wnd).SetBackgroundUrl(c.url);
    wnd->GeBgImage();
    if (!c.replaced) {
      EXPECT_EQ(runtime->BgImagePath(), Utf8ToUnicode(recorded));
      EXPECT_EQ(testsupport::ReadFile(recorded), "old picture");
      EXPECT_FALSE(HasTimer(hwnd, 22));
      continue;
    }
    EXPECT_EQ(m_hosts[0]->PictureRequests("bg/new.png"), before + 1);
    EXPECT_EQ(runtime->BgImagePath(), Utf8ToUnicode(folder + "new.png"));
    EXPECT_FALSE(std::filesystem::exists(recorded));
    // Saved at once: the settings file names the new picture.
    EXPECT_NE(testsupport::ReadFile(folder + "default.conf").find(folder + "new.png"), std::string::npos);
    EXPECT_TRUE(HasTimer(hwnd, 22));
    // The window takes the new picture while timer 22 runs, so the root's image is checked once
    // the timer has stopped, within 2 seconds.
    testhooks::PumpUntil([&] { return !HasTimer(hwnd, 22); }, 2000);
    EXPECT_NE(View(wnd).Controls().root->GetBkImage().find(Utf8ToUnicode(folder + "new.png")), std::wstring::npos);
  }
}

TEST_F(HomeTest, ChangedBackgroundUnderTheSameNameIsNotFetchedAgain) {
  StartHosts(1);
  const std::string md5 = DrawServed("bg/bg.png", publisher::PictureKind::Background);
  const std::string recorded = UnicodeToUtf8(GetDocumentsSubFolder(L"/varnelmtolvane/")) + "bg.png";
  // Variant 1 with another label gives other bytes than the served variant 0, so the recorded file
  // has the right name but not the MD5 in the answer. The name decides: no request is made and the
  // bytes stay.
  ASSERT_TRUE(publisher::DrawPicture(publisher::PictureKind::Background, 1, "older", recorded));
  const std::string older = testsupport::ReadFile(recorded);
  CGameCilentRuntime::GetInstance()->SetBgImagePath(Utf8ToUnicode(recorded));
  m_hosts[0]->SetAnswer(200, R"({"code":0,"data":{"launcher_background":{"url":")" + ImageBase() +
                                 R"(/bg/bg.png","md5":")" + md5 + "\"}}}");
  Open();
  wnd->GetNewsConfig();
  EXPECT_EQ(Count(L"launcher_mainInterface.get_main_asset.update_bgimage"), 1);
  EXPECT_NE(Last(L"launcher_mainInterface.get_main_asset.update_bgimage").ext.find("\"backimg_url\":\""),
            std::string::npos);
  wnd.reset();  // joins the background thread
  EXPECT_EQ(m_hosts[0]->PictureRequests("bg/bg.png"), 0);
  EXPECT_EQ(testsupport::ReadFile(recorded), older);
}

TEST_F(HomeTest, PayCentreButtonShowsOnlyWithItsPicture) {
  StartHosts(1);
  Open();
  struct Case {
    const char* name;
    std::string imgUrl;
    bool posted, shown;
    int requests;
  };
  const Case cases[] = {
      {"no picture URL", "", false, false, 0},
      {"picture failing twice", ImageBase() + "/pay/missing.png", true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.seen.clear();
    {
      WebPayInfo pay;
      pay.href = "https://web.test/pay";
      pay.imgUrl = c.imgUrl;
      pay.id = "pay1";
      View(wnd).SetWebPay(pay);
    }
    CGameLauncherWnd::InitGetPayImgThread(wnd.get());
    testhooks::PumpUntilIdle();
    // Message 132 is posted after a failed download too, so its arrival does not mean that the
    // button shows.
    EXPECT_EQ(Has(recorder.seen, 132), c.posted);
    EXPECT_EQ(View(wnd).Controls().webPayBtn->IsVisible(), c.shown);
    EXPECT_EQ(m_hosts[0]->PictureRequests("pay/missing.png"), c.requests);
  }
  // A picture that downloads shows the button and reports it.
  DrawServed("pay/pay.png", publisher::PictureKind::Pay);
  // Keeps the link and id of the last case and changes the picture alone. Events are not cleared
  // in this test, so the single show report below also proves that the two cases before it
  // reported none.
  WebPayInfo pay = wnd->GetWebPay();
  pay.imgUrl = ImageBase() + "/pay/pay.png";
  View(wnd).SetWebPay(pay);
  CGameLauncherWnd::InitGetPayImgThread(wnd.get());
  testhooks::PumpUntilIdle();
  EXPECT_TRUE(View(wnd).Controls().webPayBtn->IsVisible());
  EXPECT_EQ(Count(L"launcher_resourceNew.webpay.show"), 1);
}

TEST_F(HomeTest, ClicksOpenOnlyWebLinksAndFallBackToTheHomePage) {
  StartHosts(1);
  Open();
  struct Case {
    const char* name;
    bool pay;
    std::string link;
    std::string reported;
  };
  // The click report carries the link after the fallback: an empty one becomes the home page,
  // while "/tmp" is reported as it stands but not opened.
  const Case cases[] = {
      {"pay, empty link", true, "", "https://web.test/"},
      {"mobile, empty link", false, "", "https://web.test/"},
      {"pay link", true, "https://web.test/pay", "https://web.test/pay"},
      {"folder path refused", false, "/tmp", "/tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pay) {
      WebPayInfo pay = wnd->GetWebPay();
      pay.href = c.link;
      pay.id = "p";
      View(wnd).SetWebPay(pay);
      wnd->OnWebPayClick();
      EXPECT_NE(Last(L"launcher_resourceNew.webpay.click").ext.find("\"url\":\"" + c.reported + "\""),
                std::string::npos);
    } else {
      DownloadAppInfo app = wnd->GetDownloadApp();
      app.href = c.link;
      app.id = "a";
      View(wnd).SetDownloadApp(app);
      wnd->OnMobileTipsClick();
      EXPECT_NE(Last(L"launcher_resourceNew.mobileGame_downloadGuide.click").ext.find("\"url\":\"" + c.reported + "\""),
                std::string::npos);
    }
  }
  // Four clicks give three openings. A multiset keeps the home page twice and ignores the order in
  // which the openings were recorded.
  const std::multiset<std::string> expected = {"https://web.test/", "https://web.test/", "https://web.test/pay"};
  EXPECT_EQ(Opened(3), expected);
}
