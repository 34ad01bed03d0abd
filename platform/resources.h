// Stand-in for FindResource/LoadResource/SizeofResource: a table from
// (type, id) to bytes. The program registers its embedded blobs at start;
// tests replace or empty the table.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

struct ResourceBytes {
  const void* data = nullptr;
  size_t size = 0;
};

// The bytes are not copied and must outlive their entry. Null data or size 0
// removes the entry.
void SetResource(const std::string& type, int id, const void* data, size_t size);
// False when there is no entry (an entry has size > 0).
bool FindResource(const std::string& type, int id, ResourceBytes& bytes);
void ClearResources();

}  // namespace platform
