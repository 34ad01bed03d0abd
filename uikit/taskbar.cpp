// Taskbar progress kept per window (see taskbar.h).
#include "uikit/taskbar.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/lifetime.h"

namespace DuiLib {
namespace {
// Remembers the last progress state and value asked for per window handle, with a count of the
// calls. All CTaskbarList objects share one map, and each method holds the one mutex while using
// it.
std::mutex& Lock() {
  static auto& lock = platform::KeepUntilExit(std::make_unique<std::mutex>());
  return lock;
}
std::map<HWND, TaskbarProgress>& Records() {
  static auto& records = platform::KeepUntilExit(std::make_unique<std::map<HWND, TaskbarProgress>>());
  return records;
}
}  // namespace

void CTaskbarList::SetProgressState(HWND hwnd, int state) {
  std::lock_guard<std::mutex> lock(Lock());
  // The first call for a window creates its record with the defaults; the state and value setters
  // each leave the other's fields alone.
  TaskbarProgress& record = Records()[hwnd];
  record.state = state;
  ++record.calls;
}

void CTaskbarList::SetProgressValue(HWND hwnd, uint64_t completed, uint64_t total) {
  std::lock_guard<std::mutex> lock(Lock());
  TaskbarProgress& record = Records()[hwnd];
  record.completed = completed;
  record.total = total;
  ++record.calls;
}

TaskbarProgress CTaskbarList::Recorded(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Lock());
  // Uses find rather than [], so asking about an unseen window adds no record.
  auto it = Records().find(hwnd);
  return it == Records().end() ? TaskbarProgress() : it->second;
}

void CTaskbarList::ClearRecords() {
  std::lock_guard<std::mutex> lock(Lock());
  Records().clear();
}

}  // namespace DuiLib
