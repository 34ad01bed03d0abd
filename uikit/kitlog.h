// The kit's log lines go to whatever the program sets here (the launcher
// passes them to its logger); with no hook set they are dropped. The kit
// itself stays free of the application's logger.
#pragma once

#include <string>

namespace DuiLib {

// Message in UTF-8. Called on whichever thread logs; must be thread-safe.
using KitLogHook = void (*)(const char* sourceFile, int line, const char* function, const std::string& message);

// Any thread; null drops the kit's lines again.
void SetKitLogHook(KitLogHook hook);
void KitLog(const char* sourceFile, int line, const char* function, const std::string& message);
void KitLog(const char* sourceFile, int line, const char* function, const std::wstring& message);

}  // namespace DuiLib

#define KITLOG(msg) DuiLib::KitLog(__FILE__, __LINE__, __FUNCTION__, (msg))
