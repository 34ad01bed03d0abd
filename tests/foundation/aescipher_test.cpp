/*
 * Checks AesCipher from the bottom up: single blocks against a known vector and OpenSSL, then
 * texts turned into upper-case hex and back, then the form that writes to a caller's buffer.
 * Enciphering pads a text to whole 16-byte blocks, and deciphering reads the padding length from
 * the last byte. Several tests build cipher text from single blocks to reach cases that
 * EncryptString would not produce. The last test sets the configured key, which is shared by the
 * whole process, and first expects it to be unset, so no test that runs earlier in the same
 * process may set it.
 */
#include "foundation/aescipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Test keys only; the real key comes from deploy.conf.
const std::string kKey = "TestKey-0123abcd";
// Sixteen characters like kKey, because keys of other lengths are refused.
const std::string kOtherKey = "another-test-key";

std::string HexOf(const uint8_t* bytes, size_t count) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (size_t i = 0; i < count; ++i) {
    // High half first, so byte 0x4F becomes "4F", the order that BytesOf reads back.
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 15];
  }
  return hex;
}

std::vector<uint8_t> BytesOf(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Stops before a lone last digit, so an odd-length text loses that digit. The text must be hex,
  // since std::stoi throws on a pair it can't read.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Enciphers chosen plain blocks as they stand (no padding added), for the deciphering rules.
std::string CipherHexOfBlocks(const AesCipher& cipher, const std::string& plain) {
  std::string hex;
  // Takes whole blocks only. A rest shorter than 16 bytes is left out, so callers pass multiples
  // of 16.
  for (size_t at = 0; at + 16 <= plain.size(); at += 16) {
    uint8_t out[16];
    cipher.EncryptBlock(reinterpret_cast<const uint8_t*>(plain.data() + at), out);
    hex += HexOf(out, 16);
  }
  return hex;
}

TEST(AesCipher, Fips197ExampleVector) {
  std::string key;
  // The key bytes are 0 to 15. Appending them one by one keeps the leading zero byte, at which a C
  // string literal would end.
  for (int i = 0; i < 16; ++i) key += static_cast<char>(i);
  AesCipher cipher(key);
  const std::vector<uint8_t> plain = BytesOf("00112233445566778899AABBCCDDEEFF");
  uint8_t out[16];
  cipher.EncryptBlock(plain.data(), out);
  EXPECT_EQ(HexOf(out, 16), "69C4E0D86A7B0430D8CDB78070B4C55A");
  uint8_t back[16];
  cipher.DecryptBlock(out, back);
  EXPECT_EQ(HexOf(back, 16), "00112233445566778899AABBCCDDEEFF");
}

TEST(AesCipher, BlocksMatchOpensslOnRandomKeys) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(2024);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  ASSERT_NE(context, nullptr);
  for (int round = 0; round < 300; ++round) {
    std::string key(16, '\0');
    uint8_t block[16];
    for (char& c : key) c = static_cast<char>(random() & 0xff);
    for (uint8_t& b : block) b = static_cast<uint8_t>(random() & 0xff);

    // Twice the block size, because OpenSSL's update call may want room beyond the length of its
    // input.
    uint8_t expected[32];
    int length = 0;
    ASSERT_EQ(
        EVP_EncryptInit_ex(context, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const uint8_t*>(key.data()), nullptr),
        1);
    // Without padding and in ECB mode, one 16-byte input gives one bare AES block, which is what
    // EncryptBlock has to match.
    EVP_CIPHER_CTX_set_padding(context, 0);
    ASSERT_EQ(EVP_EncryptUpdate(context, expected, &length, block, 16), 1);
    ASSERT_EQ(length, 16);

    AesCipher cipher(key);
    uint8_t ours[16];
    cipher.EncryptBlock(block, ours);
    ASSERT_EQ(HexOf(ours, 16), HexOf(expected, 16)) << "round " << round;
    uint8_t back[16];
    cipher.DecryptBlock(ours, back);
    ASSERT_EQ(HexOf(back, 16), HexOf(block, 16)) << "round " << round;
  }
  EVP_CIPHER_CTX_free(context);
}

TEST(AesCipher, LengthsGiveWholeBlocksOfUpperHexAndRoundTrip) {
  const struct {
    size_t plainLength;
    size_t hexLength;
  } cases[] = {{0, 32}, {1, 32}, {15, 32}, {16, 64}, {17, 64}, {31, 64}, {32, 96}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plainLength);
    std::string plain;
    for (size_t i = 0; i < c.plainLength; ++i) plain += static_cast<char>('a' + i % 26);
    AesCipher cipher(kKey);
    std::string hex;
    ASSERT_TRUE(cipher.EncryptString(plain, hex));
    EXPECT_EQ(hex.size(), c.hexLength);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    std::string back;
    EXPECT_TRUE(cipher.DecryptString(hex, back));
    EXPECT_EQ(back, plain);
  }
}

