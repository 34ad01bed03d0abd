// The per-user runtime folder that holds lock files and sockets (the Linux
// home of what Windows keeps as named kernel objects).
#pragma once

#include <string>

namespace platform {

// $XDG_RUNTIME_DIR when it is an absolute path to a real folder owned by this
// user with mode 0700; otherwise "<tmp>/varnel-<uid>", created 0700 when
// missing and checked the same way. "" when neither passes the checks
// (a symlink, a foreign owner or a folder others may enter).
std::string GetRuntimeDirectory();

// The checks above on one folder (lstat: real folder, owned by the uid, no
// group or other permission bits).
bool IsPrivateFolder(const std::string& folder);

}  // namespace platform
