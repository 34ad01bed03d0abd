// The process-wide logger.
//
// On creation the log folder is probed with a uniquely named temporary file
// (never a fixed name, so no user file is replaced or deleted). When the
// folder is not writable the user's Documents folder is probed instead. With
// a writable folder the logger writes to "<folder><exe>_<Y>_<M>_<D>.log" (file
// logging wanted) or only to standard output and the debugger output; with
// none it stays disabled and drops every line. The day is fixed when the file
// is opened, so a run past midnight keeps its first day's file.
//
// The file is opened O_APPEND and every line (CR LF included) is one write,
// so lines of threads and of other launchers appending to the same day's file
// never interleave.
#include "foundation/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/utils.h"
#include "platform/clock.h"
#include "platform/debugoutput.h"
#include "platform/lifetime.h"

namespace {

std::mutex g_settingsMutex;
std::string g_logFolder;
int g_fileLoggingWanted = 0;

constexpr int kMaskAllSinks = CLogger::kSinkFile | CLogger::kSinkStdout | CLogger::kSinkDebugger;  // 0x15
constexpr int kMaskNoFile = 0x02 | CLogger::kSinkStdout | CLogger::kSinkDebugger;                  // 0x16
constexpr int kDefaultMaxLevel = 2;

std::string ExecutableBaseName() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (got < 0) return "";
    if (static_cast<size_t>(got) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(got));
      size_t slash = path.find_last_of('/');
      return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// A unique file created and removed again: proves the folder takes new files.
bool ProbeFolder(const std::string& folder) {
  std::string pattern = folder + ".logprobe-XXXXXX";
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  unlink(pattern.c_str());
  return true;
}

void WriteAll(int fd, const std::string& bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t wrote = write(fd, data, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // lost without notice, as a failed stream would
    data += wrote;
    left -= static_cast<size_t>(wrote);
  }
}

void WriteStdout(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

void SetLogFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_logFolder = folder;
}

void SetFileLoggingWanted(int wanted) {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_fileLoggingWanted = wanted;
}

struct CLogger::Impl {
  LoggerOptions options;
  bool enabled = false;
  std::string fileName;
  int sinkMask = 0;
  int fd = -1;
  int maxLevel[3] = {0, 0, 0};  // file, standard output, debugger output
  std::mutex writeMutex;

  void Init();
  void OpenLogFile(const std::string& basePath, int mask);
};

void CLogger::Impl::Init() {
  enabled = false;
  fileName.clear();
  std::string folder = options.logFolder;
  bool probed = ProbeFolder(folder);
  if (!probed) {
    std::string documents = options.documentsFolder();
    folder = documents.empty() ? std::string() : documents + "/";
    probed = ProbeFolder(folder);
  }
  std::string name = options.exeName();
  if (probed) {
    OpenLogFile(folder + name, options.fileLoggingWanted ? kMaskAllSinks : kMaskNoFile);
  }
  // Without a writable folder the original falls back to "D:\" when it exists;
  // no such folder exists here, so the logger stays disabled.
}

void CLogger::Impl::OpenLogFile(const std::string& basePath, int mask) {
  for (int& level : maxLevel) level = kDefaultMaxLevel;
  if ((sinkMask & kSinkFile) && fd >= 0) {
    close(fd);
    fd = -1;
  }
  platform::LocalTime now = options.clock->Now();
  fileName = basePath + "_" + std::to_string(now.year) + "_" + std::to_string(now.month) + "_" +
             std::to_string(now.day) + ".log";
  if ((mask & kSinkFile) && fd < 0) {
    fd = open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  sinkMask = mask;
  enabled = true;
}

CLogger::CLogger(LoggerOptions options) : m_impl(std::make_unique<Impl>()) {
  if (options.clock == nullptr) options.clock = &platform::Clock::System();
  if (!options.exeName) options.exeName = ExecutableBaseName;
  if (!options.documentsFolder) options.documentsFolder = [] { return UnicodeToAnsi(GetDocumentsFolder()); };
  if (!options.stdoutSink) options.stdoutSink = WriteStdout;
  if (!options.debuggerSink) {
    options.debuggerSink = [](const std::string& line) { platform::OutputDebugString(line + "\r\n"); };
  }
  m_impl->options = std::move(options);
  m_impl->Init();
}

CLogger::~CLogger() {
  if (m_impl->fd >= 0) close(m_impl->fd);
}

CLogger& CLogger::GetInstance() {
  // Detached threads may still log while exit runs static destructors.
  static CLogger& instance = []() -> CLogger& {
    LoggerOptions options;
    {
      std::lock_guard<std::mutex> lock(g_settingsMutex);
      options.logFolder = g_logFolder;
      options.fileLoggingWanted = g_fileLoggingWanted;
    }
    return platform::KeepUntilExit(std::make_unique<CLogger>(std::move(options)));
  }();
  return instance;
}

bool CLogger::IsEnabled() const { return m_impl->enabled; }
int CLogger::SinkMask() const { return m_impl->sinkMask; }
std::string CLogger::FileName() const { return m_impl->fileName; }

std::string CLogger::SourceName(const char* sourceFile) {
  std::string path = sourceFile != nullptr ? sourceFile : "";
  size_t separator = path.find_last_of("/\\");
  if (separator == std::string::npos || separator == 0) return path;
  return path.substr(separator + 1);
}

std::string CLogger::TimeStamp(const platform::Clock& clock) {
  platform::LocalTime t = clock.Now();
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d %02d:%02d:%02d.%3d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return buffer;
}

void CLogger::Write(int level, const char* sourceFile, int line, const char* function, const std::string& message) {
  Impl& impl = *m_impl;
  if (!impl.enabled) return;
  std::string text = TimeStamp(*impl.options.clock);
  text += " [";
  text += SourceName(sourceFile);
  text += "<";
  text += std::to_string(line);
  text += ">";
  text += function != nullptr ? function : "";
  text += "] : ";
  text += message;

  std::lock_guard<std::mutex> lock(impl.writeMutex);
  if ((impl.sinkMask & kSinkFile) && level <= impl.maxLevel[0] && impl.fd >= 0) {
    WriteAll(impl.fd, text + "\r\n");
  }
  if ((impl.sinkMask & kSinkStdout) && level <= impl.maxLevel[1]) impl.options.stdoutSink(text);
  if ((impl.sinkMask & kSinkDebugger) && level <= impl.maxLevel[2]) impl.options.debuggerSink(text);
}

void CLogger::WriteW(int level, const char* sourceFile, int line, const char* function, const std::wstring& message) {
  Write(level, sourceFile, line, function, UnicodeToAnsi(message));
}
