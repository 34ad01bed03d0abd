// Crash handler. The prepared state is plain arrays; the handler formats with
// its own appenders, creates files with open/mkdir, enciphers with the
// cipher's allocation-free form, starts the uploader and the crash-report
// process with _Fork/execve and waits for the latter with waitpid.
#include "foundation/crashhandler.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "foundation/aescipher.h"
#include "foundation/deployconfig.h"
#include "foundation/logger.h"
#include "foundation/machineid.h"
#include "foundation/productids.h"
#include "foundation/utils.h"
#include "platform/crashsignals.h"
#include "platform/debugoutput.h"
#include "platform/minidump.h"
#include "platform/processstart.h"

const char kCrashReportOption[] = "--crash-report";

namespace {

constexpr size_t kHexCapacity = 2 * (PATH_MAX + 32) + 1;
constexpr int kMaxOffsets = 64;

struct CrashState {
  char exeDir[PATH_MAX] = {};    // ends with "/"
  char logDir[PATH_MAX] = {};    // <exe dir>LauncherLog
  char dumpDir[PATH_MAX] = {};   // <exe dir>LauncherLog/dump
  char uploader[PATH_MAX] = {};  // <exe dir>PcGameNimbrel32
  char version[32] = {};
  char mac[64] = {};  // as GetMacAddress gives it: "" without an adapter
  // Local-time offsets: offsets[i] is in force from starts[i] (UTC seconds) on.
  int64_t offsetStarts[kMaxOffsets] = {};
  int64_t offsets[kMaxOffsets] = {};
  int offsetCount = 0;
  AesCipher* cipher = nullptr;        // made at start-up; null or keyless: no uploader
  char reportProgram[PATH_MAX] = {};  // "": no crash event
  char traceId[80] = {};
  unsigned watchdogSeconds = 10;
  int64_t crashTimeMs = 0;
  // Work areas used only by the one crash that is handled.
  char dumpPath[PATH_MAX] = {};
  char objectKey[PATH_MAX] = {};
  char hexPath[kHexCapacity] = {};
  char hexKey[kHexCapacity] = {};
  char hexType[64] = {};
  char parameters[3 * kHexCapacity + 64] = {};
  char crashTimeText[32] = {};
};

CrashState g_state;

// Appends text to a fixed buffer; remembers an overflow.
class Appender {
 public:
  Appender(char* out, size_t size) : m_out(out), m_size(size) {
    if (size > 0)
      out[0] = '\0';
    else
      m_failed = true;
  }
  Appender& Text(const char* text) {
    const size_t n = strlen(text);
    if (m_failed || m_length + n + 1 > m_size) {
      m_failed = true;
      return *this;
    }
    memcpy(m_out + m_length, text, n + 1);
    m_length += n;
    return *this;
  }
  Appender& Number(long value, int width = 0) {
    // Digits are written backwards from the end of the buffer.
    char text[32];
    size_t at = sizeof(text) - 1;
    text[at] = '\0';
    const bool negative = value < 0;
    unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    int written = 0;
    do {
      text[--at] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
      ++written;
    } while (magnitude > 0 && at > 1);
    while (written < width && at > 1) {
      text[--at] = '0';
      ++written;
    }
    if (negative) text[--at] = '-';
    return Text(text + at);
  }
  bool ok() const { return !m_failed; }

