// Launcher entry point.
#include <clocale>

#include "foundation/versionrecord.h"

VARNEL_EMBED_VERSION_RECORD(1, 6, 0, 0);

int main() {
  setlocale(LC_CTYPE, "C.UTF-8");
  return 0;
}
