// UTF-16 / wide conversions that keep NULs, and registry case folding.
#include "platform/regtext.h"

#include <locale.h>
#include <clocale>
#include <cwctype>

namespace platform {
namespace {

// Converts wide text to UTF-16 and back by length, so an embedded NUL passes like any other
// character. A wide character here holds a whole code point. Either direction writes U+FFFD for a
// lone surrogate, so such text does not survive a round trip. Case folding is separate and maps
// character by character, which keeps the length.
constexpr char32_t kReplacement = 0xFFFD;

bool IsScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

std::u16string WideToUtf16(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  for (const wchar_t wc : text) {
    auto c = static_cast<char32_t>(wc);
    if (!IsScalar(c)) c = kReplacement;
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 here: the upper bits 0x3D give 0xD83D, the low ten bits 0x200 give
      // 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::wstring Utf16ToWide(const std::u16string& text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // The length test comes before the look at the next unit, so a high surrogate at the end falls
    // to the replacement branch.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(kReplacement));
    } else {
      out.push_back(static_cast<wchar_t>(u));
    }
  }
  return out;
}

std::wstring FoldCase(const std::wstring& text) {
  // One locale object for the process; never freed (used until exit).
  static const locale_t utf8Locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::wstring out(text);
  for (auto& wc : out) {
    // If newlocale failed, folding follows the process locale instead.
    wc = utf8Locale != static_cast<locale_t>(0) ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(wc), utf8Locale))
                                                : static_cast<wchar_t>(towupper(static_cast<wint_t>(wc)));
  }
  return out;
}

}  // namespace platform
