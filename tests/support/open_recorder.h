// A recording xdg-open first on PATH while it lives: each call writes its
// argument to a file of its own, so the folders and links a test opens never
// reach a real browser and can be read back. PATH is restored when it goes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "tests/support/temp_home.h"

namespace testsupport {

class OpenRecorder {
 public:
  OpenRecorder() = default;
  OpenRecorder(const OpenRecorder&) = delete;
  OpenRecorder& operator=(const OpenRecorder&) = delete;
  ~OpenRecorder() {
    if (!m_oldPath.empty()) setenv("PATH", m_oldPath.c_str(), 1);
  }

  // Puts the recorder first on PATH (in the case's temporary tree).
  void Install() {
    const std::string bin = MakeTempDir("bin");
    m_opened = MakeTempDir("opened");
    // Written aside and renamed in: a reader never sees a created but still empty call file.
    ASSERT_TRUE(WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + m_opened + "/.part.$$\" && mv \"" +
                                                 m_opened + "/.part.$$\" \"" + m_opened + "/call.$$\"\n"));
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
    const char* path = getenv("PATH");
    m_oldPath = path ? path : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + m_oldPath).c_str(), 1);
  }

  // What xdg-open was given so far, once `count` calls are there (5 s at most).
  std::multiset<std::string> Opened(size_t count) const {
    std::multiset<std::string> calls;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      calls.clear();
      for (const auto& entry : std::filesystem::directory_iterator(m_opened)) {
        if (entry.path().filename().string().rfind("call.", 0) == 0) calls.insert(ReadFile(entry.path().string()));
      }
      if (calls.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return calls;
  }

 private:
  std::string m_opened, m_oldPath;
};

}  // namespace testsupport