 private:
  char* m_out;
  size_t m_size;
  size_t m_length = 0;
  bool m_failed = false;
};

int64_t NowMs() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t MonotonicMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool CopyText(char* out, size_t size, const std::string& text) {
  if (text.size() + 1 > size) return false;
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// TracerPid of /proc/self/status, read without allocation.
bool TracerAttached() {
  char buffer[4096];
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t length = read(fd, buffer, sizeof(buffer) - 1);
  close(fd);
  if (length <= 0) return false;
  buffer[length] = '\0';
  const char* field = strstr(buffer, "TracerPid:");
  if (field == nullptr) return false;
  field += 10;
  while (*field == ' ' || *field == '\t') ++field;
  return *field != '0';
}

bool MakeFolder(const char* path) {
  if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  return lstat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The uploader opened without following a link and checked on the open
// descriptor: a regular file owned by the user or root, not writable by
// group or others. The descriptor is what gets started; -1 when refused.
int OpenTrustedUploader(const char* path) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (info.st_uid != getuid() && info.st_uid != 0) ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void MakeGuid(char out[33]) {
  unsigned char bytes[16] = {};
  size_t filled = 0;
  while (filled < sizeof(bytes)) {
    const ssize_t got = getrandom(bytes + filled, sizeof(bytes) - filled, 0);
    if (got <= 0) break;
    filled += static_cast<size_t>(got);
  }
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  out[32] = '\0';
}

// Starts the crash-report process and waits for it, at most the watchdog's
// time; a process still running then is killed. Only fork, exec, waitpid,
// nanosleep and kill: no lock the crashing thread may hold.
void SendCrashEventFromNewProcess() {
  if (g_state.reportProgram[0] == '\0') return;
  Appender time(g_state.crashTimeText, sizeof(g_state.crashTimeText));
  time.Number(static_cast<long>(g_state.crashTimeMs));
  char* argv[] = {g_state.reportProgram, const_cast<char*>(kCrashReportOption),
                  g_state.dumpPath,      g_state.crashTimeText,
                  g_state.traceId,       nullptr};
  const pid_t child = platform::StartFromSignalHandler(g_state.reportProgram, -1, argv, false);
  if (child < 0) return;
  const int64_t deadline = MonotonicMs() + static_cast<int64_t>(g_state.watchdogSeconds) * 1000;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) return;
    if (MonotonicMs() >= deadline) {
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    struct timespec pause {
      0, 10 * 1000 * 1000
    };
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

void CivilFromUnix(int64_t seconds, int64_t offsetSeconds, int& year, int& month, int& day, int& hour, int& minute,
                   int& second) {
  int64_t local = seconds + offsetSeconds;
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t rest = local - days * 86400;
  hour = static_cast<int>(rest / 3600);
  minute = static_cast<int>(rest % 3600 / 60);
  second = static_cast<int>(rest % 60);
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

bool ComposeDumpPath(const CrashNameParts& p, char* out, size_t outSize) {
  Appender a(out, outSize);
  a.Text(p.folder).Text("/").Text(p.appId).Text("-v").Text(p.version).Text("-").Text(p.mac).Text("-").Text(p.guid);
  a.Text("-").Number(p.year, 4).Number(p.month, 2).Number(p.day, 2);
  a.Text("-").Number(p.hour, 2).Number(p.minute, 2).Number(p.second, 2);
  a.Text("-").Number(p.pid).Text("-").Number(p.tid).Text(".dmp");
  return a.ok();
}

bool ComposeObjectKey(const CrashNameParts& p, const char* fileName, char* out, size_t outSize) {
  Appender a(out, outSize);
  a.Text("tool/pcgame/pclauncher_dmp/Quillmarch/32/").Number(p.year, 4).Number(p.month, 2).Number(p.day, 2);
  a.Text("/").Text(p.version).Text("/").Text(fileName);
  return a.ok();
}

bool ComposeUploaderParameters(const char* dumpPath, const char* objectKey, const char* storageType, char* out,
                               size_t outSize) {
  Appender a(out, outSize);
  a.Text("--dump_path ").Text(dumpPath).Text("  --oss_key ").Text(objectKey).Text(" --oss_type ").Text(storageType);
  return a.ok();
}

int SplitParameters(char* text, char** argv, int maxArgs) {
  int count = 0;
  char* p = text;
  while (*p != '\0') {
    while (*p == ' ') *p++ = '\0';
    if (*p == '\0') break;
    if (count >= maxArgs) return -1;
    argv[count++] = p;
    while (*p != '\0' && *p != ' ') ++p;
  }
  return count;
}

void InstallCrashExceptionFilter() {
  const std::string exeDir = UnicodeToUtf8(GetExeDirectory());
  CopyText(g_state.exeDir, sizeof(g_state.exeDir), exeDir);
  CopyText(g_state.logDir, sizeof(g_state.logDir), exeDir + "LauncherLog");
  CopyText(g_state.dumpDir, sizeof(g_state.dumpDir), exeDir + "LauncherLog/dump");
  CopyText(g_state.uploader, sizeof(g_state.uploader), exeDir + "PcGameNimbrel32");
  // "" when the program has no version record: the name then has an empty field.
  CopyText(g_state.version, sizeof(g_state.version), UnicodeToUtf8(GetFileVersionString(GetExePath())));
  PrepareLocalOffsets(static_cast<int64_t>(time(nullptr)));
  platform::PrepareMinidumpWriter();
  platform::InstallCrashSignals(
      [](int signalNumber, siginfo_t* info, void* context) { CrashExceptionFilter(signalNumber, info, context); });
}

void PrepareCrashHandlerAfterLog() {
  DeployConfig::Instance();  // hands the cipher key to AesCipher
  static AesCipher cipher;
  g_state.cipher = &cipher;
  if (!cipher.HasKey()) VLOGA("no cipher key in deploy.conf: crash dumps stay local, the uploader is not started");
  CopyText(g_state.mac, sizeof(g_state.mac), UnicodeToUtf8(GetMacAddress()));
}

namespace {

int64_t OffsetOf(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  return localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
}

}  // namespace

void PrepareLocalOffsets(int64_t fromSeconds) {
  // A day's steps find every change (zones change at most a few times a
  // year); a binary search puts it on its second.
  constexpr int64_t kDay = 86400;
  tzset();
  int count = 0;
  int64_t at = fromSeconds - kDay;
  int64_t offset = OffsetOf(at);
  g_state.offsetStarts[count] = INT64_MIN;
  g_state.offsets[count++] = offset;
  for (int day = 0; day < 550 && count < kMaxOffsets; ++day) {
    const int64_t next = at + kDay;
    const int64_t nextOffset = OffsetOf(next);
    if (nextOffset != offset) {
      int64_t low = at, high = next;  // offset at low, nextOffset at high
      while (high - low > 1) {
        const int64_t middle = low + (high - low) / 2;
        (OffsetOf(middle) == offset ? low : high) = middle;
      }
      g_state.offsetStarts[count] = high;
      g_state.offsets[count++] = nextOffset;
      offset = nextOffset;
    }
    at = next;
  }
  g_state.offsetCount = count;
}

int64_t LocalOffsetAt(int64_t seconds) {
  int64_t offset = 0;
  for (int i = 0; i < g_state.offsetCount && g_state.offsetStarts[i] <= seconds; ++i) offset = g_state.offsets[i];
  return offset;
}

void SetCrashReportProgram(const std::string& path) {
  if (!CopyText(g_state.reportProgram, sizeof(g_state.reportProgram), path)) g_state.reportProgram[0] = '\0';
}

void SetCrashReportTraceId(const std::string& traceId) {
  // Written before any crash can need it; a text that does not fit is left out.
  if (!CopyText(g_state.traceId, sizeof(g_state.traceId), traceId)) g_state.traceId[0] = '\0';
}

void SetCrashWatchdogSeconds(unsigned seconds) { g_state.watchdogSeconds = seconds; }

int CrashExceptionFilter(int signalNumber, siginfo_t* info, void* context) {
  if (TracerAttached()) return 0;
  g_state.crashTimeMs = NowMs();
  return WriteCrashDumpAndReport(signalNumber, info, context);
}

int WriteCrashDumpAndReport(int signalNumber, siginfo_t* info, void* context) {
  CrashNameParts parts{};
  parts.folder = g_state.dumpDir;
  parts.appId = product::kAppId;
  parts.version = g_state.version;
  parts.mac = g_state.mac;
  char guid[33];
  MakeGuid(guid);
  parts.guid = guid;
  const int64_t crashSeconds = g_state.crashTimeMs / 1000;
  CivilFromUnix(crashSeconds, LocalOffsetAt(crashSeconds), parts.year, parts.month, parts.day, parts.hour, parts.minute,
                parts.second);
  parts.pid = static_cast<long>(getpid());
  parts.tid = static_cast<long>(syscall(SYS_gettid));
  if (g_state.dumpDir[0] == '\0' || !ComposeDumpPath(parts, g_state.dumpPath, sizeof(g_state.dumpPath))) return 1;
  if (!MakeFolder(g_state.logDir) || !MakeFolder(g_state.dumpDir)) return 1;
  chmod(g_state.dumpDir, 0700);
  // A new file only: nothing planted under the name is followed or reused.
  const int fd = open(g_state.dumpPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  fchmod(fd, 0600);
  platform::OutputDebugStringSignalSafe(g_state.dumpPath);
  platform::WriteMinidump(fd, signalNumber, info, static_cast<const ucontext_t*>(context),
                          static_cast<pid_t>(parts.tid));
  close(fd);

  const char* fileName = strrchr(g_state.dumpPath, '/') + 1;
  const AesCipher* cipher = g_state.cipher;
  if (cipher != nullptr && cipher->HasKey() &&
      ComposeObjectKey(parts, fileName, g_state.objectKey, sizeof(g_state.objectKey)) &&
      cipher->EncryptToBuffer(g_state.dumpPath, strlen(g_state.dumpPath), g_state.hexPath, sizeof(g_state.hexPath)) &&
      cipher->EncryptToBuffer(g_state.objectKey, strlen(g_state.objectKey), g_state.hexKey, sizeof(g_state.hexKey)) &&
      cipher->EncryptToBuffer("2", 1, g_state.hexType, sizeof(g_state.hexType)) &&
      ComposeUploaderParameters(g_state.hexPath, g_state.hexKey, g_state.hexType, g_state.parameters,
                                sizeof(g_state.parameters))) {
    const int uploader = OpenTrustedUploader(g_state.uploader);
    char* argv[8] = {g_state.uploader};
    const int count = uploader >= 0 ? SplitParameters(g_state.parameters, argv + 1, 6) : -1;
    if (count > 0) {
      argv[count + 1] = nullptr;
      platform::StartFromSignalHandler(g_state.uploader, uploader, argv, true);
    }
    if (uploader >= 0) close(uploader);
  }

  SendCrashEventFromNewProcess();
  return 1;
}

std::string EncipherArgument(const std::string& plain) {
  AesCipher cipher;
  std::string out;
  cipher.EncryptString(plain, out);
  return out;
}
