// Runs the archive exports from wherever it is copied to:
//   archive_probe init
//   archive_probe uncompress <archive> <folder>
//   archive_probe compress <source> <archive>
// Prints the library's messages, then "result=<n>" (init: 1 or 0).
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "foundation/utils.h"

int main(int argc, char** argv) {
  setlocale(LC_CTYPE, "C.UTF-8");
  if (argc < 2) return 2;
  bool ready = Initialize();
  if (std::strcmp(argv[1], "init") == 0) {
    std::printf("result=%d\n", ready ? 1 : 0);
    return 0;
  }
  if (argc < 4) return 2;
  std::wstring first = Utf8ToUnicode(argv[2]);
  std::wstring second = Utf8ToUnicode(argv[3]);
  int result = -1;
  if (std::strcmp(argv[1], "uncompress") == 0) {
    result = Uncompress(first.c_str(), second.c_str(), nullptr, 0);
  } else if (std::strcmp(argv[1], "compress") == 0) {
    result = Compress(first.c_str(), second.c_str(), nullptr, 0);
  } else {
    return 2;
  }
  std::printf("result=%d\n", result);
  return 0;
}
