#include "uikit/kitlog.h"

#include <memory>
#include <mutex>

#include "platform/lifetime.h"

namespace DuiLib {
namespace {
std::mutex& HookLock() {
  static auto& lock = platform::KeepUntilExit(std::make_unique<std::mutex>());
  return lock;
}
std::function<void(const std::wstring&)>& Hook() {
  static auto& hook = platform::KeepUntilExit(std::make_unique<std::function<void(const std::wstring&)>>());
  return hook;
}
}  // namespace

void SetKitLogHook(std::function<void(const std::wstring&)> hook) {
  std::lock_guard<std::mutex> lock(HookLock());
  Hook() = std::move(hook);
}

void KitLog(const std::wstring& line) {
  std::function<void(const std::wstring&)> hook;
  {
    std::lock_guard<std::mutex> lock(HookLock());
    hook = Hook();
  }
  if (hook) hook(line);
}

}  // namespace DuiLib
