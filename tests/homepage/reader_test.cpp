// The launcher-information reader, link records and cache names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamelauncher/cachename.h"
#include "gamelauncher/homepage.h"

namespace {

// Holds everything ReadLauncherInfoReply writes, with its return value in ok, so that a test can
// make one call and then look only at the parts it is about.
struct Reply {
  bool ok = false;
  std::vector<BannerInfo> banners;
  std::vector<NewsTypeInfo> news;
  MoreNewsInfo more;
  DownloadAppInfo app;
  std::vector<ToolbarItemInfo> toolbars;
  std::string backgroundUrl, backgroundMd5, message;
  WebPayInfo pay;
};

// Every call starts from a fresh Reply, so no case sees what an earlier one left. It follows that
// this helper cannot show whether old output is cleared; the test for that calls the reader
// directly.
Reply Read(const std::string& body) {
  Reply r;
  r.ok = ReadLauncherInfoReply(body, r.banners, r.news, r.more, r.app, r.toolbars, r.backgroundUrl, r.pay,
                               r.backgroundMd5, r.message);
  return r;
}

// Builds a JSON array of count copies of element, with each "$i" replaced by the copy's index:
// Repeat(2, "{\"a\":\"$i\"}") gives [{"a":"0"},{"a":"1"}]. Calls can be nested, because the inner
// one runs first and has replaced its own "$i" before the outer one looks for any.
std::string Repeat(int count, const std::string& element) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    std::string e = element;
    for (size_t at = e.find("$i"); at != std::string::npos; at = e.find("$i")) e.replace(at, 2, std::to_string(i));
    out += (i ? "," : "") + e;
  }
  return out + "]";
}

// Wraps members in an answer with code 0. The argument is the inside of the data object, without
// its braces, so several members are joined by commas in the text passed in.
std::string Data(const std::string& members) { return R"({"code":0,"data":{)" + members + "}}"; }

}  // namespace

TEST(LauncherInfoReaderTest, ListsAreCutToTheirLimitsInAnswerOrder) {
  // Each list is longer than its limit: 12 news types for 10, 15 details in each for 10, and below
  // 7 banners for 5 and 9 toolbar items for 8. Ids count up from 0, so the last id kept shows that
  // the cut is made at the end and the order is unchanged.
  const std::string news =
      Repeat(12, R"({"title":"t$i","title_id":"$i","details":)" + Repeat(15, R"({"new_id":"$i","text":"x"})") + "}");
  const std::string body = Data(R"("banners":)" + Repeat(7, R"({"banner_id":"b$i"})") + R"(,"news":)" + news +
                                R"(,"tool_bars":)" + Repeat(9, R"({"toolbar_id":"t$i"})"));
  const Reply r = Read(body);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.banners.size(), 5u);
  EXPECT_EQ(r.banners.front().banner_id, "b0");
  EXPECT_EQ(r.banners.back().banner_id, "b4");
  ASSERT_EQ(r.news.size(), 10u);
  // The limit of ten details holds for each news type by itself, not for all types together.
  for (const NewsTypeInfo& type : r.news) EXPECT_EQ(type.items.size(), 10u) << type.title;
  EXPECT_EQ(r.news[9].title, "t9");
  EXPECT_EQ(r.news[3].items[9].new_id, "9");
  ASSERT_EQ(r.toolbars.size(), 8u);
  EXPECT_EQ(r.toolbars[7].toolbar_id, "t7");
  // The entries carry nothing but an id, so these two are the values an item gets when the answer
  // does not mention them.
  EXPECT_TRUE(r.toolbars[0].visible);
  EXPECT_EQ(r.toolbars[0].menuEnabled, 1);
}

