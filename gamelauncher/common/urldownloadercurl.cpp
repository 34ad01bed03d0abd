// The resumable single-file downloader (see urldownloadercurl.h).
#include "gamelauncher/common/urldownloadercurl.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/curlbase.h"
#include "foundation/logger.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "gamelauncher/common/curlshare.h"
#include "gamelauncher/common/netsettings.h"

namespace {

// Downloads one URL into one file and continues a partial file where it ended. Download runs
// RunDownload, which first asks for the size without a body, decides from it whether to finish,
// resume or start over, and then transfers on a new handle. During that transfer libcurl calls
// OnHeader, OnWrite and OnProgress on the downloading thread to record the range, judge and write
// the body, and handle cancelling, speed changes and percent. Stop may come from another thread,
// so it works only through a flag and the locked socket set.
const char kAgent[] = "varnel/1.0.0 (Windows; PC)";
const long kReceiveBuffer = 16384;
const int64_t kLowSpeedBytes = 1024;
std::atomic<long> g_lowSpeedTime{15};

// The steady clock keeps pacing and speed samples right when the system time is changed.
double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool IsZero(double value) { return value > -0.0000001 && value < 0.000001; }

// With a user limit the low-speed floor stays under it, so a slow limit alone never aborts.
long LowSpeedFloor(int64_t limit) {
  // A limit of 1024 bytes per second gives a floor of 512, and one of 4096 gives 1024.
  return static_cast<long>(limit > 0 ? std::min(kLowSpeedBytes, limit / 2) : kLowSpeedBytes);
}

// The "DOWNLOAD_SERVER_ERROR" text is a format for the status: a translation
// with any other conversion than one "%d" falls back to the English text.
std::wstring ServerErrorFormat() {
  const std::wstring text = LookupNetText(L"DOWNLOAD_SERVER_ERROR");
  int ints = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') continue;
    const wchar_t next = i + 1 < text.size() ? text[i + 1] : L'\0';
    // An escaped "%%" prints a percent sign and takes no argument, so it does not count.
    if (next == L'%') {
      ++i;
    } else if (next == L'd') {
      ++ints;
      ++i;
    } else {
      // Any count other than one rejects the text, so "%s", "%5d" or a lone "%" at the end all
      // lead to the English format.
      ints = 2;
      break;
    }
  }
  return ints == 1 ? text : L"Download server error. (%d)";
}

}  // namespace

void UrlDownloaderCURL::SetLowSpeedTimeForTest(long seconds) { g_lowSpeedTime = seconds > 0 ? seconds : 15; }

UrlDownloaderCURL::UrlDownloaderCURL() = default;

// Cleanup runs in the destructor body because closing the handle can still call OnCloseSocket,
// which needs the socket set and its mutex alive.
UrlDownloaderCURL::~UrlDownloaderCURL() { Cleanup(); }

std::wstring UrlDownloaderCURL::GetRemainingTimeText() const {
  std::lock_guard<std::mutex> lock(m_textMutex);
  return m_remainingTimeText;
}

void UrlDownloaderCURL::SetRemainingTimeText(const std::wstring& text) {
  std::lock_guard<std::mutex> lock(m_textMutex);
  m_remainingTimeText = text;
}

void UrlDownloaderCURL::SetTotalSize(double bytes) {
  m_batchTotal = bytes;
  m_batchMode = true;
}

void UrlDownloaderCURL::SetDownloadedSize(double bytes) { m_batchDone = bytes; }

// Only stores the value, in bytes per second. OnProgress notices the difference and changes the
// handle on the downloading thread, since a libcurl handle must not be used from two threads at
// once.
void UrlDownloaderCURL::SetMaxSpeed(int64_t kbps) { m_maxSpeed = kbps * 1024; }

void UrlDownloaderCURL::Stop() {
  // The flag is set before the lock is taken, and OnOpenSocket tests it under the same lock. A new
  // socket is therefore either in the set and shut down here, or refused.
  m_stop = true;
  std::lock_guard<std::mutex> lock(m_socketMutex);
  // Shutdown wakes a blocked transfer but leaves the descriptor open, because libcurl still owns
  // it and closes it through OnCloseSocket.
  for (curl_socket_t socket : m_sockets) shutdown(socket, SHUT_RDWR);
}

