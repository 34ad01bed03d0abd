// Log hook of the kit.
#include "uikit/kitlog.h"

#include <atomic>

#include "platform/utf8.h"

namespace DuiLib {
namespace {

std::atomic<KitLogHook> g_hook{nullptr};

}  // namespace

void SetKitLogHook(KitLogHook hook) { g_hook.store(hook); }

void KitLog(const char* sourceFile, int line, const char* function, const std::string& message) {
  const KitLogHook hook = g_hook.load();
  if (hook != nullptr) hook(sourceFile, line, function, message);
}

void KitLog(const char* sourceFile, int line, const char* function, const std::wstring& message) {
  const KitLogHook hook = g_hook.load();
  // Text up to its first NUL, as the logger's own wide form writes it.
  if (hook != nullptr) hook(sourceFile, line, function, platform::WideToUtf8(message.c_str()));
}

}  // namespace DuiLib
