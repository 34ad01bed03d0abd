// DownloaderLog: every "[downloader]" line goes to the debug sink and to the
// caller's output callback. Server text is only ever passed as an argument.
#pragma once

#include <functional>
#include <string>

namespace DOWNLOADER {

using LogOutput = std::function<void(const std::string&)>;

void DownloaderLog(const LogOutput& output, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Stand-in for the debugger output: silent by default, stderr when the
// environment has DOWNLOADER_DEBUG, or the sink installed here (tests).
// An empty function restores the default.
void SetDebugSink(std::function<void(const std::string&)> sink);

}  // namespace DOWNLOADER
