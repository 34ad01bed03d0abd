// Captures what the logger writes to standard output during a scope.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

class StdoutCapture {
 public:
  StdoutCapture() { testing::internal::CaptureStdout(); }
  ~StdoutCapture() {
    if (!m_taken) Take();
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string Take() {
    std::fflush(stdout);
    m_taken = true;
    return testing::internal::GetCapturedStdout();
  }

 private:
  bool m_taken = false;
};
