/*
 * Checks the way of a PackageRecord to disk and back: styled JSON, enciphered with the configured
 * key into one line of upper-case hex, ended by CR LF. The JSON tests need neither key nor file,
 * while the Records fixture sets the key and a temporary path before each of its tests. Those
 * tests write with WritePackageRecords, alter the bytes or the folder themselves, and then look at
 * the count, the list and the log that ReadPackageRecords leaves. The last test covers the step
 * from a version text to the path of the data file.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <vector>

#include "foundation/aescipher.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/packagerecord.h"
#include "foundation/utils.h"
#include "tests/foundation/stdout_capture.h"
#include "tests/support/temp_home.h"

namespace {

// Used as EXPECT_TRUE(a == b) and not through EXPECT_EQ: gtest's templates find operators by
// argument-dependent lookup, which does not search this unnamed namespace.
bool operator==(const PackageRecord& a, const PackageRecord& b) {
  return a.strurl == b.strurl && a.name == b.name && a.md5 == b.md5;
}

// Splits at CR LF and drops the line ends. An empty line in the middle is kept, but a final CR LF
// adds no empty entry: "a\r\n\r\nb\r\n" gives "a", "", "b". Empty input gives no lines.
std::vector<std::string> LinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = bytes.find("\r\n"); end != std::string::npos; end = bytes.find("\r\n", start)) {
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key must be in place before a record is written or read. A failed ASSERT in SetUp makes
    // gtest skip the test body.
    ASSERT_TRUE(AesCipher::SetConfiguredKey("RecordsTestKey16"));  // test key only
    // Only the folder is made here. The file itself stays absent until a test writes it, which the
    // missing-file test relies on.
    m_path = testsupport::MakeTempDir("records") + "/data1.0.5";
  }

  std::vector<PackageRecord> ThreeRecords() {
    return {{"https://cdn/one.7z", "/games/one.7z", "11"},
            {"https://cdn/two.7z", "/games/two.7z", "22"},
            {"https://cdn/three.7z", "/games/three.7z", "33"}};
  }

  std::string m_path;
};

TEST(PackageRecordJson, StyledTextOfASample) {
  const PackageRecord record{"https://cdn.test/p.7z", "/games/p.7z", "0123abcd"};
  // Members come out sorted by name, with three blanks of indent and a final newline. The exact
  // layout matters because the length of an enciphered line follows from the length of this text.
  EXPECT_EQ(PackageRecordToJson(record),
            "{\n"
            "   \"md5\" : \"0123abcd\",\n"
            "   \"name\" : \"/games/p.7z\",\n"
            "   \"strurl\" : \"https://cdn.test/p.7z\"\n"
            "}\n");
}

TEST(PackageRecordJson, ParsesObjectsOnlyAndNeverThrows) {
  struct Row {
    const char* name;
    std::string text;
    bool parsed;
    PackageRecord expected;
  };
  // Every row starts from this filled record, so a failed parse must leave "u", "n", "m" alone,
  // while a successful one must overwrite all three, with "" for members that are absent or not
  // strings.
  const PackageRecord untouched{"u", "n", "m"};
  const Row rows[] = {
      {"empty object", "{}", true, {"", "", ""}},
      {"all members, comment", "{/* c */ \"strurl\":\"s\", \"name\":\"n2\", \"md5\":\"m2\"}", true, {"s", "n2", "m2"}},
      {"non-string members", "{\"md5\":5, \"name\":{\"x\":1}, \"strurl\":[1]}", true, {"", "", ""}},
      {"not JSON", "not json at all", false, untouched},
      {"array root", "[1]", false, untouched},
      {"string root", "\"s\"", false, untouched},
      {"empty text", "", false, untouched},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PackageRecord record = untouched;
    bool result = false;
    EXPECT_NO_THROW(result = PackageRecordFromJson(row.text, record));
    EXPECT_EQ(result, row.parsed);
    EXPECT_TRUE(record == row.expected);
  }
}

