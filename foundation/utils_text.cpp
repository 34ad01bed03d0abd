// Text conversions and printf-style formatting.
#include "foundation/utils.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void AppendUtf8(std::string& out, char32_t c) {
  if (!IsScalar(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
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

// Decodes one UTF-8 sequence at text[i]; advances i past it (one byte for an
// invalid lead, the valid prefix for a truncated sequence).
char32_t DecodeUtf8(const std::string& text, size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t need;
  char32_t c;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; c = b0 & 0x1F; min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; c = b0 & 0x0F; min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; c = b0 & 0x07; min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  size_t j = i + 1;
  for (size_t k = 0; k < need; ++k, ++j) {
    if (j >= text.size()) {
      i = j;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(text[j]);
    if ((b & 0xC0) != 0x80) {
      i = j;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i = j;
  if (c < min || !IsScalar(c)) return kReplacement;
  return c;
}

// Text up to its first NUL.
template <typename S>
S UpToNul(const S& s) {
  const auto pos = s.find(typename S::value_type(0));
  return pos == S::npos ? s : s.substr(0, pos);
}

}  // namespace

std::string UnicodeToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    if (wc == 0) break;
    AppendUtf8(out, static_cast<char32_t>(wc));
  }
  return out;
}

std::wstring Utf8ToUnicode(const std::string& input) {
  const std::string text = UpToNul(input);
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    out.push_back(static_cast<wchar_t>(DecodeUtf8(text, i)));
  }
  return out;
}

std::string UnicodeToAnsi(const std::wstring& text) { return UnicodeToUtf8(text); }

std::string Utf8ToAnsi(const std::string& text) { return UnicodeToAnsi(Utf8ToUnicode(text)); }

std::u16string UnicodeToUtf16(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    if (wc == 0) break;
    auto c = static_cast<char32_t>(wc);
    if (!IsScalar(c)) c = kReplacement;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::wstring Utf16ToUnicode(const std::u16string& input) {
  const std::u16string text = UpToNul(input);
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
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

std::wstring FormatWString(const wchar_t* format, ...) {
  if (format == nullptr) return std::wstring();
  wchar_t* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_wmemstream(&buffer, &size);
  if (stream == nullptr) return std::wstring();
  va_list args;
  va_start(args, format);
  const int written = vfwprintf(stream, format, args);
  va_end(args);
  fclose(stream);
  std::wstring out;
  if (written >= 0 && buffer != nullptr) out.assign(buffer, size);
  free(buffer);
  return out;
}

std::string FormatString(const char* format, ...) {
  if (format == nullptr) return std::string();
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (length > 0) {
    out.resize(static_cast<size_t>(length) + 1);
    vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(length));
  }
  va_end(args);
  return out;
}

std::wstring ReplaceAll(const std::wstring& text, const std::wstring& find, const std::wstring& replacement) {
  if (find.empty()) return text;
  std::wstring out = text;
  size_t pos = 0;
  while ((pos = out.find(find, pos)) != std::wstring::npos) {
    out.replace(pos, find.size(), replacement);
    pos += replacement.size();
  }
  return out;
}

void ToLowerString(std::string& text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
}
