// Start with the system: the launcher's Run values under the current user and
// the local machine, and the desktop autostart entry beside the first.
#include <string>

#include "foundation/logger.h"
#include "foundation/productids.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "gamelauncher/settingdlg.h"
#include "platform/autostart.h"
#include "platform/registry.h"

namespace {

const wchar_t kUserRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kMachineRunKey[] = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

bool CSettingWnd::IsAutoRun() {
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyExW(platform::HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                              platform::KEY_READ, &key) != platform::ERROR_SUCCESS) {
    return false;
  }
  uint32_t type = 0, size = 0;
  const int32_t status = platform::RegQueryValueExW(key, product::kAppIdW, nullptr, &type, nullptr, &size);
  platform::RegCloseKey(key);
  return status == platform::ERROR_SUCCESS;
}

int32_t CSettingWnd::WriteRunKeyValue(platform::HKEY root, const std::wstring& keyPath, bool on,
                                      const std::wstring& launcherPath) {
  CRegistry registry;
  registry.SetRootKey(root);
  // The stand-in store has no Run key until something writes one, so "on"
  // creates it where Windows would only open it.
  const uint32_t status = on ? registry.WriteString(keyPath, product::kAppIdW, L"\"" + launcherPath + L"\"")
                             : registry.DeleteValue(keyPath, product::kAppIdW);
  VLOG(FormatWString(L"自启动开关：%ls，状态：%u，启动器路径：%ls，注册表路径：%ls", on ? L"true" : L"false", status,
                     launcherPath.c_str(), keyPath.c_str()));
  return static_cast<int32_t>(status);
}

void CSettingWnd::SetAutoRun(bool on) {
  const std::wstring& path = GetExePath();
  const int32_t userStatus = WriteRunKeyValue(platform::HKEY_CURRENT_USER, kUserRunKey, on, path);
  if (on && userStatus == platform::ERROR_SUCCESS) {
    if (!platform::WriteAutostartEntry(product::kAppId, product::kProductName, UnicodeToUtf8(path))) {
      VLOGA("autostart entry not written: " + platform::AutostartEntryPath(product::kAppId));
    }
  } else if (!on) {
    if (!platform::RemoveAutostartEntry(product::kAppId)) {
      VLOGA("autostart entry not removed: " + platform::AutostartEntryPath(product::kAppId));
    }
  }
  WriteRunKeyValue(platform::HKEY_LOCAL_MACHINE, kMachineRunKey, on, path);
}
