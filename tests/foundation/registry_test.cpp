// Registry values through CRegistry and the store behind it, and the two URL encoders.
#include "foundation/registry.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"

namespace {

// Input and expected text are std::string so that a row can hold a NUL byte, given with an
// explicit length.
struct EncodeCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Works byte by byte and writes upper-case hex, so both bytes of a-umlaut are escaped separately
// and a lone \xE4 simply becomes %E4. Slashes and "&" are escaped too, so this suits a single
// component and not a whole URL.
TEST(UrlEncoders, EncodeKeepsOnlyUnreservedCharacters) {
  const EncodeCase cases[] = {
      {"blank", "a b", "a%20b"},
      {"unreserved marks", "~-._", "~-._"},
      {"letters and digits", "AZaz09", "AZaz09"},
      {"high byte", "\xE4", "%E4"},
      {"plus", "+", "%2B"},
      {"URL structure", "/:?=&%", "%2F%3A%3F%3D%26%25"},
      {"UTF-8 of a-umlaut", "\xC3\xA4", "%C3%A4"},
      {"NUL and DEL", std::string("\0\x7F", 2), "%00%7F"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CURLEncode encoder;
    EXPECT_EQ(encoder.Encode(c.input), c.expected);
  }
}

// Takes a whole URL. "%" stays as it is, so "a%20b" does not turn into "a%2520b". Unlike Encode,
// it decodes the text as UTF-8 first: an invalid byte becomes U+FFFD, which is escaped as
// %EF%BF%BD.
TEST(UrlEncoders, EscapeUrlKeepsPrintableAsciiAndEscapesTheRest) {
  const EncodeCase cases[] = {
      {"plain URL with escapes and plus", "https://cdn.example.com/a%20b/c+d?x=1&y=~",
       "https://cdn.example.com/a%20b/c+d?x=1&y=~"},
      {"blank", "a b", "a%20b"},
      {"a-umlaut", "\xC3\xA4", "%C3%A4"},
      {"CR LF", "a\r\nb", "a%0D%0Ab"},
      {"DEL", "\x7F", "%7F"},
      {"invalid byte", "x\xE4y", "x%EF%BF%BDy"},
      {"non-BMP", "\xF0\x9F\x98\x80", "%F0%9F%98%80"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeUrl(c.input), c.expected);
  }
}

}  // namespace

namespace {

using namespace platform;

// XDG_CONFIG_HOME must be set before the first call, since a std::string cannot be built from a
// null pointer. It is read anew on every call.
std::string RegistryDir() { return std::string(getenv("XDG_CONFIG_HOME")) + "/varnel/registry"; }
std::string CurrentUserFile() { return RegistryDir() + "/HKCU.json"; }

// Puts the low byte first, as the registry stores text: U+4E2D becomes 2D 4E. No terminator is
// added, so a caller that wants one puts it into the text.
std::vector<uint8_t> Utf16Bytes(const std::u16string& units) {
  std::vector<uint8_t> bytes;
  for (const char16_t u : units) {
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  }
  return bytes;
}

// Stores raw data through the platform calls, as an installer would.
void SeedValue(const std::wstring& subKey, const std::wstring& name, uint32_t type, const std::vector<uint8_t>& data) {
  HKEY key = nullptr;
  // Creates the key if it is absent, so a test can seed an empty store. A failed ASSERT leaves
  // only this helper, not the calling test.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
  // The size counts bytes and the data goes in as given, which lets a test store text without a
  // terminator or with no bytes at all.
  ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, data.data(), static_cast<uint32_t>(data.size())), 0);
  RegCloseKey(key);
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  // Drops the file type and keeps the permission bits: a folder with mode 040700 gives 0700. A
  // path that cannot be examined gives 0, which no test expects.
  return st.st_mode & 07777;
}

// Reads the store's file without going through CRegistry, so a test sees the stored spelling and
// terminators. Text that does not parse gives a null value, for which isObject and isMember are
// false.
Json::Value ParseFile(const std::string& path) {
  const std::string bytes = testsupport::ReadFile(path);
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value doc;
  std::string errors;
  if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &doc, &errors)) return Json::Value();
  return doc;
}

const std::wstring kKey = L"SOFTWARE\\varnelmtolvane";

