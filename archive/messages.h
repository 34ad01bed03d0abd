// What the archive client says: every message goes to standard output, as the
// codec library's own console programs do; a windowed launcher shows none.
#pragma once

#include <string>

namespace archive {

void Print(const std::string& text);
// "Error: <message>", then the path on its own line.
void PrintErrorWithPath(const char* message, const std::wstring& path);

}  // namespace archive
