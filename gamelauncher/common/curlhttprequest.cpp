// Small blocking libcurl requests (see curlhttprequest.h).
#include "gamelauncher/common/curlhttprequest.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "foundation/curlbase.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "gamelauncher/common/curleasy.h"
#include "gamelauncher/common/curlshare.h"
#include "gamelauncher/common/netsettings.h"

namespace {

// Performs blocking requests on the caller's thread: a size query, a GET into a string and
// downloads into a file. The download functions all end in Transfer, which fills a ".part" file
// and renames it once everything went well. A result of 0 is success; other values are libcurl
// codes, HTTP statuses from 400 up, or -1 for a file that could not be removed, created or moved.
// The static callbacks reach the request or its buffer through a void pointer, so what they point
// to must live until curl_easy_perform returns.
const char kAgent[] = "varnel/1.0.0 (Windows; PC)";
// In seconds. Atomic, because one thread may change it while another prepares a request.
std::atomic<long> g_lowSpeedTime{30};

// A server that accepts and stays silent must not hold the calling thread for ever.
void SetLowSpeedAbort(CURL* handle) {
  // The two options work as a pair: less than 1 byte per second throughout the set time, 30
  // seconds by default, ends the transfer.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, g_lowSpeedTime.load());
}

// Our own handles install no socket callbacks, so they can borrow a share
// with open connections: files fetched in a row ride the same connection.
struct EasyHandle {
  CurlConnectionLease lease;
  // Declared after the lease, so cleaned up before it goes back: the share may
  // then go to another thread.
  CurlEasy handle = MakeCurlEasy();
  EasyHandle() { lease.Apply(handle.get()); }
};

// The write callback's data for a GET with a limit.
struct CappedText {
  std::string* text;
  CurlBodyLimit limit;
};

size_t WriteCappedText(char* data, size_t size, size_t count, void* capped) {
  CappedText* target = static_cast<CappedText*>(capped);
  // Taking fewer bytes than offered is a write error to libcurl; Outcome then turns it into
  // CURLE_FILESIZE_EXCEEDED.
  if (!target->limit.Admit(size * count)) return 0;  // libcurl ends the transfer
  return CurlHttpRequest::OnWriteString(data, size, count, target->text);
}

}  // namespace

// Zero would switch the guard off in libcurl, so zero and negative values bring back the default
// instead.
void CurlHttpRequest::SetLowSpeedTimeForTest(long seconds) { g_lowSpeedTime = seconds > 0 ? seconds : 30; }

int CurlHttpRequest::GetRemoteFileSize(const std::string& url, double& size, const std::atomic<bool>* abort) {
  // A flag that is already up costs no handle and no connection. The code is the one libcurl gives
  // for a transfer aborted midway, so callers handle both cases alike.
  if (abort != nullptr && abort->load()) {
    size = -1.0;
    return CURLE_ABORTED_BY_CALLBACK;
  }
  EasyHandle easy;
  if (easy.handle == nullptr) return CURLE_FAILED_INIT;
  CURL* h = easy.handle.get();
  ApplyCurlBaseline(h, 5);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_POST, 0L);
  // Makes this a HEAD request: the length comes from the headers and no body is sent.
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 3L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kAgent);
  SetLowSpeedAbort(h);
  if (abort != nullptr) AbortTransfersWhenFlagged(h, *abort);
  const CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    size = -1.0;
    VLOGA("size query of " + UrlForLog(url) + " failed: curl " + std::to_string(static_cast<int>(result)));
    return result;
  }
  // libcurl also reports -1 when the server named no length, so a result of 0 with size -1 means
  // that the file answered but its size is unknown.
  curl_off_t length = -1;
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  const CURLcode statusResult = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  // size is not written on this path; callers must look at the result first.
  if (code >= 400) {
    VLOGA("size query of " + UrlForLog(url) + ": HTTP " + std::to_string(code));
    return static_cast<int>(code);
  }
  // Sizes travel as doubles: a length a double cannot hold exactly is as
  // unknown as a missing one, so no caller converts an inexact value back.
  if (length > (curl_off_t(1) << 53)) {
    VLOGA("size query of " + UrlForLog(url) + ": length " + std::to_string(static_cast<long long>(length)) +
          " out of range, size unknown");
    // 2^53 itself still passes. The first whole number a double cannot hold is one higher,
    // 9007199254740993.
    length = -1;
  }
  size = static_cast<double>(length);
  return statusResult;
}