TEST(AesCipher, PaddingIsTheHexDigitOfTheCountMinusOne) {
  AesCipher cipher(kKey);
  const struct {
    std::string plain;
  } cases[] = {{"12345"}, {""}, {"0123456789abcdef"}, {"0123456789abcde"}, {"0123456789abcdef0123456"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    std::string hex;
    cipher.EncryptString(c.plain, hex);
    // The last 32 hex characters are the last block, the one that holds the padding.
    std::vector<uint8_t> bytes = BytesOf(hex.substr(hex.size() - 32));
    uint8_t last[16];
    cipher.DecryptBlock(bytes.data(), last);
    std::string lastText(reinterpret_cast<char*>(last), 16);
    // Runs from 1 to 16. "12345" gets eleven bytes of "A", digit 10, and a text of 0 or 16
    // characters gets a whole block of "F".
    size_t padding = 16 - c.plain.size() % 16;
    EXPECT_EQ(lastText.substr(16 - padding), std::string(padding, "0123456789ABCDEF"[padding - 1]));
    // For a full-block text this compares two empty strings: substr may start exactly at the end
    // of the text.
    EXPECT_EQ(lastText.substr(0, 16 - padding), c.plain.substr(c.plain.size() - (16 - padding)));
  }
}

TEST(AesCipher, SameTextSameHexAndEqualBlocksGiveEqualGroups) {
  AesCipher cipher(kKey);
  const std::string block = "sixteen byte blk";
  std::string first, second;
  cipher.EncryptString(block + block + "tail", first);
  cipher.EncryptString(block + block + "tail", second);
  EXPECT_EQ(first, second);
  // Each block is enciphered on its own, with no chaining, so the two equal 16-byte blocks give
  // the same 32 hex characters.
  EXPECT_EQ(first.substr(0, 32), first.substr(32, 32));

  std::string otherKey;
  AesCipher(kOtherKey).EncryptString(block + block + "tail", otherKey);
  EXPECT_NE(first, otherKey);
}

TEST(AesCipher, DecipheringEdgeInputs) {
  AesCipher cipher(kKey);
  std::string valid;
  cipher.EncryptString("player@example.test", valid);  // 64 characters

  std::string out;
  // Up to 29 characters there is not enough for one block: 29 / 2 + 1 is 15 bytes at most. Too
  // short a text still counts as success and adds nothing.
  for (size_t n = 0; n < 30; ++n) {
    out.clear();
    EXPECT_TRUE(cipher.DecryptString(valid.substr(0, n), out));
    EXPECT_EQ(out, "") << "text of " << n << " characters";
  }

  out.clear();
  cipher.DecryptString(valid + "\r", out);
  EXPECT_EQ(out, "player@example.test") << "a trailing CR is ignored";

  std::string lower = valid;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // Hex made of digits alone would be the same in lower case, and then there would be nothing to
  // compare.
  if (lower != valid) {
    out.clear();
    EXPECT_TRUE(cipher.DecryptString(lower, out));
    EXPECT_NE(out, "player@example.test") << "lower-case letters end their pair";
  }

  // DecryptString appends to its output, which is why the other checks clear the string first.
  out = "kept in front:";
  cipher.DecryptString(valid, out);
  EXPECT_EQ(out, "kept in front:player@example.test");

  out.clear();
  AesCipher(kOtherKey).DecryptString(valid, out);
  EXPECT_NE(out, "player@example.test");
}

TEST(AesCipher, LastBlockDropsThePaddingItsSixteenthByteNames) {
  AesCipher cipher(kKey);
  // The length 7 is given so that the zero byte and the "def" after it are kept; the nine letters
  // then fill the block to 16.
  const std::string firstBlock = std::string("abc\0def", 7) + "ghijklmno";  // 16 bytes, zero at 3
  // The last byte, read as a hex digit in either case, drops its value plus one: "b" is 11, so
  // twelve bytes go and four stay. A letter beyond F drops the whole block. Zero bytes inside the
  // last block are kept, unlike in the block before it.
  const struct {
    const char* name;
    std::string lastBlock;
    std::string expected;
  } cases[] = {
      {"digit 0 drops one", "ABCDEFGHIJKLMNO0", "ABCDEFGHIJKLMNO"},
      {"digit 9 drops ten", "ABCDEF9999999999", "ABCDEF"},
      {"upper F drops all", "FFFFFFFFFFFFFFFF", ""},
      {"lower b drops twelve", "ABCDbbbbbbbbbbbb", "ABCD"},
      {"other letter drops the block", "ABCDEFGHIJKLMNOG", ""},
      {"other byte keeps it with zeros", std::string("AB\0\0CDEFGHIJKLM\x01", 16),
       std::string("AB\0\0CDEFGHIJKLM\x01", 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_TRUE(cipher.DecryptString(CipherHexOfBlocks(cipher, firstBlock + c.lastBlock), out));
    EXPECT_EQ(out, "abc" + c.expected) << "a block before the last stops at its first zero byte";
  }
}

TEST(AesCipher, TextsAreDecipheredByPairsOfUpperCaseDigits) {
  AesCipher cipher(kKey);
  // The ten "0" bytes before the "8" don't match it. Nine bytes are still dropped from the 16 and
  // seven are left, so only the last byte decides and the rest of the padding isn't compared.
  uint8_t plain[16] = {'h', 'e', 'l', 'l', 'o', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '8'};
  uint8_t cipherBlock[16];
  cipher.EncryptBlock(plain, cipherBlock);
  std::string hex = HexOf(cipherBlock, 16);
  std::string out;
  cipher.DecryptString(hex, out);
  EXPECT_EQ(out, "hello00") << "\"8\" names nine padding bytes";

  // A stray character ends its pair: "4G" reads as byte 0x04, so the block changes.
  std::string damaged = hex;
  damaged[1] = 'G';
  std::string fromDamaged, fromFixed;
  cipher.DecryptString(damaged, fromDamaged);
  // Writes out in proper hex what the damaged pair should read as: a text starting "69" becomes
  // "6G" when damaged and "06" here. Equal results also show that the pairs after the stray
  // character stay aligned.
  std::string fixed = hex;
  fixed[1] = hex[0];
  fixed[0] = '0';
  cipher.DecryptString(fixed, fromFixed);
  EXPECT_EQ(fromDamaged, fromFixed);
}

TEST(AesCipher, RandomInputsNeverBreakDeciphering) {
  AesCipher cipher(kKey);
  std::mt19937 random(1709);
  const std::string alphabet = "0123456789ABCDEFabcdefXYZ\r\n \x01";
  for (int round = 0; round < 10000; ++round) {
    size_t length = random() % 200;
    std::string text(length, '\0');
    for (char& c : text) {
      // About one character in eight may be any byte, the others come from near-valid hex, so that
      // many texts get past the first pairs.
      c = (random() % 8 == 0) ? static_cast<char>(random() & 0xff) : alphabet[random() % alphabet.size()];
    }
    std::string out;
    ASSERT_TRUE(cipher.DecryptString(text, out));
    // An odd last character can count as one more byte, and only whole blocks come out: 199
    // characters give at most 100 bytes, so 96.
    ASSERT_LE(out.size(), ((length / 2 + 1) / 16) * 16);
  }
}

TEST(AesCipher, FixedBufferFormMatchesAndNeverOverflows) {
  AesCipher cipher(kKey);
  const std::string plain = "C:/dumps/crash-0001.dmp";
  std::string expected;
  cipher.EncryptString(plain, expected);

  char buffer[128];
  EXPECT_EQ(cipher.EncryptToBuffer(plain.data(), plain.size(), buffer, sizeof buffer), expected.size());
  EXPECT_EQ(std::string(buffer), expected);

  // The 23 characters pad to 32 bytes, so 64 hex characters plus the closing zero need exactly 65.
  // The returned count leaves the zero out.
  char exact[65];
  EXPECT_EQ(cipher.EncryptToBuffer(plain.data(), plain.size(), exact, sizeof exact), 64u);
  EXPECT_EQ(std::string(exact), expected);

  // One byte larger than the size passed below, so the check also sees a write just past the
  // stated end.
  char small[65];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(cipher.EncryptToBuffer(plain.data(), plain.size(), small, 64), 0u);
  EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, 'x')) << "nothing written when it does not fit";
}

TEST(AesCipher, KeyMustBeSixteenBytesAndConfiguredKeyIsUsed) {
  AesCipher noKey("short");
  std::string out = "unchanged";
  // Without a usable key the calls return false and leave the output alone.
  EXPECT_FALSE(noKey.EncryptString("text", out));
  EXPECT_FALSE(noKey.DecryptString("00112233445566778899AABBCCDDEEFF", out));
  EXPECT_EQ(out, "unchanged");
  char buffer[64];
  EXPECT_EQ(noKey.EncryptToBuffer("text", 4, buffer, sizeof buffer), 0u);

  // A key of the wrong length is refused and not stored, so a cipher made without arguments still
  // has no key.
  EXPECT_FALSE(AesCipher::SetConfiguredKey("seventeen chars!!"));
  EXPECT_FALSE(AesCipher::HasConfiguredKey());
  EXPECT_FALSE(AesCipher().HasKey());

  ASSERT_TRUE(AesCipher::SetConfiguredKey(kKey));
  EXPECT_TRUE(AesCipher::HasConfiguredKey());
  std::string viaConfigured, viaExplicit;
  // A cipher made without arguments takes the configured key, so its output must equal that of one
  // given the same key directly.
  EXPECT_TRUE(AesCipher().EncryptString("same text", viaConfigured));
  AesCipher(kKey).EncryptString("same text", viaExplicit);
  EXPECT_EQ(viaConfigured, viaExplicit);
}

}  // namespace