TEST(Registry, MissingKeyOrValueGivesNotFoundAndLeavesTheText) {
  CRegistry registry;
  std::wstring text = L"keep";
  uint32_t type = 99;
  // 2 is ERROR_FILE_NOT_FOUND. The values "keep" and 99 show that a failed read leaves both output
  // arguments alone.
  EXPECT_EQ(registry.ReadString(kKey, L"Language", text, type), 2u);
  EXPECT_EQ(text, L"keep");
  EXPECT_EQ(type, 99u);
  // Holds only if nothing has been written under this XDG_CONFIG_HOME before.
  EXPECT_FALSE(std::filesystem::exists(RegistryDir())) << "a read never creates the store";

  // Now the key exists and only the value is missing. The answer is the same 2, so a caller cannot
  // tell the two cases apart.
  ASSERT_EQ(registry.WriteString(kKey, L"Other", L"x"), 0u);
  EXPECT_EQ(registry.ReadString(kKey, L"Language", text, type), 2u);
  EXPECT_EQ(text, L"keep");
}

TEST(Registry, DwordValueReadsAsSuccessWithoutText) {
  // Four bytes, low byte first, make the number 7.
  SeedValue(kKey, L"Count", REG_DWORD, {7, 0, 0, 0});
  CRegistry registry;
  std::wstring text = L"keep";
  uint32_t type = 99;
  // Success alone does not mean that there is text: for a number the call gives 0, sets the type
  // to 0 instead of REG_DWORD and leaves the text unchanged. Callers have to look at the type as
  // well.
  EXPECT_EQ(registry.ReadString(kKey, L"Count", text, type), 0u);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(text, L"keep");
}

// The cases lie around a buffer of 260 bytes, which is 130 UTF-16 units with the terminator: 129
// letters need exactly 260 bytes, 130 need 262. Sizes count UTF-16 units, although wchar_t is
// wider here and holds the emoji in one element.
TEST(Registry, StringValuesReadWholeAcrossTheFirstBufferSize) {
  const std::wstring emoji = L"\U0001F600";
  struct Case {
    const char* name;
    std::wstring text;
  } cases[] = {
      {"129 characters fit the first query", std::wstring(129, L'a')},
      {"130 characters need the second query", std::wstring(130, L'b')},
      {"300 characters", std::wstring(300, L'c')},
      {"surrogate pair ending exactly at 260 bytes", std::wstring(127, L'd') + emoji},
      {"surrogate pair crossing 260 bytes", std::wstring(128, L'e') + emoji},
      {"empty", L""},
      {"non-ASCII", L"\u00e4\u4e2d"},
  };
  CRegistry registry;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same value is overwritten in each round, so a short text after a long one also shows
    // that no old tail remains.
    ASSERT_EQ(registry.WriteString(kKey, L"GameInstallPath", c.text), 0u);
    // The old text must be replaced even when the stored text is empty.
    std::wstring text = L"old";
    uint32_t type = 0;
    EXPECT_EQ(registry.ReadString(kKey, L"GameInstallPath", text, type), 0u);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(type, REG_SZ);
  }
}

// The text needs 128 * 2 + 4 + 2 = 262 bytes. With room for 260 the call fails but still reports
// the full size, so a caller can allocate that much and ask again.
TEST(Registry, QueryReportsTheUtf16SizeWhenTheBufferIsTooSmall) {
  CRegistry registry;
  ASSERT_EQ(registry.WriteString(kKey, L"v", std::wstring(128, L'e') + L"\U0001F600"), 0u);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey.c_str(), 0, KEY_READ, &key), 0);
  std::vector<uint8_t> buffer(260);
  uint32_t size = 260;
  uint32_t type = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"v", nullptr, &type, buffer.data(), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 262u) << "128 units, a surrogate pair and the terminator";
  uint32_t sizeOnly = 0;
  // Without a buffer the call is a plain question for the size: it succeeds, even though the size
  // passed in is 0.
  EXPECT_EQ(RegQueryValueExW(key, L"v", nullptr, nullptr, nullptr, &sizeOnly), 0);
  EXPECT_EQ(sizeOnly, 262u);
  EXPECT_EQ(RegCloseKey(key), 0);
}

TEST(Registry, StringTypesKeepTheirStoredForm) {
  // The terminator is added by hand because Utf16Bytes appends none. %HOME% must come back
  // unexpanded.
  SeedValue(kKey, L"Expand", REG_EXPAND_SZ, Utf16Bytes(std::u16string(u"%HOME%\\x") + u'\0'));
  // The explicit length keeps the inner NULs. Reading removes just one terminator, so five stored
  // units give the four characters "a\0b\0".
  SeedValue(kKey, L"Multi", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0b\0\0", 5)));
  // Only four bytes are stored. The reader must not take the last letter for a terminator and cut
  // it off.
  SeedValue(kKey, L"NoTerminator", REG_SZ, Utf16Bytes(u"en"));
  SeedValue(kKey, L"NoData", REG_SZ, {});

  struct Case {
    const wchar_t* name;
    std::wstring text;
    uint32_t type;
  } cases[] = {
      {L"Expand", L"%HOME%\\x", REG_EXPAND_SZ},
      {L"Multi", std::wstring(L"a\0b\0", 4), REG_MULTI_SZ},
      {L"NoTerminator", L"en", REG_SZ},
      {L"NoData", L"", REG_SZ},
  };
  CRegistry registry;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.name)));
    std::wstring text = L"old";
    uint32_t type = 0;
    EXPECT_EQ(registry.ReadString(kKey, c.name, text, type), 0u);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(type, c.type);
  }
}