TEST_F(Records, RoundTripKeepsOrderAndText) {
  std::vector<PackageRecord> records = ThreeRecords();
  records.push_back({"https://cdn/\xE5\x90\x8D\xE5\x89\x8D.7z", "/games/\xC3\xBC/p.7z", "44"});
  records.push_back({"https://cdn/" + std::string(560, 'x'), "/big", "55"});
  // The layout takes 52 characters and the three texts 572, 4 and 2, so this record gives 630
  // characters of JSON. Padded to 640 bytes, it becomes a line of 1280 hex digits.
  ASSERT_GE(PackageRecordToJson(records.back()).size(), 600u);

  ASSERT_EQ(CGameCilentRuntime::WritePackageRecords(Utf8ToUnicode(m_path), records), 5);
  const std::string bytes = testsupport::ReadFile(m_path);
  ASSERT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  // A cipher block is 16 bytes, thus 32 hex digits, and a line holds whole blocks only.
  for (const auto& line : LinesOf(bytes)) EXPECT_EQ(line.size() % 32, 0u);

  // The stale entry must be gone afterwards: reading replaces the list and does not append to it.
  std::vector<PackageRecord> read = {{"stale", "stale", "stale"}};
  EXPECT_EQ(CGameCilentRuntime::ReadPackageRecords(Utf8ToUnicode(m_path), read), 5);
  ASSERT_EQ(read.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) EXPECT_TRUE(read[i] == records[i]) << i;
}

TEST_F(Records, LineLengthFollowsTheJsonLength) {
  // Padding adds at least one byte. 95 characters fill up to 96 bytes and give 192 digits, but 96
  // are already whole blocks, so a full block is added: 112 bytes, 224 digits.
  for (const auto& [jsonLength, lineLength] : {std::pair<size_t, size_t>{95, 192}, {96, 224}}) {
    PackageRecord record;
    // An empty record takes 52 characters, so 43 or 44 letters are added. The letter needs no JSON
    // escape, so each one adds exactly one character.
    record.strurl.assign(jsonLength - PackageRecordToJson(record).size(), 'u');
    ASSERT_EQ(PackageRecordToJson(record).size(), jsonLength);
    ASSERT_EQ(CGameCilentRuntime::WritePackageRecords(Utf8ToUnicode(m_path), {record}), 1);
    EXPECT_EQ(testsupport::ReadFile(m_path), LinesOf(testsupport::ReadFile(m_path))[0] + "\r\n");
    EXPECT_EQ(LinesOf(testsupport::ReadFile(m_path))[0].size(), lineLength) << jsonLength;
  }
}

