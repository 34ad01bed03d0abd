// Helpers shared by the download library's tests: a settings block with a
// target in the test's temporary home, and log capture.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "context.h"
#include "tests/support/temp_home.h"

namespace dltest {

// Collects the lines given to an output callback (thread-safe).
class LogCapture {
 public:
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  bool contains(const std::string& text) const {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// A settings block whose target lies in a fresh folder of the test's home.
inline std::unique_ptr<DownloaderContext> MakeContext(const std::string& name = "target.bin") {
  auto ctx = std::make_unique<DownloaderContext>();
  ctx->targetFilePath = testsupport::MakeTempDir("dl") + "/" + name;
  ctx->url = "http://127.0.0.1:9/f/" + name;
  ctx->doneEvent.unset();
  return ctx;
}

}  // namespace dltest
