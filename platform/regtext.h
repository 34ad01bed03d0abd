// Text conversions for the registry and firewall stores. Unlike the
// foundation's codec these keep embedded NULs (REG_MULTI_SZ holds them);
// unpaired surrogates become U+FFFD. UTF-8 comes from platform/utf8.h.
#pragma once

#include <string>

#include "platform/utf8.h"

namespace platform {

std::u16string WideToUtf16(const std::wstring& text);
std::wstring Utf16ToWide(const std::u16string& text);

// Upper-cases each character as the registry compares names (towupper in the
// C.UTF-8 locale, whatever locale the process has set).
std::wstring FoldCase(const std::wstring& text);

}  // namespace platform
