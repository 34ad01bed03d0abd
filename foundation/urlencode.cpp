// The percent-encoders (see urlencode.h).
#include "foundation/urlencode.h"

#include "foundation/utils.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// The high half of the byte comes first: 0x2F becomes "%2F".
void AppendEscaped(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0x0F]);
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string CURLEncode::Encode(const std::string& bytes) {
  std::string out;
  // Room for the worst case, in which every byte grows to three characters.
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out.push_back(ch);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string EscapeUrl(const std::string& ansiText) {
  // The trip through wide text replaces invalid sequences, so a stray 0xFF byte leaves as
  // "%EF%BF%BD".
  const std::string utf8 = UnicodeToUtf8(Utf8ToUnicode(ansiText));
  std::string out;
  out.reserve(utf8.size() * 3);
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    // "%" lies inside this range, so an existing "%20" stays as it is; CURLEncode::Encode would
    // turn it into "%2520".
    if (c >= 0x21 && c <= 0x7E) {
      out.push_back(ch);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}
