// Captures what the logger writes to standard output during a scope.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

class LogCapture {
 public:
  LogCapture() { testing::internal::CaptureStdout(); }
  ~LogCapture() {
    if (!m_taken) Take();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Take() {
    std::fflush(stdout);
    m_taken = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool m_taken = false;
};