// The second write finds the existing key and value despite the other spelling and changes the
// data only. A third spelling then reads "two".
TEST(Registry, NamesCompareWithoutLetterCaseAndKeepTheFirstSpelling) {
  CRegistry registry;
  ASSERT_EQ(registry.WriteString(L"Software\\VarnelPelloran", L"Udid2", L"one"), 0u);
  ASSERT_EQ(registry.WriteString(L"SOFTWARE\\VARNELPELLORAN", L"UDID2", L"two"), 0u);
  std::wstring text;
  uint32_t type = 0;
  EXPECT_EQ(registry.ReadString(L"software\\varnelpelloran", L"udid2", text, type), 0u);
  EXPECT_EQ(text, L"two");

  // The file itself shows that there is one entry and not two: a key is stored under its full path
  // as a single member, spelled as in the first write.
  const Json::Value doc = ParseFile(CurrentUserFile());
  ASSERT_TRUE(doc.isMember("Software\\VarnelPelloran"));
  EXPECT_FALSE(doc.isMember("SOFTWARE\\VARNELPELLORAN"));
  EXPECT_EQ(doc["Software\\VarnelPelloran"].getMemberNames(), std::vector<std::string>{"Udid2"});
}

TEST(Registry, CreatingAKeyCreatesItsParents) {
  CRegistry registry;
  ASSERT_EQ(registry.WriteString(L"SOFTWARE\\Varnel\\Deep", L"v", L"x"), 0u);
  // A single write must make each level of the path openable, again in any letter case.
  for (const wchar_t* path : {L"software", L"Software\\varnel", L"SOFTWARE\\VARNEL\\DEEP"}) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key), 0);
    RegCloseKey(key);
  }
  // Opening does not create: a sibling that was never written stays missing, although its parent
  // exists.
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Other", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, WrittenFileHoldsTheTerminatorAndIsPrivate) {
  CRegistry registry;
  ASSERT_EQ(registry.WriteString(kKey, L"Language", L"en"), 0u);
  const std::string bytes = testsupport::ReadFile(CurrentUserFile());
  EXPECT_NE(bytes.find("\"en\\u0000\""), std::string::npos) << bytes;
  const Json::Value doc = ParseFile(CurrentUserFile());
  const Json::Value& value = doc["SOFTWARE\\varnelmtolvane"]["Language"];
  EXPECT_EQ(value["type"].asUInt(), 1u);
  EXPECT_EQ(value["data"].asString(), std::string("en\0", 3));
  EXPECT_EQ(ModeOf(RegistryDir()), 0700u);
  EXPECT_EQ(ModeOf(CurrentUserFile()), 0600u);
  EXPECT_FALSE(std::filesystem::exists(RegistryDir() + "/HKLM.json")) << "roots have their own files";
}

TEST(Registry, ExistingFolderOpenToOthersIsMadePrivate) {
  std::filesystem::create_directories(RegistryDir());
  // chmod sets the mode exactly, since the mode that create_directories gives depends on the
  // umask.
  ASSERT_EQ(chmod(RegistryDir().c_str(), 0755), 0);
  CRegistry registry;
  // A write has to tighten a folder it finds, not only one it creates, because other users could
  // otherwise reach the store.
  ASSERT_EQ(registry.WriteString(kKey, L"Language", L"en"), 0u);
  EXPECT_EQ(ModeOf(RegistryDir()), 0700u);
  EXPECT_EQ(ModeOf(CurrentUserFile()), 0600u);
}

