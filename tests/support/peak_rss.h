// The process's peak resident size, and a reset of that peak to the present
// size (Linux: clear_refs 5), so one call's own peak can be measured.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace testsupport {

// VmHWM in KiB, or -1.
inline long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

inline bool ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace testsupport
