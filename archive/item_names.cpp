// Item names: between our wide text and the UTF-16 units 7z.so holds, and
// from an archive's stored name to safe path components.
#include "archive/archive_client.h"

namespace archive {

// Code points above U+FFFF become two surrogate units, one per wchar_t. U+1F600 leaves 0xF600
// after the subtraction, so the high ten bits give 0xD83D and the low ten 0xDE00.
std::wstring ToLibraryName(const std::wstring& name) {
  std::wstring units;
  units.reserve(name.size());
  for (wchar_t c : name) {
    uint32_t cp = static_cast<uint32_t>(c);
    if (cp > 0xFFFF && cp <= 0x10FFFF) {
      cp -= 0x10000;
      units += static_cast<wchar_t>(0xD800 + (cp >> 10));
      units += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else if (cp > 0x10FFFF) {
      // Beyond Unicode's range no surrogate pair exists, so the replacement character stands in.
      units += static_cast<wchar_t>(0xFFFD);
    } else {
      units += c;
    }
  }
  return units;
}

// Joins surrogate pairs back into one code point and turns a lone half into U+FFFD; null gives an
// empty name. Looking at p[1] stays inside the text, because the terminator follows the last unit
// and is no low surrogate.
std::wstring FromLibraryName(const wchar_t* units) {
  std::wstring name;
  if (!units) return name;
  for (const wchar_t* p = units; *p; ++p) {
    uint32_t unit = static_cast<uint32_t>(*p);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      uint32_t low = static_cast<uint32_t>(p[1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        name += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++p;
        continue;
      }
      name += static_cast<wchar_t>(0xFFFD);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      name += static_cast<wchar_t>(0xFFFD);
    } else {
      name += *p;
    }
  }
  return name;
}

// On false, components is empty. "a\.\b//c" yields a, b, c, while "a/../b" is refused although it
// would stay inside the folder.
bool NormaliseItemPath(const std::wstring& name, std::vector<std::wstring>& components) {
  components.clear();
  std::wstring path = name;
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/';
  }
  if (path.empty() || path[0] == L'/') return false;
  bool driveLetter = (path[0] >= L'a' && path[0] <= L'z') || (path[0] >= L'A' && path[0] <= L'Z');
  if (path.size() >= 2 && driveLetter && path[1] == L':') return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L'/', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring component = path.substr(start, end - start);
    if (component == L"..") {
      components.clear();
      return false;
    }
    if (!component.empty() && component != L".") components.push_back(component);
    start = end + 1;
  }
  return !components.empty();
}

}  // namespace archive
