#include <gtest/gtest.h>

#include "foundation/utils.h"
#include "platform/utf8.h"

namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::wstring expected;
};

TEST(TextCodec, DecodesUtf8AndReplacesBadSequences) {
  const Utf8Case cases[] = {
      {"ascii", "abc", L"abc"},
      {"chinese", "\xE4\xB8\xAD\xE6\x96\x87", L"\u4E2D\u6587"},
      {"non-BMP", "\xF0\x9F\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
      {"invalid lead",
       "a\xFF"
       "b",
       L"a\uFFFDb"},
      {"overlong slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"overlong 3-byte", "\xE0\x80\xAF", L"\uFFFD"},
      {"surrogate", "\xED\xA0\x80", L"\uFFFD"},
      {"truncated", "ab\xE4\xB8", L"ab\uFFFD"},
      {"above max", "\xF4\x90\x80\x80", L"\uFFFD"},
      {"embedded NUL", std::string("ab\0cd", 5), L"ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUnicode(c.bytes), c.expected) << c.name;
  }
}

// Paths take the strict decoder: a text with any ill-formed part is refused whole.
TEST(TextCodec, StrictDecoderRefusesWhatTheDisplayDecoderReplaces) {
  struct Case {
    const char* name;
    std::string bytes;
    bool wellFormed;
  };
  const Case cases[] = {
      {"ascii", "abc", true},
      {"chinese", "\xE4\xB8\xAD\xE6\x96\x87", true},
      {"non-BMP", "\xF0\x9F\x98\x80", true},
      {"U+FFFD itself", "\xEF\xBF\xBD", true},
      {"embedded NUL", std::string("ab\0cd", 5), true},
      {"invalid lead",
       "a\xFF"
       "b",
       false},
      {"lone continuation", "a\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong 3-byte", "\xE0\x80\xAF", false},
      {"overlong 4-byte", "\xF0\x8F\xBF\xBF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"truncated", "ab\xE4\xB8", false},
      {"above max", "\xF4\x90\x80\x80", false},
  };
  for (const auto& c : cases) {
    std::wstring strict = L"stale";
    EXPECT_EQ(platform::Utf8ToWideStrict(c.bytes, strict), c.wellFormed) << c.name;
    if (c.wellFormed) {
      EXPECT_EQ(strict, platform::Utf8ToWide(c.bytes)) << c.name;
    } else {
      EXPECT_EQ(strict, L"") << c.name;
      EXPECT_NE(platform::Utf8ToWide(c.bytes).find(L'\uFFFD'), std::wstring::npos) << c.name;
    }
  }
}

TEST(TextCodec, RoundTripsThroughUtf8AndUtf16) {
  std::wstring text = L"x\u00E9\u4E2D";
  text.push_back(static_cast<wchar_t>(0x1F600));
  EXPECT_EQ(Utf8ToUnicode(UnicodeToUtf8(text)), text);
  const std::u16string utf16 = UnicodeToUtf16(text);
  EXPECT_EQ(utf16.size(), 5u);  // the emoji takes a surrogate pair
  EXPECT_EQ(Utf16ToUnicode(utf16), text);
  EXPECT_EQ(UnicodeToAnsi(text), UnicodeToUtf8(text));
  EXPECT_EQ(UnicodeToUtf8(std::wstring(L"ab\0cd", 5)), "ab");
  std::wstring bad(1, static_cast<wchar_t>(0xD800));
  EXPECT_EQ(UnicodeToUtf8(bad), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUnicode(std::u16string(1, u'\xDC00')), L"\uFFFD");
}

TEST(TextCodec, FormatsWithoutLengthLimit) {
  const std::wstring big(5000, L'x');
  EXPECT_EQ(FormatWString(L"%ls|%d", big.c_str(), 7), big + L"|7");
  EXPECT_EQ(FormatWString(L"%ls-%s", L"\u4E2D\u6587", "\xE6\x96\x87"), L"\u4E2D\u6587-\u6587");
  EXPECT_EQ(FormatString("%s=%ls", "k", L"\u4E2D"), "k=\xE4\xB8\xAD");
  const std::string bigNarrow(5000, 'y');
  EXPECT_EQ(FormatString("%s", bigNarrow.c_str()), bigNarrow);
  EXPECT_EQ(FormatString("%s", ""), "");
}

TEST(TextCodec, ReplaceAllNeverRescansReplacement) {
  EXPECT_EQ(ReplaceAll(L"aaa", L"a", L"aa"), L"aaaaaa");
  EXPECT_EQ(ReplaceAll(L"a\\\\b\\\\c", L"\\\\", L"\\"), L"a\\b\\c");
  EXPECT_EQ(ReplaceAll(L"abc", L"", L"x"), L"abc");
  std::string s = "AbC-Z\xC3\x89";
  ToLowerString(s);
  EXPECT_EQ(s, "abc-z\xC3\x89");
}

}  // namespace
