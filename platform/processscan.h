// Stand-in for the Toolhelp process walk: the running processes through /proc.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Walks /proc in readdir order and answers the id of the first process whose
// executable path (from /proc/<pid>/exe, without a " (deleted)" suffix) the
// matcher accepts; 0 if none. Processes whose executable cannot be read
// (kernel threads, other users' processes) are skipped.
uint32_t FindProcess(const std::function<bool(const std::string& image)>& matches);

}  // namespace platform
