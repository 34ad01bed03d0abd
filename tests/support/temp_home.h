// Every test runs with HOME and the XDG folders pointed at fresh temporary
// folders, so no test can touch the real user's files.
#pragma once

#include <string>

namespace testsupport {

// Root of the current test's temporary tree (holds home/, config/, data/, runtime/, cache/, state/).
const std::string& TempRoot();
// The current test's $HOME.
std::string TempHome();
// A new empty folder inside the current test's temporary tree.
std::string MakeTempDir(const std::string& hint = "dir");
// Writes bytes to a file (creating parent folders); returns false on failure.
bool WriteFile(const std::string& path, const std::string& bytes);
// Reads a whole file; "" when unreadable.
std::string ReadFile(const std::string& path);

// Installs the per-test home listener; called by the shared test main.
void InstallTempHomeListener();

}  // namespace testsupport