TEST_F(Records, DamagedLinesAreSkippedAndLogged) {
  ASSERT_EQ(CGameCilentRuntime::WritePackageRecords(Utf8ToUnicode(m_path), ThreeRecords()), 3);
  const std::vector<std::string> good = LinesOf(testsupport::ReadFile(m_path));
  std::string flipped = good[1];
  // Digit 40 belongs to byte 20, in the second cipher block. The line keeps its length and stays
  // valid hex, so its form alone does not show the damage.
  flipped[40] = flipped[40] == '0' ? '1' : '0';
  std::string lower = good[1];
  for (char& c : lower) c = static_cast<char>(tolower(c));
  std::string otherKey;
  // Gives a line of the right form whose only defect is the key it was enciphered with.
  AesCipher("another-key-16ch").EncryptString(PackageRecordToJson(ThreeRecords()[1]), otherKey);
  struct Row {
    const char* name;
    std::string middle;
  };
  // 1100 is not a multiple of 32, whereas the line over 1 MiB is, so that one cannot be refused
  // for a broken block length.
  const Row rows[] = {
      {"changed hex digit", flipped},
      {"lower-case hex", lower},
      {"empty line", ""},
      {"1100 characters", std::string(1100, 'A')},
      {"over 1 MiB", std::string(1024 * 1024 + 32, 'A')},
      {"other key", otherKey},
      {"not hex", "this is not an enciphered record line at all, no!!"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Good lines on both sides show that the reader goes on after a bad one. The log counts lines
    // from 1, and an empty line counts too.
    testsupport::WriteFile(m_path, good[0] + "\r\n" + row.middle + "\r\n" + good[2] + "\r\n");
    std::vector<PackageRecord> read;
    StdoutCapture log;
    EXPECT_EQ(CGameCilentRuntime::ReadPackageRecords(Utf8ToUnicode(m_path), read), 2);
    EXPECT_NE(log.Take().find("line 2"), std::string::npos);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(read[0] == ThreeRecords()[0]);
    EXPECT_TRUE(read[1] == ThreeRecords()[2]);
  }
}

TEST_F(Records, LastLineWithoutLineEndIsRead) {
  ASSERT_EQ(CGameCilentRuntime::WritePackageRecords(Utf8ToUnicode(m_path), ThreeRecords()), 3);
  std::string bytes = testsupport::ReadFile(m_path);
  // Cuts the final CR LF, so the third record ends at the end of the file and must still be
  // counted.
  bytes.resize(bytes.size() - 2);
  testsupport::WriteFile(m_path, bytes);
  std::vector<PackageRecord> read;
  EXPECT_EQ(CGameCilentRuntime::ReadPackageRecords(Utf8ToUnicode(m_path), read), 3);
}

TEST_F(Records, EmptyListWritesAnEmptyFileAndMissingFileReadsNothing) {
  // The list starts filled to show that a missing file empties it and gives 0, not an error value.
  std::vector<PackageRecord> read = ThreeRecords();
  EXPECT_EQ(CGameCilentRuntime::ReadPackageRecords(Utf8ToUnicode(m_path), read), 0);
  EXPECT_TRUE(read.empty());
  testsupport::WriteFile(m_path, "old");
  EXPECT_EQ(CGameCilentRuntime::WritePackageRecords(Utf8ToUnicode(m_path), {}), 0);
  EXPECT_EQ(testsupport::ReadFile(m_path), "");
  // Saving no records must leave an empty file in place of the old one, not remove it.
  EXPECT_EQ(access(m_path.c_str(), F_OK), 0);
}

TEST_F(Records, UnwritableFileGivesMinusOneAndKeepsTheOldFile) {
  ASSERT_EQ(CGameCilentRuntime::WritePackageRecords(Utf8ToUnicode(m_path), ThreeRecords()), 3);
  const std::string oldBytes = testsupport::ReadFile(m_path);
  const std::string folder = m_path.substr(0, m_path.rfind('/'));
  // With a plain file in place of the folder, opening the path fails for every user, root
  // included, which permission bits would not achieve.
  ASSERT_EQ(rename(folder.c_str(), (folder + ".away").c_str()), 0);
  testsupport::WriteFile(folder, "a file where the folder was");
  StdoutCapture log;
  EXPECT_EQ(CGameCilentRuntime::WritePackageRecords(Utf8ToUnicode(m_path), {ThreeRecords()[0]}), -1);
  EXPECT_NE(log.Take().find(m_path), std::string::npos);
  // The plain file has to go first, because rename cannot put a folder over a file.
  ASSERT_EQ(unlink(folder.c_str()), 0);
  ASSERT_EQ(rename((folder + ".away").c_str(), folder.c_str()), 0);
  EXPECT_EQ(testsupport::ReadFile(m_path), oldBytes);
}

TEST(PackageRecordFile, PathOnlyForPlainVersions) {
  const std::wstring path = PackageRecordFilePath(L"1.0.5");
  const std::wstring suffix = L"/varnelmtolvane/DATA/data1.0.5";
  ASSERT_GE(path.size(), suffix.size());
  EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix);
  EXPECT_EQ(path.find(Utf8ToUnicode(testsupport::TempHome())), 0u);
  EXPECT_TRUE(IsDirectoryExist(path.substr(0, path.rfind(L'/'))));
  EXPECT_NE(PackageRecordFilePath(L"v2_beta-1.A"), L"");
  // "." and ".." consist of characters that are accepted in "v2_beta-1.A", yet are refused as
  // whole names. Each refusal gives an empty path and must also log something.
  for (const wchar_t* bad : {L"../x", L"a/b", L"", L".", L"..", L"a\\b", L"1.0 beta", L"1.0\n"}) {
    StdoutCapture log;
    EXPECT_EQ(PackageRecordFilePath(bad), L"") << UnicodeToUtf8(bad);
    EXPECT_NE(log.Take(), "");
  }
}

}  // namespace
