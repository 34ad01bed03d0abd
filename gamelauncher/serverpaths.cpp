// Checks of server-given names that become paths (see serverpaths.h).
#include "gamelauncher/serverpaths.h"

#include "foundation/utils.h"

bool PackageFileNameFromUrl(const std::string& url, std::string& name) {
  name.clear();
  // The query goes first, so a slash inside it can't be taken for the last one:
  // "pkg/game.zip?p=x/y" gives "game.zip". Percent escapes are kept as they stand.
  std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return false;
  // Unsigned, since as a negative char a UTF-8 byte would be below 0x20 and refused.
  for (unsigned char c : last) {
    if (c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  name = last;
  return true;
}

std::wstring PackagePathForUrl(const std::wstring& gameFolder, const std::string& url) {
  std::string name;
  if (!PackageFileNameFromUrl(url, name)) return L"";
  // No separator is added, so gameFolder has to end with one.
  return gameFolder + Utf8ToUnicode(name);
}

bool IsSafeVersionText(const std::string& version) {
  if (version.empty() || version.size() > 64 || version == "." || version == "..") return false;
  // Only the exact names "." and ".." are refused above; "1..2" passes. Non-ASCII bytes match no
  // range and fail.
  for (char c : version) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool IsSafeGameExe(const std::string& exe, std::string* normalized) {
  std::string path = exe;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || path[0] == '/' || path.back() == '/') return false;
  std::string kept;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return false;
    for (unsigned char c : part) {
      if (c < 0x20 || c == 0x7f) return false;
    }
    // Empty and "." parts are dropped while joining: "a//./b" is kept as "a/b".
    if (!part.empty() && part != ".") kept += (kept.empty() ? "" : "/") + part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // "." or "./." names the game folder itself; its last part must name a file.
  const size_t lastSlash = path.rfind('/');
  // "bin/." keeps "bin" but ends in ".", so it is refused by the second test.
  if (kept.empty() || path.substr(lastSlash == std::string::npos ? 0 : lastSlash + 1) == ".") return false;
  if (normalized != nullptr) *normalized = kept;
  return true;
}
