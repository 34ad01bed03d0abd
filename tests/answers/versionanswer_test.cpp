// The version answer as the check reads it: which answers are read, which
// are the reservation state, and which are unreadable (the retry box with
// 200), for answers a hostile or broken service sends.
#include <gtest/gtest.h>

#include <string>

#include "gamelauncher/answers/servergameinfo.h"

namespace {

// Feeds reply bodies to ReadPkgVerCheckReply and size texts to ParseSizeText and checks what comes
// back. ReadOutcome folds the reader's return value and its two flags into one Outcome, and Name
// turns that into words for the failure output. One table pairs bodies with outcomes, a second
// test looks at the fields of an answer that was read, and a last table covers size texts.
enum class Outcome { kRead, kUnreadable, kCodeNotZero, kNoData };

const char* Name(Outcome o) {
  switch (o) {
    case Outcome::kRead:
      return "read";
    case Outcome::kUnreadable:
      return "unreadable";
    case Outcome::kCodeNotZero:
      return "code not 0";
    case Outcome::kNoData:
      return "no data";
  }
  return "?";
}

// The order of the tests matters: noData is consulted only after a failed read whose code was
// present. For code 1001 the reader must return false with codePresent true and noData false,
// which gives kCodeNotZero.
Outcome ReadOutcome(const std::string& body, ServerGameInfo& info, std::string& message) {
  bool codePresent = true, noData = true;
  Json::Value root;
  if (ReadPkgVerCheckReply(body, info, codePresent, message, root, noData)) return Outcome::kRead;
  if (!codePresent) return Outcome::kUnreadable;
  return noData ? Outcome::kNoData : Outcome::kCodeNotZero;
}

// Nested(2) gives "[[]]", so the brackets are balanced and only the depth can make the text
// unreadable.
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The data is pasted in as raw JSON: "null" gives {"code":0,"data":null}, while a text must bring
// its own quotes.
std::string WithData(const std::string& data) { return R"({"code":0,"data":)" + data + "}"; }

const char kGood[] =
    R"({"game_version":"1.0.0","game_package":{"package_url":"https://cdn/a.7z","package_size":12,"game_exe":"g"},)"
    R"("diff_packages":[{"diff_version":"0.9","diff_package_size":3}],"launcher_info":{"launcher_version":"1.6"}})";

TEST(VersionAnswer, EachAnswerTakesItsPath) {
  struct Case {
    const char* name;
    std::string body;
    Outcome expected;
  };
  // Emptiness is judged by kind: an empty array or object as data means no data, but an empty text
  // is unreadable. Inside a record, an empty object for diff_packages and a null game_package
  // still read.
  const Case cases[] = {
      {"a good answer", WithData(kGood), Outcome::kRead},
      {"code 1001", R"({"code":1001,"message":"x"})", Outcome::kCodeNotZero},
      {"code 0 without data", R"({"code":0})", Outcome::kNoData},
      {"data null", WithData("null"), Outcome::kNoData},
      {"data an empty array", WithData("[]"), Outcome::kNoData},
      {"data an empty object", WithData("{}"), Outcome::kNoData},
      // Numbers jsoncpp holds but cannot give as int64: they threw out of the check's thread.
      {"code 2^64-1", R"({"code":18446744073709551615})", Outcome::kUnreadable},
      {"code 1e19", R"({"code":1e19})", Outcome::kUnreadable},
      {"code -1e19", R"({"code":-1e19})", Outcome::kUnreadable},
      {"code 0.5", R"({"code":0.5})", Outcome::kUnreadable},
      {"code text", R"({"code":"0"})", Outcome::kUnreadable},
      {"nesting 1001 deep", R"({"code":0,"data":{"x":)" + Nested(1001) + "}}", Outcome::kUnreadable},
      {"nesting 1001 deep before code", "{\"x\":" + Nested(1001) + R"(,"code":0})", Outcome::kUnreadable},
      {"not JSON", "<html></html>", Outcome::kUnreadable},
      {"an array", "[0]", Outcome::kUnreadable},
      // Values of the wrong kind.
      {"data a non-empty array", WithData(R"([{"game_version":"1"}])"), Outcome::kUnreadable},
      {"data a text", WithData(R"("1.0.0")"), Outcome::kUnreadable},
      {"data an empty text", WithData(R"("")"), Outcome::kUnreadable},
      {"data a number", WithData("7"), Outcome::kUnreadable},
      {"diff_packages an object", WithData(R"({"diff_packages":{"diff_version":"0.9"}})"), Outcome::kUnreadable},
      {"diff_packages a text", WithData(R"({"diff_packages":"x"})"), Outcome::kUnreadable},
      {"a diff entry a text", WithData(R"({"diff_packages":["x"]})"), Outcome::kUnreadable},
      {"game_package a text", WithData(R"({"game_package":"x"})"), Outcome::kUnreadable},
      {"game_repair_config an array", WithData(R"({"game_repair_config":[1]})"), Outcome::kUnreadable},
      {"launcher_info a number", WithData(R"({"launcher_info":1})"), Outcome::kUnreadable},
      {"game_exe an object", WithData(R"({"game_package":{"game_exe":{}}})"), Outcome::kUnreadable},
      {"empty lists and null records read", WithData(R"({"diff_packages":{},"game_package":null})"), Outcome::kRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerGameInfo info;
    // A marker that a failed read must leave alone; a reader that filled info before finding the
    // fault would show here.
    info.gameVersion = "kept";
    std::string message;
    Outcome outcome = Outcome::kRead;
    ASSERT_NO_THROW(outcome = ReadOutcome(c.body, info, message));
    // Comparing the names makes a failure print words instead of enum numbers.
    EXPECT_STREQ(Name(outcome), Name(c.expected));
    if (c.expected != Outcome::kRead) {
      EXPECT_EQ(info.gameVersion, "kept");
    }
  }
}

TEST(VersionAnswer, NumbersAreKeptAsTheirText) {
  ServerGameInfo info;
  std::string message;
  ASSERT_EQ(ReadOutcome(WithData(kGood), info, message), Outcome::kRead);
  EXPECT_EQ(info.packageSize, "12");
  ASSERT_EQ(info.diffPackages.size(), 1u);
  EXPECT_EQ(info.diffPackages[0].diffPackageSize, "3");
  // kGood's launcher_info has no URLs, yet the list still holds two entries, both empty.
  EXPECT_EQ(info.launcherUrls, (std::vector<std::string>{"", ""}));
  // The same 2^64-1 that is unreadable as a code is accepted as a size, because it is kept as
  // text. info is reused, so this also shows the earlier "12" being replaced.
  ASSERT_EQ(ReadOutcome(WithData(R"({"game_package":{"package_size":18446744073709551615}})"), info, message),
            Outcome::kRead);
  EXPECT_EQ(info.packageSize, "18446744073709551615");
  ASSERT_EQ(ReadOutcome(R"({"code":-7,"message":"busy"})", info, message), Outcome::kCodeNotZero);
  EXPECT_EQ(message, "busy");
}

TEST(SizeText, OnlyPlainDigitsUpToTheExactDoubleRange) {
  struct Case {
    std::string text;
    int64_t value;
    bool ok;
  };
  // 2^53 = 9007199254740992 is the last value accepted; the next integer has no exact double.
  // Empty text is an accepted 0, while refused texts also give 0, so only ok tells them apart. The
  // explicit length 6 keeps the NUL and the tail "junk" in the string.
  const Case cases[] = {
      {"", 0, true},
      {"0", 0, true},
      {"123", 123, true},
      {"000123", 123, true},
      {"9007199254740992", int64_t(1) << 53, true},
      {"9007199254740993", 0, false},
      {"9223372036854775296", 0, false},  // 2^63-512: rounds to 2^63 as a double
      {"9223372036854775807", 0, false},
      {"99999999999999999999999", 0, false},
      {"-123", 0, false},
      {"+123", 0, false},
      {" 123", 0, false},
      {"123 ", 0, false},
      {std::string("5\0junk", 6), 0, false},
      {"12a", 0, false},
      {"1e3", 0, false},
      {"0x10", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as the opposite of the expected flag, so a call that never sets it fails the row.
    bool ok = !c.ok;
    EXPECT_EQ(ParseSizeText(c.text, &ok), c.value);
    EXPECT_EQ(ok, c.ok);
  }
}

}  // namespace
