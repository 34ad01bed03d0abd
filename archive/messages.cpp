// What the archive client says, on standard output.
#include "archive/messages.h"

#include <cstdio>

#include "archive/path_helpers.h"

namespace archive {

void Print(const std::string& text) {
  fputs(text.c_str(), stdout);
  fflush(stdout);
}

void PrintErrorWithPath(const char* message, const std::wstring& path) {
  Print(std::string("Error: ") + message + "\n" + NarrowPath(path) + "\n");
}

}  // namespace archive