bool UrlDownloaderCURL::Reset() {
  m_errorCode = 0;
  m_serverError = 0;
  m_systemError = 0;
  Cleanup();
  m_curl = MakeCurlEasy(9);
  UseLauncherCurlShare(m_curl.get());
  return m_curl != nullptr;
}

void UrlDownloaderCURL::Cleanup() {
  if (m_curl != nullptr) {
    // libcurl may call the progress callback while it cleans up a handle, so progress is switched
    // off first.
    curl_easy_setopt(m_curl.get(), CURLOPT_NOPROGRESS, 1L);
    m_curl.reset();
  }
  m_lastCurlResult = 0;
  CloseFile();
}

void UrlDownloaderCURL::CloseFile() {
  if (m_fd >= 0) {
    close(m_fd);
    m_fd = -1;
  }
}

// Cleanup destroys the handle and closes the file, so anything wanted from the handle must be read
// before this call. The partial file stays on disk, where the next download can resume from it.
bool UrlDownloaderCURL::Fail(int code, const std::wstring& text, int serverError) {
  m_errorCode = code;
  m_errorText = text;
  m_serverError = serverError;
  m_systemError = 0;
  VLOGA("download of " + m_logUrl + " failed: " + std::to_string(code));
  Cleanup();
  return false;
}

// Sets libcurl's own limit and restarts the pacing window that OnWrite uses. Without the restart,
// bytes received under the old limit would count against the new one.
void UrlDownloaderCURL::ApplySpeedLimit(int64_t bytesPerSecond) {
  curl_easy_setopt(m_curl.get(), CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(bytesPerSecond));
  curl_easy_setopt(m_curl.get(), CURLOPT_LOW_SPEED_LIMIT, LowSpeedFloor(bytesPerSecond));
  m_speedOnHandle = bytesPerSecond;
  m_paceLimit = bytesPerSecond;
  m_paceStartMs = NowMs();
  m_paceBytes = 0;
  m_appliedSpeed = bytesPerSecond;
  ++m_appliedSpeedCount;
}

bool UrlDownloaderCURL::PaceAllows(size_t extraBytes) const {
  if (m_paceLimit <= 0) return true;
  const double elapsedSeconds = (NowMs() - m_paceStartMs) / 1000;
  // The 0.2 seconds are a head start that lets the first block through. At 102400 bytes per
  // second, 20480 bytes may pass at once, so one block of 16384 fits and a second has to wait
  // until about 0.12 seconds have passed.
  return m_paceBytes + static_cast<double>(extraBytes) <= static_cast<double>(m_paceLimit) * (elapsedSeconds + 0.2);
}