// The body is appended to response, which is not emptied first. After a failure other than an
// exceeded limit, the bytes that had arrived stay in it.
int CurlHttpRequest::Get(const std::string& url, std::string& response, uint64_t maxBytes) {
  EasyHandle easy;
  if (easy.handle == nullptr) return CURLE_FAILED_INIT;
  CURL* h = easy.handle.get();
  ApplyCurlBaseline(h, 5);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  CappedText capped{&response, CurlBodyLimit(maxBytes)};
  if (capped.limit.Active()) {
    capped.limit.Apply(h);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteCappedText);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &capped);
  } else {
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlHttpRequest::OnWriteString);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);
  }
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 2L);
  // Covers the whole request, connecting included, so no separate stall guard is set here.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 2L);
  const CURLcode result = capped.limit.Outcome(curl_easy_perform(h));
  if (result != CURLE_OK) {
    // Nothing of a refused answer is kept.
    if (result == CURLE_FILESIZE_EXCEEDED) std::string().swap(response);
    VLOGA("GET " + UrlForLog(url) + " failed: curl " + std::to_string(static_cast<int>(result)) +
          (result == CURLE_FILESIZE_EXCEEDED ? " (answer over " + std::to_string(maxBytes) + " bytes)" : ""));
  }
  return result;
}

int CurlHttpRequest::DownloadToFile(const std::string& url, const std::wstring& path) {
  EasyHandle easy;
  if (easy.handle == nullptr) return CURLE_FAILED_INIT;
  // Our own handle: the stall guard and the progress figures are ours to set.
  SetLowSpeedAbort(easy.handle.get());
  // These need no taking back as in DownloadToFileWithHandle: the handle is freed when this call
  // returns, while the object lives on.
  curl_easy_setopt(easy.handle.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy.handle.get(), CURLOPT_XFERINFOFUNCTION, &CurlHttpRequest::OnTransferInfo);
  curl_easy_setopt(easy.handle.get(), CURLOPT_XFERINFODATA, this);
  return Transfer(easy.handle.get(), url, path);
}

int CurlHttpRequest::DownloadToFileWithHandle(CURL* handle, const std::string& url, const std::wstring& path,
                                              const std::atomic<bool>* abort) {
  if (handle == nullptr) return CURLE_FAILED_INIT;
  // Without a flag, the progress options of the handle are left alone here. DownloadToFileUntil
  // depends on this, as it has installed its own abort callback on the handle.
  if (abort == nullptr) return Transfer(handle, url, path);
  m_abort = abort;
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CurlHttpRequest::OnTransferInfo);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
  const int result = Transfer(handle, url, path);
  // The handle outlives this object.
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, nullptr);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
  m_abort = nullptr;
  return result;
}

int DownloadToFileUntil(const std::string& url, const std::wstring& path, const std::atomic<bool>& stop,
                        long lowSpeedSeconds, long connectTimeoutSeconds, uint64_t maxBodyBytes) {
  const CurlEasy handle = MakeCurlEasy();
  if (handle == nullptr) return CURLE_FAILED_INIT;
  if (connectTimeoutSeconds > 0) curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT, connectTimeoutSeconds);
  curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds);
  AbortTransfersWhenFlagged(handle.get(), stop);
  CurlHttpRequest request;
  request.SetMaxBodyBytes(maxBodyBytes);
  return request.DownloadToFileWithHandle(handle.get(), url, path);
}

