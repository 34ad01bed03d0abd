// A program carrying a version record as the launcher does, for the
// file-version reader's tests (so they need no part of the launcher).
#include "foundation/versionrecord.h"

VARNEL_EMBED_VERSION_RECORD(1, 6, 0, 0);

int main() { return 0; }
