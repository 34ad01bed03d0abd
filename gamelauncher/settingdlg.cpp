// The settings dialog and the start-with-the-system value.
#include "gamelauncher/settingdlg.h"

#include "foundation/logger.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "platform/autostart.h"

namespace {

const wchar_t kAppId[] = L"varnelmtolvane";
const char kAppIdNarrow[] = "varnelmtolvane";
const wchar_t kUserRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kMachineRunKey[] = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kProductName[] = "Sablethorn";

}  // namespace

bool CSettingWnd::IsAutoRun() {
  platform::HKEY key = nullptr;
  if (platform::RegOpenKeyExW(platform::HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                              platform::KEY_READ, &key) != platform::ERROR_SUCCESS) {
    return false;
  }
  uint32_t type = 0, size = 0;
  const int32_t status = platform::RegQueryValueExW(key, kAppId, nullptr, &type, nullptr, &size);
  platform::RegCloseKey(key);
  return status == platform::ERROR_SUCCESS;
}

int32_t CSettingWnd::WriteRunKeyValue(platform::HKEY root, const std::wstring& keyPath, bool on,
                                      const std::wstring& launcherPath) {
  CRegistry registry;
  registry.SetRootKey(root);
  // The stand-in store has no Run key until something writes one, so "on"
  // creates it where Windows would only open it.
  const uint32_t status =
      on ? registry.WriteString(keyPath, kAppId, L"\"" + launcherPath + L"\"") : registry.DeleteValue(keyPath, kAppId);
  VLOG(FormatWString(L"自启动开关：%ls，状态：%u，启动器路径：%ls，注册表路径：%ls", on ? L"true" : L"false", status,
                     launcherPath.c_str(), keyPath.c_str()));
  return static_cast<int32_t>(status);
}

void CSettingWnd::SetAutoRun(bool on) {
  const std::wstring& path = GetExePath();
  const int32_t userStatus = WriteRunKeyValue(platform::HKEY_CURRENT_USER, kUserRunKey, on, path);
  if (on && userStatus == platform::ERROR_SUCCESS) {
    if (!platform::WriteAutostartEntry(kAppIdNarrow, kProductName, UnicodeToUtf8(path))) {
      VLOGA("autostart entry not written: " + platform::AutostartEntryPath(kAppIdNarrow));
    }
  } else if (!on) {
    if (!platform::RemoveAutostartEntry(kAppIdNarrow)) {
      VLOGA("autostart entry not removed: " + platform::AutostartEntryPath(kAppIdNarrow));
    }
  }
  WriteRunKeyValue(platform::HKEY_LOCAL_MACHINE, kMachineRunKey, on, path);
}
