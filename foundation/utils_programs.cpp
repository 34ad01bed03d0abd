// Other programs: whether one runs (by its path or name), and opening a web
// address or a folder in the desktop's handler.
#include <cstdlib>

#include "foundation/logger.h"
#include "foundation/utils.h"
#include "platform/processscan.h"
#include "platform/processstart.h"

namespace {

std::wstring LowerAscii(std::wstring text) {
  for (auto& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

bool IsWebUrl(const std::wstring& url) {
  const std::wstring lower = LowerAscii(url.substr(0, 8));
  return lower.compare(0, 7, L"http://") == 0 || lower.compare(0, 8, L"https://") == 0;
}

}  // namespace

uint32_t IsProcessRunning(const std::wstring& path) {
  std::wstring target = ReplaceAll(path, L"//", L"/");
  if (target.empty()) return 0;
  if (target.find(L'/') != std::wstring::npos) {
    // /proc gives the resolved path (/bin/sleep runs as /usr/bin/sleep).
    char* resolved = realpath(UnicodeToUtf8(target).c_str(), nullptr);
    if (resolved != nullptr) {
      target = Utf8ToUnicode(resolved);
      free(resolved);
    }
  }
  target = LowerAscii(target);
  return platform::FindProcess([&target](const std::string& image) {
    const std::wstring lowered = LowerAscii(Utf8ToUnicode(image));
    const size_t slash = lowered.rfind(L'/');
    if (slash == std::wstring::npos) return false;
    return target == lowered || target == lowered.substr(slash + 1);
  });
}

void OpenUrl(const std::wstring& url) {
  if (url.empty()) return;
  std::string argument = UnicodeToUtf8(url);
  if (!IsWebUrl(url)) {
    if (!IsDirectoryExist(url)) {
      VLOGA("OpenUrl: refused to open \"" + argument + "\": neither an http(s) URL nor an existing folder");
      return;
    }
    // A folder named like an option must not be read as one.
    if (argument[0] == '-') argument = "./" + argument;
  }
  platform::OpenWithDesktop(argument);
}