// The target is not touched before the final rename, so a failed download leaves an existing file
// as it was.
int CurlHttpRequest::Transfer(CURL* handle, const std::string& url, const std::wstring& path) {
  if (!EnsureCurlGlobalInit()) return CURLE_FAILED_INIT;
  const std::string target = UnicodeToUtf8(path);
  // The name depends on the target alone, so two downloads to the same path must not run at once:
  // the second would remove the part file of the first.
  const std::string partPath = target + ".part";
  // Always a new file of our own: whatever lies at the name (a planted link
  // included) is removed, never opened, so nothing outside gets the bytes.
  if (unlink(partPath.c_str()) != 0 && errno != ENOENT) {
    VLOGA("cannot remove " + partPath + ": errno " + std::to_string(errno));
    return -1;
  }
  // O_EXCL makes this fail if something has appeared at the name since the unlink, O_NOFOLLOW
  // refuses a link, and O_CLOEXEC keeps the descriptor from programs started meanwhile.
  const int fd = open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    VLOGA("cannot create " + partPath + ": errno " + std::to_string(errno));
    return -1;
  }
  status = 0;
  // From here on there must be no early return before the clean-up below, or the descriptor would
  // stay open and the handle would keep pointers into this object.
  m_fd = fd;
  m_transfer = handle;
  ApplyCurlBaseline(handle, 5);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_POST, 0L);
  // OnHeader fills status while the transfer runs; OnTransferInfo needs it before libcurl's final
  // code is read below.
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CurlHttpRequest::OnHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
  // Made anew for each transfer, so bytes counted in an earlier one do not use up the limit.
  m_limit = CurlBodyLimit(m_maxBodyBytes);
  if (m_limit.Active()) {
    m_limit.Apply(handle);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlHttpRequest::WriteFileCapped);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  } else {
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlHttpRequest::OnWriteFile);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &m_fd);
  }
  curl_easy_setopt(handle, CURLOPT_USERAGENT, kAgent);
  const CURLcode result = m_limit.Outcome(curl_easy_perform(handle));
  // Left in place, the limit would also refuse a longer body in the caller's next transfer on this
  // handle.
  if (m_limit.Active()) CurlBodyLimit::Remove(handle);
  // The handle outlives this call: nothing of it may point here any more.
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, nullptr);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, nullptr);
  // A null write function brings back fwrite, which needs a real FILE pointer; stdout is libcurl's
  // default.
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, stdout);
  m_transfer = nullptr;
  m_fd = -1;
  // A write error can surface as late as close, so its result counts towards the outcome.
  const bool closed = close(fd) == 0;
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  if (code > 0) status = static_cast<int>(code);

  // The HTTP error goes first: a 404 can arrive without any transfer error, so result is 0, yet
  // the bytes are an error page and not the file.
  int outcome = code >= 400 ? static_cast<int>(code) : static_cast<int>(result);
  if (outcome == 0 && !closed) outcome = CURLE_WRITE_ERROR;
  // Both names lie in the same folder, so the rename swaps the file in one step and a reader sees
  // the old file or the complete new one.
  if (outcome == 0 && rename(partPath.c_str(), target.c_str()) != 0) {
    VLOGA("cannot move " + partPath + " into place: errno " + std::to_string(errno));
    outcome = -1;
  }
  if (outcome != 0) {
    unlink(partPath.c_str());
    VLOGA("download of " + UrlForLog(url) + " failed: " + std::to_string(outcome) +
          (outcome == CURLE_FILESIZE_EXCEEDED ? " (answer over " + std::to_string(m_maxBodyBytes) + " bytes)" : ""));
  }
  return outcome;
}

