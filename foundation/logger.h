// The process-wide logger: daily file in the launcher's LauncherLog/ folder,
// standard output and debugger output; whole lines across threads.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {
class Clock;
}

// Process-wide settings written by start-up before the logger is first used.
// The folder ends with "/"; empty means the current folder.
void SetLogFolder(const std::string& folder);
void SetFileLoggingWanted(int wanted);

// Everything the logger takes from its surroundings; GetInstance fills it from
// the process settings above, tests inject their own.
struct LoggerOptions {
  std::string logFolder;  // ends with "/"; empty = current folder
  int fileLoggingWanted = 0;
  const platform::Clock* clock = nullptr;  // null: platform::Clock::System(); must outlive the logger
  // Executable file name for the log file's name; null: base name of /proc/self/exe.
  std::function<std::string()> exeName;
  // The user's Documents folder (no trailing "/"), "" when unknown; null: GetDocumentsFolder().
  std::function<std::string()> documentsFolder;
  // Sinks get the line without a line end; null: standard output / platform::OutputDebugString.
  std::function<void(const std::string&)> stdoutSink;
  std::function<void(const std::string&)> debuggerSink;
};

class CLogger {
 public:
  // Sink bits.
  enum LogSink { kSinkFile = 0x01, kSinkStdout = 0x04, kSinkDebugger = 0x10 };

  // The process's logger, made from the process settings on first use. It is
  // never destroyed, so threads still logging while the process exits are safe;
  // every line is already written when Write returns.
  static CLogger& GetInstance();

  // Probes the folder and opens the day's file (see logger.cpp).
  explicit CLogger(LoggerOptions options);
  ~CLogger();
  CLogger(const CLogger&) = delete;
  CLogger& operator=(const CLogger&) = delete;

  // Any thread. Level 2 is the normal level; lines above a sink's maximum (2) are dropped.
  void Write(int level, const char* sourceFile, int line, const char* function, const std::string& message);
  void WriteW(int level, const char* sourceFile, int line, const char* function, const std::wstring& message);

  bool IsEnabled() const;
  int SinkMask() const;
  // Full path of the day's log file ("" while disabled).
  std::string FileName() const;

  // The part of a source path after its last separator ("/" or "\"); the whole
  // path when there is none or the only one is its first character.
  static std::string SourceName(const char* sourceFile);
  // "%d-%02d-%02d %02d:%02d:%02d.%3d" of the clock's local time.
  static std::string TimeStamp(const platform::Clock& clock);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Level-2 line with the caller's file, line and function (the common case).
#define VLOG(msg) CLogger::GetInstance().WriteW(2, __FILE__, __LINE__, __FUNCTION__, (msg))
#define VLOGA(msg) CLogger::GetInstance().Write(2, __FILE__, __LINE__, __FUNCTION__, (msg))
// Same with an explicit function name (as start-up and window code pass theirs).
#define VLOGF(func, msg) CLogger::GetInstance().WriteW(2, __FILE__, __LINE__, (func), (msg))
