// Resource table behind a mutex; entries point into data the program owns.
#include "platform/resources.h"

#include <map>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// Keeps one process-wide map from type and id to a pointer and size, reached under a single mutex.
// The lock covers the map and not the bytes, which callers read after it is released.
std::mutex g_mutex;
std::map<std::pair<std::string, int>, ResourceBytes>& Table() {
  // Built on first use, so a registration during another file's static initialisation finds a
  // ready map.
  static std::map<std::pair<std::string, int>, ResourceBytes> table;
  return table;
}

}  // namespace

void SetResource(const std::string& type, int id, const void* data, size_t size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (data == nullptr || size == 0) {
    Table().erase({type, id});
  } else {
    Table()[{type, id}] = {data, size};
  }
}

bool FindResource(const std::string& type, int id, ResourceBytes& bytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Table().find({type, id});
  // On a miss `bytes` keeps what the caller had in it.
  if (it == Table().end()) return false;
  bytes = it->second;
  return true;
}

void ClearResources() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Table().clear();
}

}  // namespace platform
