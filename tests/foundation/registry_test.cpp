// Registry values through CRegistry and the store behind it, and the two URL encoders.
#include "foundation/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EncodeCase {
  const char* name;
  std::string input;
  std::string expected;
};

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

TEST(UrlEncoders, EscapeUrlKeepsPrintableAsciiAndEscapesTheRest) {
  const EncodeCase cases[] = {
      {"plain URL with escapes and plus", "https://cdn.example.com/a%20b/c+d?x=1&y=~", "https://cdn.example.com/a%20b/c+d?x=1&y=~"},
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
