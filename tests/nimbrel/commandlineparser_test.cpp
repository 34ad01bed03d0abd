// Option syntax of the uploader's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Nimbrel/commandlineparser.h"

namespace {

// Parse turns a list of arguments into an argv, runs a fresh CommandLineParser over it and hands
// back the parser with its verdict and whatever it wrote to stderr. The tests query that parser
// after the argv and its strings are gone, so it has to hold copies of the values. Messages are
// compared whole, so one extra or reworded line fails a test.
struct ParseResult {
  bool ok;
  std::string err;
  CommandLineParser parser;
};

ParseResult Parse(std::vector<std::string> args) {
  // The name goes in before any c_str() is taken, because inserting moves the strings and would
  // leave earlier pointers dangling.
  args.insert(args.begin(), "PcGameNimbrel32");
  std::vector<const char*> argv;
  for (const auto& arg : args) argv.push_back(arg.c_str());
  ParseResult result;
  result.parser.defineOptions();
  testing::internal::CaptureStderr();
  result.ok = result.parser.parse(static_cast<int>(argv.size()), argv.data());
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

TEST(CommandLineParser, TheThreeOptionFormsParseAlike) {
  const struct {
    const char* name;
    std::vector<std::string> args;
  } rows[] = {
      {"equals", {"--dump_path=D", "--oss_key=K", "--oss_type=T"}},
      {"double dash, separate value", {"--dump_path", "D", "--oss_key", "K", "--oss_type", "T"}},
      {"single dash, separate value", {"-dump_path", "D", "-oss_key", "K", "-oss_type", "T"}},
      {"launcher's own line, two blanks kept out by the split", {"--dump_path", "D", "--oss_key", "K", "--oss_type=T"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ParseResult r = Parse(row.args);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.parser.get("dump_path", "x"), "D");
    EXPECT_EQ(r.parser.get("oss_key", "x"), "K");
    EXPECT_EQ(r.parser.get("oss_type", "x"), "T");
    EXPECT_TRUE(r.parser.isGiven("oss_type"));
  }
}

TEST(CommandLineParser, OptionFollowedByOptionIsTrueAndValuesKeepEverythingAfterFirstEquals) {
  // "--oss_key" meets another option where its value would be and so reads "true"; "Y" is used up
  // by --oss_type, which leaves "extra" as the only positional.
  ParseResult r = Parse({"--dump_path=a=b", "--oss_key", "--oss_type", "Y", "extra"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.parser.get("dump_path", ""), "a=b");
  EXPECT_EQ(r.parser.get("oss_key", ""), "true");
  EXPECT_EQ(r.parser.get("oss_type", ""), "Y");
  EXPECT_EQ(r.parser.positional(), std::vector<std::string>{"extra"});
  EXPECT_EQ(r.parser.programName(), "PcGameNimbrel32");
}

TEST(CommandLineParser, OssTypeAbsentGivenEmptyAndGivenAreTold) {
  ParseResult absent = Parse({"--dump_path=D", "--oss_key=K"});
  EXPECT_FALSE(absent.parser.isGiven("oss_type"));
  // The caller passes "" yet gets "2": the option's own default comes before the caller's
  // fallback.
  EXPECT_EQ(absent.parser.get("oss_type", ""), "2");

  ParseResult empty = Parse({"--dump_path=D", "--oss_key=K", "--oss_type="});
  EXPECT_TRUE(empty.parser.isGiven("oss_type"));
  // Given but empty reads as the caller's fallback, not as the default "2".
  EXPECT_EQ(empty.parser.get("oss_type", "fallback"), "fallback");
}

TEST(CommandLineParser, UnknownOptionWarnsButParses) {
  ParseResult r = Parse({"--zzz", "1", "--dump_path=D", "--oss_key=K"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.err, "警告: 未知参数 --zzz\n");
  EXPECT_EQ(r.parser.get("zzz", "none"), "none");
}

TEST(CommandLineParser, MissingOrEmptyRequiredOptionsFailInNameOrder) {
  ParseResult none = Parse({});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.err, "错误: 必需参数 --dump_path 缺失\n错误: 必需参数 --oss_key 缺失\n");

  // For a required option an empty value counts as missing, and only the option at fault is
  // reported.
  ParseResult emptyKey = Parse({"--dump_path=D", "--oss_key="});
  EXPECT_FALSE(emptyKey.ok);
  EXPECT_EQ(emptyKey.err, "错误: 必需参数 --oss_key 缺失\n");
}

}  // namespace
