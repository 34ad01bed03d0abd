// The launcher's one JSON read: outside text that jsoncpp would throw on, or
// that is too large or too deep, is simply unreadable.
#include <gtest/gtest.h>

#include <string>

#include "platform/jsonread.h"

namespace {

// The count is the nesting depth: Nested(2) is "[[]]".
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonRead, HostileTextsAreUnreadableAndNeverThrow) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"nested past jsoncpp's own limit", Nested(1001)},
      {"nested past ours", Nested(kMaxJsonDepth + 1)},
      {"deep inside an object", "{\"data\":" + Nested(5000) + "}"},
      {"not JSON", "<html>not json</html>"},
      {"cut short", "{\"code\":0,\"data\":{"},
      {"empty", ""},
      {"above the size limit", "[" + std::string(kMaxJsonTextBytes, ' ') + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a number, so a null root afterwards proves that the failed read cleared it.
    Json::Value root(123);
    std::string error;
    // Starts true: if the call threw, the assignment would be skipped and the next check would
    // fail as well.
    bool read = true;
    EXPECT_NO_THROW(read = ReadJsonText(c.text, root, &error));
    EXPECT_FALSE(read);
    EXPECT_TRUE(root.isNull());
    EXPECT_FALSE(error.empty());
  }
}

TEST(JsonRead, OrdinaryAnswersReadAsBefore) {
  Json::Value root;
  ASSERT_TRUE(ReadJsonText(Nested(kMaxJsonDepth - 1), root));
  // 18446744073709551615 is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one,
  // so the code must not be narrowed on reading.
  ASSERT_TRUE(ReadJsonText("// a comment\n{\"code\":18446744073709551615,\"big\":1e19,\"s\":\"x\"}", root));
  EXPECT_TRUE(root["code"].isUInt64());
  EXPECT_FALSE(root["code"].isInt64());
  EXPECT_EQ(root["s"].asString(), "x");
}

// The registry and firewall stores take only what their writer makes.
TEST(JsonRead, StrictSyntaxRefusesWhatTheRelaxedOneTakes) {
  // In order: a comment, text after the root, a repeated key, a root that is neither object nor
  // array, and a trailing comma.
  const char* const looser[] = {
      "// a comment\n{\"a\":1}", "{\"a\":1} trailing", "{\"a\":1,\"a\":2}", "\"a root that is text\"", "{\"a\":1,}",
  };
  for (const char* text : looser) {
    SCOPED_TRACE(text);
    Json::Value root;
    EXPECT_TRUE(ReadJsonText(text, root));
    std::string error;
    EXPECT_FALSE(ReadJsonText(text, root, &error, JsonSyntax::kStrict));
    EXPECT_TRUE(root.isNull());
    EXPECT_FALSE(error.empty());
  }
  Json::Value root;
  ASSERT_TRUE(ReadJsonText("{\n  \"a\" : [1, \"\u00fc\"]\n}\n", root, nullptr, JsonSyntax::kStrict));
  EXPECT_EQ(CompactJsonText(root), "{\"a\":[1,\"\xC3\xBC\"]}");
  EXPECT_FALSE(ReadJsonText(Nested(kMaxJsonDepth + 1), root, nullptr, JsonSyntax::kStrict));
}

TEST(JsonRead, MemberOfAnyKindNeverThrows) {
  Json::Value root;
  ASSERT_TRUE(ReadJsonText(R"({"a":{"b":1},"list":[1,2],"text":"t"})", root));
  EXPECT_EQ(JsonMember(JsonMember(root, "a"), "b").asInt(), 1);
  EXPECT_TRUE(JsonMember(root, "missing").isNull());
  // The inner call returns an array, a string and null in turn. jsoncpp's own lookup by key throws
  // on the first two, so the outer call has to check the kind first.
  for (const char* notObject : {"list", "text", "missing"}) {
    EXPECT_NO_THROW(EXPECT_TRUE(JsonMember(JsonMember(root, notObject), "b").isNull())) << notObject;
  }
}

}  // namespace