void UrlDownloaderCURL::SetCommonCallbacks() {
  // The baseline comes first so that the options below override it where both set the same one.
  ApplyCurlBaseline(m_curl.get(), 9);
  curl_easy_setopt(m_curl.get(), CURLOPT_OPENSOCKETFUNCTION, &UrlDownloaderCURL::OnOpenSocket);
  curl_easy_setopt(m_curl.get(), CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(m_curl.get(), CURLOPT_CLOSESOCKETFUNCTION, &UrlDownloaderCURL::OnCloseSocket);
  curl_easy_setopt(m_curl.get(), CURLOPT_CLOSESOCKETDATA, this);
  // libcurl calls the progress function only when NOPROGRESS is 0, and cancelling, speed changes
  // and resuming a paused transfer all depend on that call.
  curl_easy_setopt(m_curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(m_curl.get(), CURLOPT_XFERINFOFUNCTION, &UrlDownloaderCURL::OnProgress);
  curl_easy_setopt(m_curl.get(), CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(m_curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(m_curl.get(), CURLOPT_USERAGENT, kAgent);
}

// Leaves length at -1 when the server announces no size. Each failure goes through Fail, so the
// handle is gone when this returns false.
bool UrlDownloaderCURL::ProbeSize(const std::string& requestUrl, curl_off_t& length) {
  const std::wstring cancelText = CancelText(requestUrl);
  if (m_curl == nullptr) return Fail(0, L"get size failure!", 0);
  SetCommonCallbacks();
  curl_easy_setopt(m_curl.get(), CURLOPT_URL, requestUrl.c_str());
  curl_easy_setopt(m_curl.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(m_curl.get(), CURLOPT_CONNECTTIMEOUT, 3L);
  // A silent server must not hold the probe for ever.
  curl_easy_setopt(m_curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(m_curl.get(), CURLOPT_LOW_SPEED_TIME, g_lowSpeedTime.load());
  const CURLcode result = curl_easy_perform(m_curl.get());
  m_lastCurlResult = result;
  // Tested before the general failure, because a stop shuts the sockets down and would otherwise
  // look like a network error.
  if (Stopping() || result == CURLE_ABORTED_BY_CALLBACK) return Fail(CURLE_ABORTED_BY_CALLBACK, cancelText, 0);
  if (result != CURLE_OK) return Fail(0, L"get size failure!", 0);
  if (curl_easy_getinfo(m_curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
    return Fail(0, L"get size info failure!", 0);
  }
  long status = 0;
  curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    return Fail(static_cast<int>(status), FormatWString(ServerErrorFormat().c_str(), static_cast<int>(status)), 1);
  }
  return true;
}

bool UrlDownloaderCURL::Download(const std::wstring& url, const std::wstring& path, int64_t maxSpeedKBps) {
  const std::string requestUrl = EscapeUrl(UnicodeToAnsi(url));
  bool ok = RunDownload(url, path, maxSpeedKBps, requestUrl);
  // The stop that ended this download (or came before it) is used up here; one
  // that lands as a finished download returns still counts.
  if (m_stop.exchange(false) && ok) ok = Fail(CURLE_ABORTED_BY_CALLBACK, CancelText(requestUrl), 0);
  return ok;
}

// Takes the error number as an argument because later calls may overwrite errno. Unlike Fail it
// does not run Cleanup: callers have no file open at this point, and the handle stays until the
// next run or the destructor.
bool UrlDownloaderCURL::FailOnTarget(const char* what, int error, const std::wstring& path) {
  m_errorCode = error;
  m_systemError = 1;
  m_serverError = 0;
  // The player's box shows this text: say what the system refused, and where.
  m_errorText = Utf8ToUnicode(strerror(error)) + L": " + path;
  VLOGA(std::string("cannot ") + what + " the download target " + UnicodeToUtf8(path) + " for " + m_logUrl + ": " +
        strerror(error));
  return false;
}

std::wstring UrlDownloaderCURL::CancelText(const std::string& requestUrl) {
  return FormatWString(L"User cancel current download thread! (%ls)", Utf8ToUnicode(StripUrlQuery(requestUrl)).c_str());
}

bool UrlDownloaderCURL::RunDownload(const std::wstring& url, const std::wstring& path, int64_t maxSpeedKBps,
                                    const std::string& requestUrl) {
  m_errorCode = 0;
  m_serverError = 0;
  m_systemError = 0;
  Cleanup();
  m_logUrl = UrlForLog(requestUrl);
  const std::wstring cancelText = CancelText(requestUrl);
  // Stopped before it began: no request, and the file stays as it is.
  if (Stopping()) return Fail(CURLE_ABORTED_BY_CALLBACK, cancelText, 0);
  m_curl = MakeCurlEasy(9);
  UseLauncherCurlShare(m_curl.get());

  const std::string target = UnicodeToUtf8(path);
  struct stat info;
  // A link, FIFO, socket or device at the target is no download of ours: it
  // is replaced by a new file, and what a link points at is neither resumed
  // nor written. A folder there stays and fails the open below.
  if (lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    VLOGA(std::string(S_ISLNK(info.st_mode) ? "a link" : "a special file") + " lies at the download target " + target +
          ": replaced by a new file");
    if (unlink(target.c_str()) != 0) return FailOnTarget("remove what lies at", errno, path);
  }
  const bool localExists = stat(target.c_str(), &info) == 0;
  // Offsets and sizes are held as doubles, which represent whole byte counts exactly up to 2^53.
  m_resumeOffset = IsFileReadable(path) ? GetFileSize64(path) : 0;
  // Replaces whatever SetMaxSpeed stored earlier; calls made during the transfer still take
  // effect.
  m_maxSpeed = maxSpeedKBps * 1024;

  curl_off_t length = -1;
  if (!ProbeSize(requestUrl, length)) return false;
  // A local file of exactly the announced size counts as finished, so no second request is made
  // and the percent callback is not called.
  if (length > 0 && localExists && static_cast<double>(length) == m_resumeOffset) return true;
  if (length < 0) {
    m_resumeOffset = 0;  // unknown size: nothing to continue from
  } else if (static_cast<double>(length) < m_resumeOffset) {
    // A local file longer than the remote one cannot be its beginning: with 5000 bytes here and
    // 3000 announced, it is removed and the download starts at 0. With 2000 here, it would
    // continue at byte 2000.
    unlink(target.c_str());
    m_resumeOffset = 0;
  }

  // A new handle drops the probe's options, above all NOBODY, which would suppress the body.
  if (!Reset()) return Fail(CURLE_FAILED_INIT, Utf8ToUnicode(curl_easy_strerror(CURLE_FAILED_INIT)), 0);
  m_url = url;
  m_path = path;
  const size_t slash = target.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    const std::wstring folder = Utf8ToUnicode(target.substr(0, slash));
    if (!IsDirectoryExist(folder)) CreateMultiLevelDirectory(folder);
  }
  // Never through a link planted since the check above, and never into a FIFO or device.
  m_fd = open(target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat opened;
  if (m_fd >= 0 && (fstat(m_fd, &opened) != 0 || !S_ISREG(opened.st_mode))) {
    CloseFile();
    // Set after CloseFile, since close may change errno, so that the failure below reports this
    // value.
    errno = EINVAL;
  }
  if (m_fd < 0) return FailOnTarget("open", errno, m_path);
  // Non-blocking mode was needed only for the open, which could otherwise wait for a reader on a
  // FIFO.
  fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
  // The size is checked again on the open descriptor because the file may have changed during the
  // probe. If it had shrunk from 5000 to 4000 bytes, seeking to 5000 would leave a gap of zeros.
  if (m_resumeOffset > 0 && static_cast<double>(opened.st_size) != m_resumeOffset) m_resumeOffset = 0;
  // The open does not truncate, because a resumed download needs the existing bytes; a fresh start
  // empties the file here.
  const bool positioned =
      m_resumeOffset > 0 ? lseek(m_fd, static_cast<off_t>(m_resumeOffset), SEEK_SET) >= 0 : ftruncate(m_fd, 0) == 0;
  if (!positioned) {
    // Saved before CloseFile, because close may overwrite errno.
    const int error = errno;
    CloseFile();
    return FailOnTarget("position", error, m_path);
  }

  // OnWrite can set m_resumeOffset to 0 during the transfer, and the error text has to show the
  // range that was requested.
  const double requestedOffset = m_resumeOffset;
  SetCommonCallbacks();
  curl_easy_setopt(m_curl.get(), CURLOPT_URL, requestUrl.c_str());
  curl_easy_setopt(m_curl.get(), CURLOPT_WRITEFUNCTION, &UrlDownloaderCURL::OnWrite);
  curl_easy_setopt(m_curl.get(), CURLOPT_WRITEDATA, this);
  curl_easy_setopt(m_curl.get(), CURLOPT_HEADERFUNCTION, &UrlDownloaderCURL::OnHeader);
  curl_easy_setopt(m_curl.get(), CURLOPT_HEADERDATA, this);
  curl_easy_setopt(m_curl.get(), CURLOPT_AUTOREFERER, 1L);
  const int64_t limit = m_maxSpeed.load();
  // libcurl reads a whole buffer before it sleeps for the limit: keep bursts near one second.
  curl_easy_setopt(m_curl.get(), CURLOPT_BUFFERSIZE,
                   limit > 0 ? static_cast<long>(std::clamp<int64_t>(limit, 1024, kReceiveBuffer)) : kReceiveBuffer);
  ApplySpeedLimit(limit);
  curl_easy_setopt(m_curl.get(), CURLOPT_LOW_SPEED_TIME, g_lowSpeedTime.load());
  std::string range;
  if (m_resumeOffset > 0) {
    // An offset of 5000 gives "5000-": bytes count from 0, so this asks for everything after the
    // first 5000.
    range = FormatString("%.0lf-", m_resumeOffset);
    curl_easy_setopt(m_curl.get(), CURLOPT_RANGE, range.c_str());
  }
  // The state of the previous transfer is cleared before the callbacks can run. The pending check
  // makes OnWrite judge the answer on its first block, and a sample time of 0 tells OnProgress
  // that no sample exists yet.
  m_writeCheck = WriteCheck::kPending;
  m_paused = false;
  m_contentRange.clear();
  m_transferTotal = 0;
  m_startMs = NowMs();
  m_lastSampleMs = 0;
  m_lastSampleBytes = 0;
  m_speed = 0;
  m_secondsLeft = 0;

  const CURLcode result = curl_easy_perform(m_curl.get());
  m_lastCurlResult = result;
  CloseFile();
  long status = 0;
  // Read before any call to Fail, which destroys the handle.
  curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &status);

  // The order of these checks decides which reason is reported. A stop can surface as any network
  // error, and a refused range as a write error, so both are tested before the general result.
  if (Stopping() || result == CURLE_ABORTED_BY_CALLBACK) return Fail(CURLE_ABORTED_BY_CALLBACK, cancelText, 0);
  if (m_writeCheck == WriteCheck::kBadRange) {
    return Fail(CURLE_RANGE_ERROR, Utf8ToUnicode(curl_easy_strerror(CURLE_RANGE_ERROR)), 0);
  }
  if (result != CURLE_OK) return Fail(result, Utf8ToUnicode(curl_easy_strerror(result)), 0);
  if (status >= 400) {
    // The added part takes the second argument as a double. This is why ServerErrorFormat accepts
    // only a text with exactly one "%d": any other would shift the arguments.
    const std::wstring format = ServerErrorFormat() + L" Range: %lf- ";
    return Fail(static_cast<int>(status), FormatWString(format.c_str(), static_cast<int>(status), requestedOffset), 1);
  }

  curl_off_t received = 0;
  curl_easy_getinfo(m_curl.get(), CURLINFO_SIZE_DOWNLOAD_T, &received);
  // libcurl counts only the bytes of this transfer: resuming at 5000 and receiving 3000 makes
  // 8000.
  const double done = m_resumeOffset + static_cast<double>(received);
  // A transfer that ends before the first progress sample has no total yet, and NotifyPercent
  // would report 0 for it.
  if (m_transferTotal <= 0) m_transferTotal = done;
  if (m_batchMode) {
    NotifyPercent(done + m_batchDone, m_batchTotal, true);
  } else {
    NotifyPercent(done, m_transferTotal, true);
  }
  return true;
}

size_t UrlDownloaderCURL::OnHeader(char* line, size_t size, size_t count, void* self) {
  UrlDownloaderCURL* d = static_cast<UrlDownloaderCURL*>(self);
  const size_t bytes = size * count;
  if (bytes >= 5 && strncmp(line, "HTTP/", 5) == 0) {
    // A status line begins a new answer, for example after a redirect, so the range of the
    // previous one must not carry over.
    d->m_contentRange.clear();
  } else if (bytes > 14 && strncasecmp(line, "Content-Range:", 14) == 0) {
    // Header lines are not null-terminated, so the length is passed explicitly. Trimming also
    // removes the line end, which leaves for example "bytes 5000-7999/8000".
    std::string value(line + 14, bytes - 14);
    const size_t begin = value.find_first_not_of(" \t");
    const size_t end = value.find_last_not_of(" \t\r\n");
    d->m_contentRange = begin == std::string::npos ? "" : value.substr(begin, end - begin + 1);
  }
  return bytes;
}

// Loops because write may take only part of the data. After an error it returns the smaller count,
// which makes libcurl end the transfer.
size_t UrlDownloaderCURL::WriteBody(const char* data, size_t bytes) {
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = write(m_fd, data + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // libcurl fails the transfer with 23
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t UrlDownloaderCURL::OnWrite(char* data, size_t size, size_t count, void* self) {
  UrlDownloaderCURL* d = static_cast<UrlDownloaderCURL*>(self);
  const size_t bytes = size * count;
  // Decided once per transfer, on the first body block, when the status and headers of the answer
  // are known.
  if (d->m_writeCheck == WriteCheck::kPending) {
    long status = 0;
    curl_easy_getinfo(d->m_curl.get(), CURLINFO_RESPONSE_CODE, &status);
    d->m_writeCheck = WriteCheck::kWrite;
    if (status >= 400) {
      d->m_writeCheck = WriteCheck::kDrop;  // an error page never lands in the file
    } else if (d->m_resumeOffset > 0 && status == 200) {
      // The server ignored the range: start over instead of appending the whole file.
      if (ftruncate(d->m_fd, 0) != 0 || lseek(d->m_fd, 0, SEEK_SET) != 0) return 0;
      VLOGA("server ignored the range for " + d->m_logUrl + "; downloading from the start");
      // From here on progress and the final size count from 0, in step with the emptied file.
      d->m_resumeOffset = 0;
    } else if (d->m_resumeOffset > 0 && status == 206) {
      const std::string& cr = d->m_contentRange;
      // The number parse stops at the dash, so "bytes 5000-7999/8000" yields 5000 and matches that
      // offset. A missing header leaves the text empty and does not match.
      const bool matches = cr.compare(0, 6, "bytes ") == 0 && std::strtod(cr.c_str() + 6, nullptr) == d->m_resumeOffset;
      if (!matches) {
        VLOGA("Content-Range does not start at the resume offset for " + d->m_logUrl);
        d->m_writeCheck = WriteCheck::kBadRange;
      }
    }
  }
  switch (d->m_writeCheck) {
    case WriteCheck::kDrop:
      // Claiming the bytes as taken lets the transfer end normally, so RunDownload can report the
      // HTTP status instead of a write error.
      return bytes;
    case WriteCheck::kBadRange:
      return 0;
    default:
      break;
  }
  if (!d->PaceAllows(bytes)) {
    d->m_paused = true;
    // libcurl keeps this block and delivers it again after the pause, so nothing of it may be
    // written or counted before this return.
    return CURL_WRITEFUNC_PAUSE;
  }
  const size_t written = d->WriteBody(data, bytes);
  d->m_paceBytes += static_cast<double>(written);
  return written;
}

// Any return value used here other than 0 makes libcurl end the transfer with
// CURLE_ABORTED_BY_CALLBACK, which the callers report as a cancel. It also runs during the size
// probe.
int UrlDownloaderCURL::OnProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t) {
  UrlDownloaderCURL* d = static_cast<UrlDownloaderCURL*>(self);
  if (d->Stopping()) return 1;
  if (!d->m_cancelCallback.empty() && d->m_cancelCallback()) return 3;
  const int64_t wanted = d->m_maxSpeed.load();
  if (wanted != d->m_speedOnHandle) d->ApplySpeedLimit(wanted);
  if (d->m_paused && d->PaceAllows(1)) {
    // Cleared before the transfer continues, because that call can run OnWrite at once and pause
    // again; clearing it afterwards would lose the new pause and stall the download.
    d->m_paused = false;
    curl_easy_pause(d->m_curl.get(), CURLPAUSE_CONT);  // may deliver the held data at once
    if (d->Stopping()) return 1;
  }
  if (dlTotal <= 0 || dlNow <= 0) return 0;

  const double total = static_cast<double>(dlTotal);
  const double now = static_cast<double>(dlNow);
  const double nowMs = NowMs();
  double interval, bytes;
  if (IsZero(d->m_lastSampleMs)) {
    interval = nowMs - d->m_startMs;
    bytes = now;
  } else {
    interval = nowMs - d->m_lastSampleMs;
    bytes = now - d->m_lastSampleBytes;
  }
  // Samples are at least half a second apart, which steadies the speed: 500000 bytes in 500 ms
  // give 1000000 bytes per second.
  if (interval < 500) return 0;
  d->m_lastSampleMs = nowMs;
  d->m_lastSampleBytes = now;
  const double speed = bytes / interval * 1000;
  d->m_speed = speed;

  // The size libcurl reports for a resumed transfer covers only the missing part, so the
  // single-file case needs no offset. In a batch of 10000 with 2000 done, an offset of 500 and
  // 1500 received, 6000 remain.
  const double remaining = d->m_batchMode ? d->m_batchTotal - now - d->m_resumeOffset - d->m_batchDone : total - now;
  d->m_secondsLeft = IsZero(speed) ? 0.0 : std::max(0.0, remaining) / speed;
  d->SetRemainingTimeText(FormatRemainingTime(remaining, speed));

  d->m_transferTotal = d->m_resumeOffset + total;
  d->m_percentTotal = d->m_transferTotal;
  d->m_percentDone = d->m_resumeOffset + now;
  if (d->m_batchMode) {
    d->m_percentDone = d->m_resumeOffset + now + d->m_batchDone;
    d->m_percentTotal = d->m_batchTotal;
  }
  const auto tick = std::chrono::steady_clock::now();
  // Once a second the percent is sent even when unchanged, so a slow download still gives a sign
  // of life. The unforced call below then reports only a change.
  if (tick - d->m_lastForcedNotify >= std::chrono::seconds(1)) {
    d->m_lastForcedNotify = tick;
    d->NotifyPercent(d->m_percentDone, d->m_percentTotal, true);
  }
  d->NotifyPercent(d->m_percentDone, d->m_percentTotal, false);
  return 0;
}

void UrlDownloaderCURL::NotifyPercent(double done, double total, bool forced) {
  if (m_percentCallback.empty()) return;
  // The transfer's own total marks whether a size is known, in batch mode too; until then the
  // callback gets 0.
  if (m_transferTotal <= 0) {
    m_percentCallback(0);
    return;
  }
  const double ratio = total > 0 ? done / total * 100 : 0;
  // The fraction is cut off, so 99.9 is shown as 99, and the clamp holds overshoots at 100.
  const int percent = static_cast<int>(std::clamp(ratio, 0.0, 100.0));
  if (percent != m_lastPercent || forced) {
    m_percentCallback(percent);
    m_lastPercent = percent;
  }
}

std::wstring UrlDownloaderCURL::FormatRemainingTime(double remainingBytes, double speed) {
  if (IsZero(speed)) return L"--:--:--";
  const double seconds = std::max(0.0, remainingBytes) / speed;
  // Capped before the conversion, because a tiny speed could give more hours than an int can hold.
  const int hours = static_cast<int>(std::min(seconds / 3600, 1e6));
  if (hours > 24) return LookupNetText(L"TIME_OVER_ONEDAY");
  const int minutes = static_cast<int>((seconds - hours * 3600.0) / 60);
  const int secs = static_cast<int>(seconds - hours * 3600.0 - minutes * 60.0);
  // For example, 3725000 bytes at 1000 per second take 3725 seconds and give "01:02:05".
  return FormatWString(L"%02d:%02d:%02d", hours, minutes, secs);
}

curl_socket_t UrlDownloaderCURL::OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
  UrlDownloaderCURL* d = static_cast<UrlDownloaderCURL*>(self);
  std::lock_guard<std::mutex> lock(d->m_socketMutex);
  if (d->Stopping()) return CURL_SOCKET_BAD;
  // The close-on-exec flag keeps the socket out of programs the launcher starts.
  const curl_socket_t s = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (s != CURL_SOCKET_BAD) d->m_sockets.insert(s);
  return s;
}

int UrlDownloaderCURL::OnCloseSocket(void* self, curl_socket_t s) {
  UrlDownloaderCURL* d = static_cast<UrlDownloaderCURL*>(self);
  {
    std::lock_guard<std::mutex> lock(d->m_socketMutex);
    // Erased before the close, because the system may reuse the number at once and Stop would then
    // shut down an unrelated socket.
    d->m_sockets.erase(s);
  }
  return close(s);
}