size_t CurlHttpRequest::OnWriteString(char* data, size_t size, size_t count, void* text) {
  if (data == nullptr || text == nullptr) return 0;
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

size_t CurlHttpRequest::OnWriteFile(char* data, size_t size, size_t count, void* fdSlot) {
  if (data == nullptr || fdSlot == nullptr) return 0;
  const int fd = *static_cast<int*>(fdSlot);
  if (fd < 0) return 0;
  const size_t total = size * count;
  size_t done = 0;
  // write may take less than it is given: if it takes 4096 of 16384 bytes, the next round
  // continues at data + 4096 with 12288 left. An interrupted call is simply repeated.
  while (done < total) {
    const ssize_t n = write(fd, data + done, total - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done;  // libcurl fails the transfer with 23
    done += static_cast<size_t>(n);
  }
  return total;
}

size_t CurlHttpRequest::WriteFileCapped(char* data, size_t size, size_t count, void* request) {
  CurlHttpRequest* self = static_cast<CurlHttpRequest*>(request);
  if (self == nullptr || !self->m_limit.Admit(size * count)) return 0;  // libcurl ends the transfer
  // The count is passed on as it is, so a disk error remains a write error and is not reported as
  // an exceeded limit.
  return OnWriteFile(data, size, count, &self->m_fd);
}

size_t CurlHttpRequest::OnHeader(char* line, size_t size, size_t count, void* request) {
  if (line == nullptr || request == nullptr) return 0;
  // libcurl's header data has no terminating zero; the copy gives strtol a place to stop.
  const std::string text(line, size * count);
  // "HTTP/1.0 404", "HTTP/1.1 200", "HTTP/2 200": any version, then the code.
  if (text.compare(0, 5, "HTTP/") == 0) {
    // In "HTTP/1.1 200 OK" the blank is at index 8, so the number is read from index 9. A redirect
    // brings several status lines, and the last one stays in status.
    const size_t blank = text.find(' ');
    if (blank != std::string::npos) {
      char* end = nullptr;
      const long code = std::strtol(text.c_str() + blank + 1, &end, 10);
      if (end != text.c_str() + blank + 1 && code > 0)
        static_cast<CurlHttpRequest*>(request)->status = static_cast<int>(code);
    }
  }
  return size * count;
}

int CurlHttpRequest::OnTransferInfo(void* request, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t) {
  CurlHttpRequest* self = static_cast<CurlHttpRequest*>(request);
  if (self == nullptr) return 0;
  if (self->m_abort != nullptr && self->m_abort->load()) return 1;  // libcurl ends with 42
  // The total is 0 while the length is unknown, as with a chunked body. Returning here avoids a
  // division by zero and leaves percent at its last value.
  if (dlTotal == 0) return 0;
  // Multiplied first because the division is in whole numbers: 50 of 200 bytes give 5000 / 200 =
  // 25, whereas 50 / 200 would give 0.
  self->percent = static_cast<int>(dlNow * 100 / dlTotal);
  // Tied to 200 so that the body of a redirect or an error answer does not fill the texts.
  if (self->showDetails != 0 && self->status == 200) {
    curl_off_t speed = 0;
    if (self->m_transfer != nullptr) curl_easy_getinfo(self->m_transfer, CURLINFO_SPEED_DOWNLOAD_T, &speed);
    self->remainingTimeText = FormatRemainingText(static_cast<double>(dlTotal - dlNow), static_cast<double>(speed));
    self->speedText = FormatSpeedText(static_cast<double>(speed));
  }
  return 0;
}

std::string CurlHttpRequest::FormatSpeedText(double speed) {
  const char* unit = "B";
  // The largest unit is tried first and the bounds are exclusive: 1536 gives "1.50kB/s", but
  // exactly 1024 stays "1024.00B/s".
  if (speed > 1073741824.0) {
    speed /= 1073741824.0;
    unit = "G";
  } else if (speed > 1048576.0) {
    speed /= 1048576.0;
    unit = "M";
  } else if (speed > 1024.0) {
    speed /= 1024.0;
    unit = "kB";
  }
  return FormatString("%.2f%s/s", speed, unit);
}

std::string CurlHttpRequest::FormatRemainingText(double remainingBytes, double speed) {
  // At a standstill there is no estimate, and dividing by zero would give a value that cannot be
  // converted to int.
  if (speed == 0) return "Unknow";
  const double seconds = remainingBytes / speed;
  // Each step takes off what the larger units already cover: 3725 seconds are 1 hour with 125
  // left, then 2 minutes with 5 left, written "01:02:05". From 100 hours on, the first field just
  // grows wider.
  const int hours = static_cast<int>(seconds / 3600);
  const int minutes = static_cast<int>((seconds - hours * 3600.0) / 60);
  const int secs = static_cast<int>(seconds - hours * 3600.0 - minutes * 60.0);
  return FormatString("%02d:%02d:%02d", hours, minutes, secs);
}
