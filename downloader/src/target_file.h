// The temporary file that every slice of a run writes into at absolute offsets.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace DOWNLOADER {

class TargetFile {
 public:
  explicit TargetFile(std::string path);
  virtual ~TargetFile();
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Opens the path "rb+" (no symlink, regular file only) when no stream is
  // open; true only when this call opened it.
  bool open();
  // Takes ownership of an already open stream (from CreateFileWithSize or
  // CreateEmptyFile); position 0.
  void attach(FILE* file);
  void close();
  // Writes at an absolute offset; returns the bytes that reached the file.
  int64_t writeAt(int64_t offset, const void* data, int64_t length);
  // Size on disk; the write position is kept.
  int64_t size();

  const std::string& path() const { return m_path; }
  FILE* stream() const { return m_file; }
  std::recursive_mutex& mutex() { return m_mutex; }
  // Number of writeAt calls that reached the stream (tests count disk writes).
  int64_t writeCalls() const { return m_writeCalls.load(); }

 private:
  int64_t m_position = 0;  // -1 after a failed write: the next write seeks
  std::string m_path;
  FILE* m_file = nullptr;
  std::recursive_mutex m_mutex;
  std::atomic<int64_t> m_writeCalls{0};
};

}  // namespace DOWNLOADER
