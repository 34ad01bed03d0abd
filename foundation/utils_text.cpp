// Text conversions and printf-style formatting.
#include "foundation/utils.h"

#include "platform/ascii.h"
#include "platform/regtext.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <utility>

namespace {

// Text up to its first NUL.
template <typename S>
S UpToNul(const S& s) {
  // Building the zero from S::value_type lets one template serve narrow, wide and UTF-16 strings.
  // Text without a NUL comes back whole; text that starts with one comes back empty.
  const auto pos = s.find(typename S::value_type(0));
  return pos == S::npos ? s : s.substr(0, pos);
}

}  // namespace

// The codec itself lives in platform/regtext (it keeps NULs for registry
// values); these forms end the text at its first NUL.
std::string UnicodeToUtf8(const std::wstring& text) { return platform::WideToUtf8(UpToNul(text)); }

std::wstring Utf8ToUnicode(const std::string& text) { return platform::Utf8ToWide(UpToNul(text)); }

// "Ansi" is UTF-8 here, so no character is lost to a narrower code page.
std::string UnicodeToAnsi(const std::wstring& text) { return UnicodeToUtf8(text); }

std::string Utf8ToAnsi(const std::string& text) { return UnicodeToAnsi(Utf8ToUnicode(text)); }

std::u16string UnicodeToUtf16(const std::wstring& text) { return platform::WideToUtf16(UpToNul(text)); }

std::wstring Utf16ToUnicode(const std::u16string& text) { return platform::Utf16ToWide(UpToNul(text)); }

// The wide printf family can't report the length it needs, so the text goes to a memory stream
// that grows as required. A null format, a stream that can't be opened or a failed conversion
// gives an empty string.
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
  // Closing flushes the stream and settles buffer and size, so neither may be read before it. The
  // buffer then belongs to this function, which must free it.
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
  // The measuring pass uses up the copy and leaves args fresh for the writing pass.
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (length > 0) {
    // One extra place holds the terminator vsnprintf writes: "ab" needs 3, then is cut back to 2.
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
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // can't loop forever. It also means one pass only: "///" with "//" replaced by "/" ends as
    // "//".
    pos += replacement.size();
  }
  return out;
}

void ToLowerString(std::string& text) { text = platform::AsciiLower(std::move(text)); }
