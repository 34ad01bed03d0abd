// Values read from or written as text: dotted versions compared, hexadecimal
// and Base64 forms, the SHA-256 signature form (OpenSSL EVP and BIO), and a
// URL with its host masked for logs and reports.
#include "foundation/utils.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <climits>
#include <cwctype>

namespace {

// The wide-text-to-integer rule: leading blanks and a sign, digits up to the
// first other character, none gives 0; saturates instead of overflowing.
long long ComponentValue(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    // Holding the value at INT_MAX + 1 keeps the next multiplication far from overflow however
    // many digits follow. The extra one lets "-2147483648" still reach INT_MIN.
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  // The clamp brings a positive INT_MAX + 1 back to INT_MAX.
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return value;
}

// Removes the text up to the first "." (and the ".") from `rest`; returns it.
std::wstring TakeComponent(std::wstring& rest) {
  // "1.6.0" returns "1" and leaves "6.0". The last component leaves `rest` empty, which is how
  // CompareVersion knows that a side has run out.
  const size_t dot = rest.find(L'.');
  std::wstring component;
  if (dot == std::wstring::npos) {
    component.swap(rest);
  } else {
    component = rest.substr(0, dot);
    rest.erase(0, dot + 1);
  }
  return component;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool CompareVersion(const std::wstring& a, const std::wstring& b, int& r) {
  // An empty `a` counts as lower even when `b` is empty too. These two early returns do not set
  // `r`, so a caller that reads it has to initialise it.
  if (a.empty()) return true;
  if (b.empty()) return false;
  std::wstring restA = a;
  std::wstring restB = b;
  for (;;) {
    const long long valueA = ComponentValue(TakeComponent(restA));
    const long long valueB = ComponentValue(TakeComponent(restB));
    // A negative component on either side ends the comparison as "not lower", before the values
    // are compared.
    if (valueA < 0 || valueB < 0) {
      r = 1;
      return false;
    }
    // Components compare as numbers, not as text: for "1.10.0" and "1.9.5" the second pair is 10
    // against 9, which gives r = 1 and false.
    if (valueA < valueB) {
      r = -1;
      return true;
    }
    if (valueA > valueB) {
      r = 1;
      return false;
    }
    r = 0;
    // The comparison stops with the shorter version: "1.6" against "1.6.3" finds two equal pairs,
    // then returns false with r = 0.
    if (restA.empty() || restB.empty()) return false;
  }
}

// The array bound in the parameter is not enforced by the language: the caller must pass at least
// 16 readable bytes.
std::string BytesToHexString(const unsigned char bytes[16]) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(32, '0');
  for (size_t i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

// Upper-case digits only; a character that is not one ends its byte with the
// digits read so far, and the next byte still starts two characters on.
void HexStringToBytes(const char* text, unsigned char* out, size_t count) {
  // The text needs 2 * count readable characters, since its end is not looked for. "A7" gives
  // 0xA7, "1G" gives 1 and "G1" gives 0.
  for (size_t i = 0; i < count; ++i) {
    unsigned value = 0;
    for (size_t k = 0; k < 2; ++k) {
      const int digit = HexDigit(text[2 * i + k]);
      if (digit < 0) break;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    out[i] = static_cast<unsigned char>(value);
  }
}

std::string Sha256Base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) {
    return std::string();
  }
  // The 32 digest bytes encode to 44 characters and EVP_EncodeBlock adds a NUL, 45 bytes in all.
  // The returned length leaves the NUL out.
  unsigned char encoded[64];
  const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLength));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
}

std::string Base64Decode(const std::string& text) {
  // The memory BIO takes its length as an int, so a longer text is refused before the cast could
  // change its size.
  if (text.empty() || text.size() > INT_MAX) return std::string();
  // The memory BIO reads straight from `text` without copying it, so the text has to outlive the
  // chain.
  BIO* source = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  BIO* decoder = BIO_new(BIO_f_base64());
  if (source == nullptr || decoder == nullptr) {
    // The two BIOs are not joined yet, so each is freed by itself; BIO_free accepts null.
    BIO_free(source);
    BIO_free(decoder);
    return std::string();
  }
  // Without this flag the decoder expects line breaks in the Base64 text.
  BIO_set_flags(decoder, BIO_FLAGS_BASE64_NO_NL);
  BIO* chain = BIO_push(decoder, source);
  std::string out;
  char buffer[4096];
  for (;;) {
    const int n = BIO_read(chain, buffer, sizeof(buffer));
    // Zero or less means the end or a decoding error; whatever was decoded before it is still
    // returned.
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  BIO_free_all(chain);
  return out;
}

std::string Base64UrlToBase64(const std::string& text) {
  std::string out = text;
  for (auto& c : out) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
  }
  // 6 characters get "==", 7 get "=", and 8 stay as they are.
  if (out.size() % 4 != 0) out.append(4 - out.size() % 4, '=');
  return out;
}

std::string MaskUrlHost(const std::string& url) {
  std::string scheme;
  std::string rest = url;
  const size_t schemeEnd = url.find("://");
  if (schemeEnd != std::string::npos) {
    scheme = url.substr(0, schemeEnd + 3);
    rest = url.substr(schemeEnd + 3);
  }
  // Credentials never reach a log: drop user:pass@ from the authority.
  const size_t authorityEnd = rest.find_first_of("/?#");
  // The search runs backwards from the end of the authority, so an "@" inside a password is
  // dropped with it, while one in the path or query does not count.
  const size_t at = rest.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
  if (at != std::string::npos && (authorityEnd == std::string::npos || at < authorityEnd)) rest.erase(0, at + 1);

  const size_t hostEnd = rest.find_first_of("/:");
  std::string host = rest.substr(0, hostEnd);
  const std::string tail = hostEnd == std::string::npos ? std::string() : rest.substr(hostEnd);

  const auto b = static_cast<uint32_t>(host.size());
  const size_t firstDot = host.find('.');
  uint32_t count;
  uint32_t start;
  if (firstDot == std::string::npos) {
    // A host without a dot loses its middle half: "localhost" has 9 characters, so count is 4 and
    // start is 2, giving "lo****ost".
    count = b / 2;
    if (count < 1) count = 1;
    start = (b - count) / 2;
  } else {
    const auto d = static_cast<uint32_t>(firstDot);
    const size_t secondDot = host.find('.', firstDot + 1);
    const uint32_t labelLength = secondDot == std::string::npos ? b - d - 1 : static_cast<uint32_t>(secondDot) - d - 1;
    count = labelLength / 2;
    if (count < 1) count = 1;
    start = d + 1 + (labelLength - count) / 2;
  }
  // An empty host or label makes the unsigned subtraction above wrap to a huge start. Resetting it
  // to 0 and limiting the count to what is left keeps replace inside the host.
  if (start > b) start = 0;
  const uint32_t masked = count < b - start ? count : b - start;
  host.replace(start, masked, masked, '*');
  return scheme + host + tail;
}
