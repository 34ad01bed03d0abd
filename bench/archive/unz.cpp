// unz x <archive> <folder>   extracts with Uncompress
// unz a <source> <archive>   creates with Compress
// Exit status 0 on success (14 / 7), 1 otherwise; the library's output is kept off stdout.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/archive.h"
#include "foundation/utils.h"

int main(int argc, char** argv) {
  setlocale(LC_CTYPE, "C.UTF-8");
  if (argc != 4 || (std::strcmp(argv[1], "x") != 0 && std::strcmp(argv[1], "a") != 0)) {
    std::fprintf(stderr, "usage: unz x <archive> <folder> | unz a <source> <archive>\n");
    return 2;
  }
  if (!Initialize()) return 1;
  // The library reports sizes on stdout; benchmarks want it quiet.
  if (!freopen("/dev/null", "w", stdout)) return 1;
  std::wstring first = Utf8ToUnicode(argv[2]);
  std::wstring second = Utf8ToUnicode(argv[3]);
  int result;
  if (argv[1][0] == 'x') {
    result = Uncompress(first.c_str(), second.c_str(), nullptr, 0);
    if (result != 14) std::fprintf(stderr, "unz: Uncompress answered %d\n", result);
    return result == 14 ? 0 : 1;
  }
  result = Compress(first.c_str(), second.c_str(), nullptr, 0);
  if (result != 7) std::fprintf(stderr, "unz: Compress answered %d\n", result);
  return result == 7 ? 0 : 1;
}