TEST(Registry, DeleteValueRemovesOnlyThatValue) {
  CRegistry registry;
  ASSERT_EQ(registry.WriteString(kKey, L"EventA", L"a"), 0u);
  ASSERT_EQ(registry.WriteString(kKey, L"EventB", L"b"), 0u);
  // Deleting ignores letter case too. The second attempt and the missing key both give 2, so
  // "already gone" looks the same as "never there".
  EXPECT_EQ(registry.DeleteValue(kKey, L"eventa"), 0u);
  EXPECT_EQ(registry.DeleteValue(kKey, L"EventA"), 2u);
  EXPECT_EQ(registry.DeleteValue(L"SOFTWARE\\Missing", L"EventA"), 2u);

  std::wstring text;
  uint32_t type = 0;
  EXPECT_EQ(registry.ReadString(kKey, L"EventA", text, type), 2u);
  EXPECT_EQ(registry.ReadString(kKey, L"EventB", text, type), 0u);
  EXPECT_EQ(text, L"b");
}

TEST(Registry, BlockedFolderAnswersAccessDenied) {
  // A plain file stands where the store's folder belongs. Every operation then answers 5,
  // ERROR_ACCESS_DENIED, and not 2, so an unusable store is not mistaken for a missing value.
  ASSERT_TRUE(testsupport::WriteFile(RegistryDir(), "not a folder"));
  CRegistry registry;
  std::wstring text = L"keep";
  uint32_t type = 0;
  EXPECT_EQ(registry.WriteString(kKey, L"v", L"x"), 5u);
  EXPECT_EQ(registry.ReadString(kKey, L"v", text, type), 5u);
  EXPECT_EQ(registry.DeleteValue(kKey, L"v"), 5u);
  EXPECT_EQ(text, L"keep");
  EXPECT_EQ(testsupport::ReadFile(RegistryDir()), "not a folder");
}

// Text that is no JSON and JSON of the wrong shape are treated alike, with 1009, ERROR_BADDB. The
// shape cases include an array as root, a number in place of a key, and text stored under type 4,
// REG_DWORD.
TEST(Registry, DamagedRootFileIsReportedAndNeverOverwritten) {
  const std::string damaged[] = {
      "{\"SOFTWARE\\\\x\": {\"v\": {\"type\": 1, \"data\": \"a\\u0000\"}",  // cut short
      "garbage",
      "[]",
      "{\"k\": 5}",
      "{\"k\": {\"v\": {\"type\": 4, \"data\": \"7\"}}}",
      "{\"k\": {\"v\": {\"type\": 3, \"data\": \"xyz\"}}}",
      std::string(1000, '['),  // past the reader's nesting limit
  };
  CRegistry registry;
  for (const auto& bytes : damaged) {
    SCOPED_TRACE(bytes);
    ASSERT_TRUE(testsupport::WriteFile(CurrentUserFile(), bytes));
    std::wstring text = L"keep";
    uint32_t type = 0;
    EXPECT_EQ(registry.ReadString(L"k", L"v", text, type), 1009u);
    EXPECT_EQ(registry.WriteString(L"k", L"v", L"new"), 1009u);
    EXPECT_EQ(registry.DeleteValue(L"k", L"v"), 1009u);
    EXPECT_EQ(text, L"keep");
    // Had a write or delete started again from an empty document, the user's remaining data would
    // be lost, so the bytes must be unchanged after all three calls.
    EXPECT_EQ(testsupport::ReadFile(CurrentUserFile()), bytes);
  }
}

// Each write reads the whole file, changes it and stores it again. Without a lock across
// processes, one child could overwrite what the other has just added, and fewer than 400 values
// would remain.
TEST(Registry, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kValuesEach = 200;
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    // Both children are started before either is waited for, so that their writes overlap.
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      CRegistry registry;
      // Failures are counted and passed on through the exit status, because a gtest failure
      // recorded in the child would not reach the parent.
      int failures = 0;
      for (int i = 0; i < kValuesEach; ++i) {
        const std::wstring name = L"p" + std::to_wstring(p) + L"_" + std::to_wstring(i);
        if (registry.WriteString(kKey, name, name) != 0) ++failures;
      }
      // _exit ends the child here. Returning would let it carry on with the remaining tests and
      // the parent's exit handlers.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Json::Value doc = ParseFile(CurrentUserFile());
  ASSERT_TRUE(doc.isObject()) << "file is valid JSON";
  const Json::Value& values = doc["SOFTWARE\\varnelmtolvane"];
  EXPECT_EQ(values.size(), 2u * kValuesEach);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kValuesEach; ++i) {
      const std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
      // Each value holds its own name, so an entry that received another entry's data is noticed,
      // not just a missing one.
      ASSERT_EQ(values[name]["data"].asString(), name + std::string(1, '\0'));
    }
  }
  CRegistry registry;
  std::wstring text;
  uint32_t type = 0;
  EXPECT_EQ(registry.ReadString(kKey, L"p1_199", text, type), 0u);
  EXPECT_EQ(text, L"p1_199");
}

}  // namespace
