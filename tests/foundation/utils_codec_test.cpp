#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "foundation/utils.h"

namespace {

TEST(CompareVersion, ComparesComponentsAsNumbers) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool lower;
    int r;  // 99: R must stay untouched
  };
  const Case cases[] = {
      {L"1.0.0.9", L"1.0.0.10", true, -1},
      {L"2", L"10", true, -1},
      {L"1.10", L"1.9", false, 1},
      {L"1.2", L"1.2.0", false, 0},
      {L"1.2", L"1.2.1", false, 0},
      {L"1.2.1", L"1.2", false, 0},
      {L"", L"1.0", true, 99},
      {L"", L"", true, 99},
      {L"1.0", L"", false, 99},
      {L"1.-1", L"1.0", false, 1},
      {L"1.0", L"1.-1", false, 1},
      {L"1.a", L"1.0", false, 0},
      {L"1. 7x", L"1.8", true, -1},
      // "1." ends after its first component: the 5 is never compared.
      {L"1.", L"1.5", false, 0},
      {L"1.6.0", L"1.6.0", false, 0},
      {L"99999999999", L"1", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << UnicodeToUtf8(c.a) << "\" vs \"" << UnicodeToUtf8(c.b) << "\"");
    int r = 99;
    EXPECT_EQ(CompareVersion(c.a, c.b, r), c.lower);
    EXPECT_EQ(r, c.r);
  }
}

TEST(MaskUrlHost, MasksOnlyTheHostAndDropsCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"ab.cdefgh.ij", "ab.c***gh.ij"},
      {"10.1.2.3", "10.*.2.3"},
      {"abcdefghi", "ab****ghi"},
      {"https://ab.cdefgh.ij:8443/path/x.json?k=v", "https://ab.c***gh.ij:8443/path/x.json?k=v"},
      {"http://abcdefghi/a.b?c=d.e", "http://ab****ghi/a.b?c=d.e"},
      {"cdn.example.com", "cdn.ex***le.com"},
      {"host.com", "host.c*m"},
      {"https://", "https://"},
      {"http:///path", "http:///path"},
      {"", ""},
      {"a", "*"},
      // A trailing dot leaves an empty last label: the start wraps to 0.
      {"abc.", "*bc."},
      {"https://user:secret@ab.cdefgh.ij/p", "https://ab.c***gh.ij/p"},
      {"https://user@abcdefghi:80", "https://ab****ghi:80"},
      {"https://ab.cdefgh.ij/p?mail=a@b.c", "https://ab.c***gh.ij/p?mail=a@b.c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(MaskUrlHost(c.first), c.second);
  }
}

TEST(HexForms, ReadUpperCaseDigitsAndStopAtOthers) {
  const unsigned char bytes[16] = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xCD, 0xEF, 0xFF,
                                   0x10, 0x20, 0x30, 0x40, 0x5A, 0x6B, 0x7C, 0x8D};
  const std::string hex = BytesToHexString(bytes);
  EXPECT_EQ(hex, "00017F80ABCDEFFF102030405A6B7C8D");
  unsigned char back[16] = {};
  HexStringToBytes(hex.c_str(), back, 16);
  EXPECT_EQ(0, memcmp(back, bytes, 16));

  struct Case {
    const char* text;
    std::vector<unsigned char> expected;
  };
  const Case cases[] = {
      {"4G", {0x04}},
      {"a1", {0x00}},
      {"G4", {0x00}},
      // A bad first digit does not shift the next byte.
      {"x1FF", {0x00, 0xFF}},
      {"1fA0", {0x01, 0xA0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<unsigned char> out(c.expected.size(), 0xEE);
    HexStringToBytes(c.text, out.data(), out.size());
    EXPECT_EQ(out, c.expected);
  }
}

TEST(Base64Forms, UrlAlphabetDecodeAndSha256) {
  EXPECT_EQ(Base64UrlToBase64("ab-_c"), "ab+/c===");
  EXPECT_EQ(Base64UrlToBase64("ab-_"), "ab+/");
  EXPECT_EQ(Base64UrlToBase64("ab-_cd"), "ab+/cd==");
  EXPECT_EQ(Base64UrlToBase64(""), "");

  EXPECT_EQ(Base64Decode("aGVsbG8gd29ybGQ="), "hello world");
  EXPECT_EQ(Base64Decode("AAEC/w=="), std::string("\x00\x01\x02\xFF", 4));
  EXPECT_EQ(Base64Decode(""), "");
  EXPECT_EQ(Base64Decode("!!!!"), "");
  // Longer than one read buffer and one line of the encoder's default form.
  const std::string big(10000, 'z');
  std::string encoded;
  {
    const std::string zzz = Base64Decode("enp6");
    ASSERT_EQ(zzz, "zzz");
    for (size_t i = 0; i < 3333; ++i) encoded += "enp6";
    encoded += "eg==";
  }
  EXPECT_EQ(Base64Decode(encoded), big);

  EXPECT_EQ(Sha256Base64("abc"), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  EXPECT_EQ(Sha256Base64(""), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(Sha256Base64(std::string("a\0b", 3)).size(), 44u);
}

}  // namespace
