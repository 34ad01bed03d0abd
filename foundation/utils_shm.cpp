// The named 256-byte shared-memory text block ({L, L, bytes}, little-endian)
// over POSIX shared memory, in place of a page-file-backed file mapping.
#include "foundation/utils.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kBlockSize = 256;
constexpr size_t kHeaderSize = 8;

// Creates the segment, or opens an existing one that this user owns; -1 otherwise.
int OpenBlock(const std::string& name, bool& created) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // unlinked between the two calls
      return -1;
    }
    struct stat st;
    // Another user's block could be read or grown under our feet: refuse it.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
      close(fd);
      return -1;
    }
    created = false;
    return fd;
  }
  return -1;
}

}  // namespace

SharedMemoryBlock::~SharedMemoryBlock() {
  if (m_fd >= 0) close(m_fd);
  if (m_created && !m_name.empty()) shm_unlink(m_name.c_str());
}

SharedMemoryHandle WriteSharedMemoryString(const std::wstring& text, const std::wstring& name) {
  // L and the bytes come from the same UTF-8 form, so they always agree.
  const std::string bytes = UnicodeToUtf8(text);
  const std::string narrowName = UnicodeToUtf8(name);
  if (bytes.size() > kBlockSize - kHeaderSize || narrowName.empty()) return nullptr;
  const std::string shmName = "/" + narrowName;

  bool created = false;
  const int fd = OpenBlock(shmName, created);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(kBlockSize) && ftruncate(fd, kBlockSize) != 0)) {
    close(fd);
    if (created) shm_unlink(shmName.c_str());
    return nullptr;
  }
  auto handle = std::make_unique<SharedMemoryBlock>(fd, shmName, created);

  void* view = mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return handle;  // no view: nothing written, the handle still stands
  unsigned char record[kBlockSize];
  const auto length = static_cast<uint32_t>(bytes.size());
  for (size_t i = 0; i < 4; ++i) {
    record[i] = static_cast<unsigned char>(length >> (8 * i));
    record[4 + i] = record[i];
  }
  memcpy(record + kHeaderSize, bytes.data(), bytes.size());
  memcpy(view, record, kHeaderSize + bytes.size());
  munmap(view, kBlockSize);
  return handle;
}