TEST(LauncherInfoReaderTest, MenusKeepOnePictureAndFourTextsInAnswerOrder) {
  // Traced through: p1 takes the one picture place, t1 to t4 take the four text places, and p2,
  // t5, p3 and t6 are dropped. p2 has no type and comes when only two texts are kept, so its loss
  // shows that it does not count as a text.
  const std::string menus = R"([{"type":"MENU_PIC","menu_id":"p1"},{"type":"MENU_TEXT","menu_id":"t1"},
    {"type":"MENU_TEXT","menu_id":"t2"},{"menu_id":"p2"},{"type":"MENU_TEXT","menu_id":"t3"},
    {"type":"MENU_TEXT","menu_id":"t4"},{"type":"MENU_TEXT","menu_id":"t5"},{"type":"menu_text","menu_id":"p3"},
    {"type":"MENU_TEXT","menu_id":"t6"}])";
  const Reply r = Read(Data(R"("tool_bars":[{"toolbar_id":"x","menus":)" + menus + "}]"));
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.toolbars.size(), 1u);
  std::vector<std::string> kept;
  // Joining id and kind lets one comparison check the number, the order and the kind of the
  // entries: 1 is a picture, 2 a text.
  for (const ToolbarMenuInfo& m : r.toolbars[0].menus) kept.push_back(m.menu_id + ":" + std::to_string(m.kind));
  EXPECT_EQ(kept, (std::vector<std::string>{"p1:1", "t1:2", "t2:2", "t3:2", "t4:2"}));
  // "menu_text" in another case is a picture entry: with the picture slot taken it is dropped.
  const Reply lower = Read(Data(R"("tool_bars":[{"menus":[{"type":"menu_text","menu_id":"q"}]}])"));
  ASSERT_TRUE(lower.ok);
  ASSERT_EQ(lower.toolbars[0].menus.size(), 1u);
  EXPECT_EQ(lower.toolbars[0].menus[0].kind, 1);
}

TEST(LauncherInfoReaderTest, ValuesAndKindsAsTheAnswerTableSays) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  // An empty data object fails by itself, so the cases about code carry "x":1 to get past that
  // check; an unknown member does no harm. For a list, null, a scalar or an empty object is
  // accepted, while a non-empty object or a scalar element fails the whole answer.
  const Case cases[] = {
      {"not json", "<html>", false},
      {"data missing", R"({"code":0})", false},
      {"data null", R"({"code":0,"data":null})", false},
      {"data empty object", R"({"code":0,"data":{}})", false},
      {"data empty array", R"({"code":0,"data":[]})", false},
      {"data an array", R"({"code":0,"data":[1]})", false},
      {"code as text", R"({"code":"0","data":{"x":1}})", false},
      {"code null counts as 0", R"({"code":null,"data":{"x":1}})", true},
      {"code missing counts as 0", R"({"data":{"x":1}})", true},
      {"object as href", Data(R"("banners":[{"href":{"a":1}}])"), false},
      {"array as text", Data(R"("news":[{"title":[1]}])"), false},
      {"enable as text", Data(R"("download_app":{"enable":"1"})"), false},
      {"non-empty object as banners", Data(R"("banners":{"a":1})"), false},
      {"empty object as banners", Data(R"("banners":{},"x":1)"), true},
      {"scalar as banners", Data(R"("banners":7)"), true},
      {"null lists", Data(R"("banners":null,"news":null,"tool_bars":null,"x":1)"), true},
      {"scalar banner element", Data(R"("banners":[3])"), false},
      {"webPay as array", Data(R"("webPay":[1])"), false},
      {"more_news as text", Data(R"("more_news":"x")"), false},
      {"details missing", Data(R"("news":[{"title":"t"}])"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.body).ok, c.ok);
  }
}

