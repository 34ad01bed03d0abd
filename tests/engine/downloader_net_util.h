// Network test helpers for the download library: a download server with one
// file, a run with a deadline, and file checks.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "downloader/downloader.h"
#include "tests/support/download_server.h"
#include "tests/support/temp_home.h"

namespace dltest {

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Waits for a run with a deadline; UNKNOWN_ERROR (and a test failure) when it
// does not end in time.
inline DOWNLOADER::Result Await(const std::shared_future<DOWNLOADER::Result>& f,
                                std::chrono::seconds limit = std::chrono::seconds(60)) {
  if (f.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "run did not end in time";
    return DOWNLOADER::UNKNOWN_ERROR;
  }
  return f.get();
}

inline DOWNLOADER::Result Fetch(DOWNLOADER::Downloader& d, const std::string& url, const std::string& target) {
  return Await(d.start(url, target, nullptr, nullptr, nullptr));
}

// True when every non-zero byte of the temp file matches the source: nothing
// wrong was ever written at any offset.
inline bool NoWrongByte(const std::string& file, const std::string& source) {
  std::string bytes = testsupport::ReadFile(file);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i >= source.size() || (bytes[i] != 0 && bytes[i] != source[i])) return false;
  }
  return true;
}

}  // namespace dltest
