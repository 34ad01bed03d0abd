// The library's "[downloader]" log lines (see log.h).
#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace DOWNLOADER {
namespace {

// Formats a printf-style line into a buffer that grows until it fits, then passes the text to a
// process-wide sink and after that to the caller's output. The mutex covers both replacing and
// running the sink, so a sink must not call DownloaderLog or SetDebugSink itself.
std::mutex g_sinkMutex;
std::function<void(const std::string&)> g_sink;

void SendToDebugSink(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  if (g_sink) {
    g_sink(text);
    return;
  }
  static const bool toStderr = std::getenv("DOWNLOADER_DEBUG") != nullptr;
  if (toStderr) std::fprintf(stderr, "%s", text.c_str());
}

}  // namespace

void SetDebugSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_sink = std::move(sink);
}

void DownloaderLog(const LogOutput& output, const char* format, ...) {
  if (format == nullptr) return;
  std::vector<char> buffer(1024);
  for (;;) {
    // vsnprintf uses up the argument list, so each pass needs a fresh one.
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < buffer.size()) break;
    buffer.resize(buffer.size() + 1024);
  }
  std::string text(buffer.data());
  SendToDebugSink(text);
  if (output) output(text);
}

}  // namespace DOWNLOADER
