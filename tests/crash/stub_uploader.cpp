// Stand-in for the crash uploader: records what it was started with into
// "<its folder>/uploader_args.txt": one argument a line, then "ppid=",
// "cwd=", "fds=" and "sigblk=" (its blocked signals, as /proc shows them) lines.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/listing.h"

int main(int argc, char** argv) {
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return 1;
  std::string folder(self);
  folder = folder.substr(0, folder.rfind('/') + 1);
  std::string text;
  for (int i = 1; i < argc; ++i) text += std::string(argv[i]) + "\n";
  text += "ppid=" + std::to_string(getppid()) + "\n";
  char cwd[PATH_MAX] = {};
  text += std::string("cwd=") + (getcwd(cwd, sizeof(cwd)) ? cwd : "") + "\n";
  std::string fds;
  for (const int fd : testsupport::OpenFds()) fds += std::to_string(fd) + ",";
  text += "fds=" + fds + "\n";
  std::string blocked;
  if (FILE* status = fopen("/proc/self/status", "r")) {
    char line[256];
    while (fgets(line, sizeof line, status) != nullptr) {
      if (strncmp(line, "SigBlk:", 7) == 0) {
        for (const char* p = line + 7; *p != '\0' && *p != '\n'; ++p) {
          if (*p != ' ' && *p != '\t') blocked += *p;
        }
      }
    }
    fclose(status);
  }
  text += "sigblk=" + blocked + "\n";
  const std::string temp = folder + "uploader_args.tmp";
  FILE* out = fopen(temp.c_str(), "w");
  if (out == nullptr) return 1;
  fputs(text.c_str(), out);
  fclose(out);
  return rename(temp.c_str(), (folder + "uploader_args.txt").c_str()) == 0 ? 0 : 1;
}