TEST(LauncherInfoReaderTest, TextsTakeTheLibrarysStringConversion) {
  // Texts may arrive as other JSON kinds: 7 becomes "7", null an empty text and true "true". The
  // enable member is a number, and 2 counts as on just as 1 would.
  const Reply r = Read(Data(R"("banners":[{"banner_id":7,"href":12345,"img_url":null,"md5":true}],
    "news":[{"title":"t"}],"download_app":{"enable":2,"href":"h","id":"a"},
    "launcher_background":{"url":"//cdn/bg.png","md5":"ABC"},"webPay":{"imgUrl":"i","href":"p","md5":"m","id":"w"},
    "more_news":{"href":"mh","id":"mi"})"));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.banners[0].banner_id, "7");
  EXPECT_EQ(r.banners[0].href, "12345");
  EXPECT_EQ(r.banners[0].img_url, "");
  EXPECT_EQ(r.banners[0].md5, "true");
  ASSERT_EQ(r.news.size(), 1u);
  EXPECT_TRUE(r.news[0].items.empty());
  EXPECT_TRUE(r.app.enable);
  EXPECT_EQ(r.backgroundUrl, "//cdn/bg.png");
  EXPECT_EQ(r.backgroundMd5, "ABC");
  // The four values differ, so the joined text would also show two fields that had been swapped.
  EXPECT_EQ(r.pay.imgUrl + r.pay.href + r.pay.md5 + r.pay.id, "ipmw");
  EXPECT_EQ(r.more.href + r.more.id, "mhmi");
}

TEST(LauncherInfoReaderTest, FailureCodeTakesTheMessageAndOutputsAreEmptiedOnEntry) {
  // The outputs start out filled, as they would be on a second fetch, so a value the reader does
  // not touch can be told from one it empties.
  std::vector<BannerInfo> banners(2);
  std::vector<NewsTypeInfo> news(1);
  std::vector<ToolbarItemInfo> toolbars(3);
  MoreNewsInfo more{"h", "i"};
  DownloadAppInfo app{"kept", "kept", true};
  std::string backgroundUrl = "old", backgroundMd5 = "kept", message = "kept";
  WebPayInfo pay{"a", "b", "c", "d", "e"};
  EXPECT_FALSE(ReadLauncherInfoReply(R"({"code":1,"message":"busy"})", banners, news, more, app, toolbars,
                                     backgroundUrl, pay, backgroundMd5, message));
  EXPECT_EQ(message, "busy");
  EXPECT_TRUE(banners.empty() && news.empty() && toolbars.empty());
  // A joined text is empty only when each of its parts is, so one comparison covers them all.
  EXPECT_EQ(more.href + more.id + backgroundUrl, "");
  EXPECT_EQ(pay.href + pay.imgUrl + pay.localPath + pay.md5 + pay.id, "");
  // The mobile guide and the background MD5 are left as they were.
  EXPECT_EQ(app.href, "kept");
  EXPECT_TRUE(app.enable);
  EXPECT_EQ(backgroundMd5, "kept");
}

TEST(LinkInfoTest, JsonTextBothWays) {
  EXPECT_EQ(LinkInfoToJson(2, 0, "u", "7"), R"({"id":"7","index":2,"title_index":0,"url":"u"})");
  // Text that does not parse empties url and id but leaves both numbers as they were, here 5 and
  // 6.
  std::string url = "x", id = "y";
  int32_t index = 5, titleIndex = 6;
  EXPECT_FALSE(LinkInfoFromJson("not json", url, id, index, titleIndex));
  EXPECT_EQ(url + id, "");
  EXPECT_EQ(index, 5);
  EXPECT_EQ(titleIndex, 6);
  // A quote and a backslash have to be escaped in JSON; the round trip shows that they come back
  // unchanged.
  EXPECT_TRUE(LinkInfoFromJson(LinkInfoToJson(3, 4, "https://a/\"q\"", "i\\d"), url, id, index, titleIndex));
  EXPECT_EQ(url, "https://a/\"q\"");
  EXPECT_EQ(id, "i\\d");
  EXPECT_EQ(index, 3);
  EXPECT_EQ(titleIndex, 4);
  // An object without members does parse, so the numbers are written: they go from the 3 and 4 of
  // the round trip to 0, unlike after the failed parse above.
  EXPECT_TRUE(LinkInfoFromJson("{}", url, id, index, titleIndex));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(titleIndex, 0);
}

TEST(CacheNameTest, ServerNamesBecomeSafeNamesInsideTheirFolder) {
  std::string md5OfSlash, md5OfDots;
  struct Case {
    const char* url;
    std::string name;
  };
  const std::string longName(300, 'a');
  // An empty name marks a URL whose last part cannot be used, so the MD5 form is expected. The
  // query and fragment are cut off before the last slash is looked for, which is why
  // "?a=/../../etc" leaves nothing. A space, a percent sign and a backslash each become an
  // underscore, and "%2F" is not decoded into a slash.
  const Case cases[] = {
      {"https://cdn.test/img/b.png?x=1#f", "b.png"},
      {"https://cdn.test/img/x y%2F.png", "x_y_2F.png"},
      {"https://cdn.test/img/..", ""},
      {"https://cdn.test/img/", ""},
      {"https://cdn.test/img/.", ""},
      {"https://cdn.test/img/?a=/../../etc", ""},
      {"no-slash.png", "no-slash.png"},
      {"https://cdn.test/a\\..\\..\\evil.png", "a_.._.._evil.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string name = CacheFileName(c.url);
    if (c.name.empty()) {
      // The URL's MD5: 32 lower-case hex digits, different per URL.
      EXPECT_EQ(name.size(), 32u);
      EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
    } else {
      EXPECT_EQ(name, c.name);
    }
    const std::string path = CachePath("/cache/img/banner/", c.url);
    EXPECT_EQ(path, "/cache/img/banner/" + name);
  }
  // Both URLs end in the same unusable "..", yet they must not share one cached file.
  EXPECT_NE(CacheFileName("https://a/.."), CacheFileName("https://b/.."));
  EXPECT_EQ(CacheFileName("https://cdn.test/" + longName), std::string(120, 'a'));
  // A folder text without a slash gives an empty path, not a name glued to the folder's own.
  EXPECT_EQ(CachePath("no-slash", "https://a/b.png"), "");
}
