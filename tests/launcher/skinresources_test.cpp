// The resource index, the language text table and the language helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/languagechoice.h"
#include "foundation/registry.h"
#include "tests/support/temp_home.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"

namespace {

// Feeds small JSON tables, XML indexes and language files to a skin resource manager and checks
// what it finds, refuses and leaves unchanged, then checks how the user's language is chosen. The
// fixture gives each of its tests a fresh manager and a temporary skin folder, so relative names
// resolve to files the test has just written. Within a test the loads share one manager, so a
// later lookup sees what earlier loads left. The language tests use no fixture: they steer the
// result through environment variables and the registry, which keep their values between calls, so
// the order of their steps matters.
class SkinResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // The zip and the skin folder are set through free functions, outside m_resources, so a fresh
    // manager alone would not clear what an earlier test left there.
    ClearSkinZip();
    // The trailing slash lets tests append a relative name directly to m_folder.
    m_folder = testsupport::MakeTempDir("skin") + "/";
    SetSkinFolder(m_folder);
  }
  void TearDown() override { SetSkinFolder(""); }

  CSkinResourceManager m_resources;
  std::string m_folder;
};

TEST_F(SkinResources, LookupTextCases) {
  // The literal is raw, so \r\n reaches the parser as a JSON escape and is stored as a real
  // carriage return and line feed.
  ASSERT_TRUE(m_resources.LoadTextTableJson(
      R"({"PRESENT": "Shown", "EMPTY": "", "NUMBER": 5, "NULLED": null, "": "nameless", "LINES": "a\r\nb"})"));
  // An id that has no non-empty string value comes back as itself, so a gap in the table shows up
  // as the id: NUMBER holds 5 and gives "NUMBER". A null id has no name to fall back on and gives
  // an empty text.
  struct Row {
    const char* name;
    const wchar_t* id;
    std::wstring expected;
  };
  const Row rows[] = {
      {"present", L"PRESENT", L"Shown"},
      {"missing", L"RESERVER_GAME", L"RESERVER_GAME"},
      {"empty value", L"EMPTY", L"EMPTY"},
      {"non-string value", L"NUMBER", L"NUMBER"},
      {"null value", L"NULLED", L"NULLED"},
      {"escaped line break", L"LINES", L"a\r\nb"},
      {"null id", nullptr, L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(m_resources.LookupText(row.id, nullptr), row.expected);
  }
  // A missing id is not added to the table.
  EXPECT_EQ(m_resources.LookupText(L"", nullptr), L"");
}

TEST_F(SkinResources, TextTableRefusesNonObjectsAndKeepsWhatItHad) {
  ASSERT_TRUE(m_resources.LoadTextTableJson(R"({"OK": "Fine"})"));
  // The array and the quoted text are valid JSON but not objects; the other two do not parse. The
  // lookup after each one proves that a refused load leaves the earlier table in place.
  for (const char* text : {"[1, 2]", "", "not json", "\"text\""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(m_resources.LoadTextTableJson(text));
    EXPECT_EQ(m_resources.LookupText(L"OK"), L"Fine");
  }
  // Comments and a raw line break inside a string load; later ids replace earlier ones.
  EXPECT_TRUE(m_resources.LoadTextTableJson("// c\n{\"NET_TRY_TEXT\": \"one\ntwo\", \"OK\": \"Again\"}"));
  EXPECT_EQ(m_resources.LookupText(L"NET_TRY_TEXT"), L"one\ntwo");
  EXPECT_EQ(m_resources.LookupText(L"OK"), L"Again");
}

TEST_F(SkinResources, IndexFromResXml) {
  ASSERT_TRUE(testsupport::WriteFile(m_folder + "res.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<Res>
  <Xml id="XML_LAUNCHER" path="xml/launcher.xml"/>
  <XML ID="en" PATH="lang/en.js"/>
  <Xml id="XML_LAUNCHER" path="xml/second.xml"/>
  <Group>
    <Image id="img_launcher_bg" path="img/launcher_bg.png"/>
    <Deeper><xml id="zh-Hant" path="lang/zh-Hant.js"/></Deeper>
  </Group>
  <Image/>
  <Image id="no_path"/>
  <Other id="x" path="y"/>
</Res>)"));
  ASSERT_TRUE(m_resources.LoadResourceIndex(L"res.xml", nullptr));
  EXPECT_STREQ(m_resources.FindXmlPath(L"XML_LAUNCHER"), L"xml/launcher.xml");  // first wins
  EXPECT_STREQ(m_resources.FindXmlPath(L"en"), L"lang/en.js");                  // letter case
  EXPECT_STREQ(m_resources.FindXmlPath(L"zh-Hant"), L"lang/zh-Hant.js");        // nesting
  EXPECT_STREQ(m_resources.FindImagePath(L"img_launcher_bg"), L"img/launcher_bg.png");
  // An entry needs both id and path. The next two lookups show that other element names are
  // skipped, and that Xml and Image ids are kept apart, so an image id finds nothing among the Xml
  // paths.
  EXPECT_EQ(m_resources.FindImagePath(L"no_path"), nullptr);
  EXPECT_EQ(m_resources.FindXmlPath(L"x"), nullptr);
  EXPECT_EQ(m_resources.FindXmlPath(L"img_launcher_bg"), nullptr);
  // XML text works as the name too; a missing file or broken XML is refused.
  EXPECT_TRUE(m_resources.LoadResourceIndex(LR"(<Res><Xml id="de" path="lang/de.js"/></Res>)", nullptr));
  EXPECT_STREQ(m_resources.FindXmlPath(L"de"), L"lang/de.js");
  EXPECT_FALSE(m_resources.LoadResourceIndex(L"missing.xml", nullptr));
  EXPECT_FALSE(m_resources.LoadResourceIndex(L"<Res><Xml", nullptr));
  EXPECT_FALSE(m_resources.LoadResourceIndex(MakeIntResource(132), L"ZIPRES"));  // no such resource
}

TEST_F(SkinResources, IndexWalksEveryElementChildWhateverComesFirst) {
  // Text, a comment or CDATA before the first element child must not turn the
  // group into a (nameless) entry and hide its children.
  const char* groups[] = {
      "<Group>loose text<Xml id=\"A\" path=\"a.xml\"/><Image id=\"B\" path=\"b.png\"/></Group>",
      "<Group><!-- note --><Xml id=\"A\" path=\"a.xml\"/><Image id=\"B\" path=\"b.png\"/></Group>",
      "<Group><![CDATA[x]]><Xml id=\"A\" path=\"a.xml\"/><Image id=\"B\" path=\"b.png\"/></Group>",
      "<Group><?pi x?><Group>t<Xml id=\"A\" path=\"a.xml\"/></Group><Image id=\"B\" path=\"b.png\"/></Group>",
  };
  for (const char* group : groups) {
    SCOPED_TRACE(group);
    // A new manager for each group; with a shared one, A and B from the first pass would hide a
    // failure in a later pass.
    CSkinResourceManager resources;
    const std::string text = std::string("<Res>") + group + "</Res>";
    ASSERT_TRUE(resources.LoadResourceIndex(std::wstring(text.begin(), text.end()).c_str(), nullptr));
    EXPECT_STREQ(resources.FindXmlPath(L"A"), L"a.xml");
    EXPECT_STREQ(resources.FindImagePath(L"B"), L"b.png");
  }
}

TEST_F(SkinResources, DeepIndexIsRefusedWithoutAddingEntries) {
  // Puts TOP before the groups and DEEP inside them: nested(2) gives TOP, then <G><G>DEEP</G></G>,
  // all within Res.
  auto nested = [](int depth) {
    std::wstring text = L"<Res><Xml id=\"TOP\" path=\"top.xml\"/>";
    for (int i = 0; i < depth; ++i) text += L"<G>";
    text += L"<Xml id=\"DEEP\" path=\"deep.xml\"/>";
    for (int i = 0; i < depth; ++i) text += L"</G>";
    return text + L"</Res>";
  };
  // Real indexes nest a level or two; a couple of hundred still loads.
  ASSERT_TRUE(m_resources.LoadResourceIndex(nested(200).c_str(), nullptr));
  EXPECT_STREQ(m_resources.FindXmlPath(L"DEEP"), L"deep.xml");
  // Without this reset, the entries of the successful load would still answer the null checks
  // below.
  m_resources.ResetMaps();
  for (int depth : {300, 100000}) {
    SCOPED_TRACE(depth);
    EXPECT_FALSE(m_resources.LoadResourceIndex(nested(depth).c_str(), nullptr));
    // TOP stands ahead of the deep part, so its absence shows that a refused index adds nothing,
    // not even entries that come before the excess depth.
    EXPECT_EQ(m_resources.FindXmlPath(L"TOP"), nullptr);
    EXPECT_EQ(m_resources.FindXmlPath(L"DEEP"), nullptr);
  }
}

TEST_F(SkinResources, TextTableRefusesJsonPastTheNestingLimit) {
  ASSERT_TRUE(m_resources.LoadTextTableJson(R"({"OK": "Fine"})"));
  // One text nests from the root, the other inside an object's value. The call has to return
  // false; an exception leaving it would fail the test too.
  for (const std::string& text : {std::string(1000, '['), "{\"A\": " + std::string(5000, '[')}) {
    EXPECT_FALSE(m_resources.LoadTextTableJson(text));
    EXPECT_EQ(m_resources.LookupText(L"OK"), L"Fine");
  }
}

TEST_F(SkinResources, LanguageFileSizeLimits) {
  // 4 MiB, or 4194304 bytes, is the largest size accepted; one byte more is refused.
  const size_t limit = 4u * 1024u * 1024u;
  ASSERT_TRUE(testsupport::WriteFile(m_folder + "lang/max.js", std::string(limit, 'x')));
  ASSERT_TRUE(testsupport::WriteFile(m_folder + "lang/over.js", std::string(limit + 1, 'x')));
  ASSERT_TRUE(testsupport::WriteFile(m_folder + "lang/empty.js", ""));
  size_t size = 99;
  std::unique_ptr<char[]> bytes;
  ASSERT_TRUE(m_resources.LoadLanguageFile(L"lang\\max.js", nullptr, size, bytes));  // backslashes read as "/"
  EXPECT_EQ(size, limit);
  ASSERT_TRUE(bytes);
  // The buffer holds one byte more than size reports, a terminator that lets the contents be read
  // as a C string.
  EXPECT_EQ(bytes[limit], '\0');
  // On the first pass bytes and size still hold the result for max.js, so a refused load must
  // clear both outputs and not just return false.
  for (const wchar_t* refused : {L"lang/over.js", L"lang/empty.js", L"lang/none.js"}) {
    EXPECT_FALSE(m_resources.LoadLanguageFile(refused, nullptr, size, bytes));
    EXPECT_FALSE(bytes);
    EXPECT_EQ(size, 0u);
  }
  // A null name, and below it a number packed into the pointer, succeed without any bytes. Callers
  // therefore have to test the buffer as well as the return value.
  EXPECT_TRUE(m_resources.LoadLanguageFile(nullptr, nullptr, size, bytes));
  EXPECT_FALSE(bytes);
  EXPECT_TRUE(m_resources.LoadLanguageFile(MakeIntResource(7), nullptr, size, bytes));
  EXPECT_FALSE(bytes);
}

TEST(UiLanguage, CurrentLanguageComesFromTheRegistryElseTheSystem) {
  // Both variables outrank LANG, so a value inherited from the caller's environment would decide
  // the result.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "zh_CN.UTF-8", 1);
  CRegistry registry;
  EXPECT_EQ(GetCurLanguage(), L"zh-Hans");  // no value yet
  ASSERT_EQ(registry.WriteString(L"SOFTWARE\\varnelmtolvane", L"Language", L"ko"), 0u);
  EXPECT_EQ(GetCurLanguage(), L"ko");
  ASSERT_EQ(registry.WriteString(L"SOFTWARE\\varnelmtolvane", L"Language", L""), 0u);
  EXPECT_EQ(GetCurLanguage(), L"zh-Hans");  // empty value
  // A damaged registry file reads as a missing value.
  ASSERT_TRUE(testsupport::WriteFile(std::string(getenv("XDG_CONFIG_HOME")) + "/varnel/registry/HKCU.json",
                                     std::string(1000, '[')));
  EXPECT_EQ(GetCurLanguage(), L"zh-Hans");
  unsetenv("LANG");
}

TEST(UiLanguage, SystemLanguageAndServerCodes) {
  struct Row {
    const char* lang;
    const wchar_t* expected;
  };
  // Mainland Chinese gives zh-Hans, English and the C locale give en, and the other locales here
  // give zh-Hant, Korean included, although ko is accepted when it comes from the registry.
  const Row rows[] = {{"zh_CN.UTF-8", L"zh-Hans"}, {"zh_TW.UTF-8", L"zh-Hant"}, {"en_GB.UTF-8", L"en"},
                      {"ja_JP.UTF-8", L"zh-Hant"}, {"ko_KR.UTF-8", L"zh-Hant"}, {"C", L"en"},
                      {"fr_FR.UTF-8", L"zh-Hant"}, {"zh_HK", L"zh-Hant"}};
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lang);
    setenv("LANG", row.lang, 1);
    EXPECT_EQ(GetSystemLanguage(), row.expected);
  }
  // LANG still holds zh_HK from the last row, which would give zh-Hant, so zh-Hans can only come
  // from LC_MESSAGES.
  setenv("LC_MESSAGES", "zh_CN.UTF-8", 1);  // LC_MESSAGES before LANG
  EXPECT_EQ(GetSystemLanguage(), L"zh-Hans");
  setenv("LC_ALL", "en_US.UTF-8", 1);  // LC_ALL before both
  EXPECT_EQ(GetSystemLanguage(), L"en");
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");

  // The match is exact and case-sensitive: zh-hans passes through unchanged, as does en.
  EXPECT_EQ(LanguageToServerCode(L"zh-Hans"), L"cn");
  EXPECT_EQ(LanguageToServerCode(L"zh-Hant"), L"zh");
  EXPECT_EQ(LanguageToServerCode(L"zh-hans"), L"zh-hans");
  EXPECT_EQ(LanguageToServerCode(L"en"), L"en");
}

}  // namespace
