// The temporary file the slices write into (see target_file.h).
#include "target_file.h"

#include "file_util.h"

namespace DOWNLOADER {

TargetFile::TargetFile(std::string path) : m_path(std::move(path)) {}

TargetFile::~TargetFile() { close(); }

bool TargetFile::open() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_file != nullptr) return false;
  FILE* file = OpenFileUtf8(m_path, "rb+");
  if (file == nullptr) return false;
  attach(file);
  return true;
}

void TargetFile::attach(FILE* file) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  close();
  m_file = file;
  m_position = 0;
  // Unbuffered: a write's count is what reached the file, so a slice's
  // capacity (and the index) never counts bytes still held in stdio.
  if (m_file != nullptr) {
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    SeekFile(m_file, 0);
  }
}

void TargetFile::close() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_file == nullptr) return;
  std::fflush(m_file);
  std::fclose(m_file);
  m_file = nullptr;
  m_position = 0;
}

int64_t TargetFile::writeAt(int64_t offset, const void* data, int64_t length) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_file == nullptr || data == nullptr || length <= 0 || offset < 0) return 0;
  if (offset != m_position) {
    if (SeekFile(m_file, offset) != 0) {
      m_position = -1;
      return 0;
    }
    m_position = offset;
  }
  ++m_writeCalls;
  size_t written = std::fwrite(data, 1, static_cast<size_t>(length), m_file);
  if (written != static_cast<size_t>(length)) {
    std::clearerr(m_file);
    m_position = -1;
  } else {
    m_position += static_cast<int64_t>(written);
  }
  return static_cast<int64_t>(written);
}

int64_t TargetFile::size() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_file == nullptr) return -1;
  int64_t size = GetStreamSize(m_file);
  if (m_position >= 0 && SeekFile(m_file, m_position) != 0) m_position = -1;
  if (m_position < 0) m_position = size;  // the stream sits at the end now
  return size;
}

}  // namespace DOWNLOADER
