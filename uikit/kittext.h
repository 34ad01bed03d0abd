// Text conversions of the kit: platform's display codec (bad sequences become
// U+FFFD), the text ending at its first NUL as the program's own forms do.
#pragma once

#include <string>

#include "platform/utf8.h"

namespace DuiLib {

inline std::string KitToUtf8(const std::wstring& text) { return platform::WideToUtf8(text.c_str()); }
inline std::wstring KitFromUtf8(const std::string& text) { return platform::Utf8ToWide(text.c_str()); }

}  // namespace DuiLib
