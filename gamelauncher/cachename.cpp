// Cache names from server URLs.
#include "gamelauncher/cachename.h"

#include "foundation/md5.h"

namespace {

constexpr size_t kMaxNameLength = 120;

bool IsSafeByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

std::string CacheFileName(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) {
    if (!IsSafeByte(static_cast<unsigned char>(c))) c = '_';
  }
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
  if (name.empty() || name == "." || name == "..") {
    std::string digest;
    Md5Hex(url, digest);
    return digest;
  }
  return name;
}

std::string CachePath(const std::string& folder, const std::string& url) {
  const std::string name = CacheFileName(url);
  // The name has no "/" and is never "." or "..", so it stays in the folder;
  // checked again here so a change above cannot open a way out.
  if (folder.empty() || folder.back() != '/' || name.find('/') != std::string::npos || name == "." || name == "..") {
    return "";
  }
  return folder + name;
}
