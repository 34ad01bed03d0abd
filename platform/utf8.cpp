// UTF-8 encoder and the two decoders; see utf8.h for which to use when.
#include "platform/utf8.h"

namespace platform {
namespace {

// Encodes and decodes one code point at a time. Both decoders loop over the same single-character
// routine, which advances the index and tells whether the sequence was well formed. The tolerant
// decoder ignores that answer and keeps the U+FFFD it was given; the strict one stops and empties
// its output.
constexpr char32_t kReplacement = 0xFFFD;

bool IsScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void AppendUtf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so a bad value is written as the three bytes EF BF BD.
  if (!IsScalar(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC gives 0xE2, 0x82, 0xAC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// One character from text[i], advancing i. False (c is U+FFFD) for an
// ill-formed sequence; i then stands after the bytes that were consumed.
bool DecodeOne(const std::string& text, size_t& i, char32_t& c) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  // Advanced before any test, so each call consumes at least one byte and the callers' loops end.
  ++i;
  c = kReplacement;
  if (b0 < 0x80) {
    c = b0;
    return true;
  }
  size_t need;
  char32_t value;
  char32_t min;
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and up would pass U+10FFFF, so none is
  // a lead byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, value = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  for (size_t k = 0; k < need; ++k) {
    // The byte that breaks a sequence is not consumed: 0xE2 0x41 yields U+FFFD, then "A".
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return false;
    value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    ++i;
  }
  // Some overlong forms get this far: 0xE0 0x80 0x80 decodes to 0, below the minimum 0x800.
  if (value < min || !IsScalar(value)) return false;
  c = value;
  return true;
}

}  // namespace

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t wc : text) AppendUtf8(out, static_cast<char32_t>(wc));
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  char32_t c;
  for (size_t i = 0; i < text.size();) {
    DecodeOne(text, i, c);
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

bool Utf8ToWideStrict(const std::string& text, std::wstring& out) {
  out.clear();
  out.reserve(text.size());
  char32_t c;
  for (size_t i = 0; i < text.size();) {
    if (!DecodeOne(text, i, c)) {
      out.clear();
      return false;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return true;
}

}  // namespace platform
