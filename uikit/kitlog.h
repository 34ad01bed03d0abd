// The kit's own log lines go through a hook the program sets (none: dropped).
#pragma once

#include <functional>
#include <string>

namespace DuiLib {

void SetKitLogHook(std::function<void(const std::wstring&)> hook);
void KitLog(const std::wstring& line);

}  // namespace DuiLib
