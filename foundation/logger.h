// The process-wide logger: daily file in the launcher's LauncherLog/ folder,
// standard output and debugger output; whole lines across threads.
#pragma once

#include <string>

// Process-wide settings written by start-up before the logger is first used.
// The folder ends with "/"; empty means the current folder.
void SetLogFolder(const std::string& folder);
void SetFileLoggingWanted(int wanted);

class CLogger {
 public:
  // Sink bits.
  enum LogSink { kSinkFile = 0x01, kSinkStdout = 0x04, kSinkDebugger = 0x10 };

  // The process's logger, created (and probed) on first use.
  static CLogger& GetInstance();

  void Write(int level, const char* sourceFile, int line, const char* function, const std::string& message);
  void WriteW(int level, const char* sourceFile, int line, const char* function, const std::wstring& message);

  // Implementation details (constructor with injected settings, clock and sinks)
  // live in logger.cpp / logger_impl.h.
  struct Impl;
  explicit CLogger(Impl* impl);
  ~CLogger();
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;
  Impl* impl() const { return m_impl; }

 private:
  Impl* m_impl;
};

// Level-2 line with the caller's file, line and function (the common case).
#define VLOG(msg) CLogger::GetInstance().WriteW(2, __FILE__, __LINE__, __FUNCTION__, (msg))
#define VLOGA(msg) CLogger::GetInstance().Write(2, __FILE__, __LINE__, __FUNCTION__, (msg))
// Same with an explicit function name (as start-up and window code pass theirs).
#define VLOGF(func, msg) CLogger::GetInstance().WriteW(2, __FILE__, __LINE__, (func), (msg))
