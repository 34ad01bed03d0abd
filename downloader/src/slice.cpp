// One byte range of the remote file and its transfer (see slice.h).
#include "slice.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <new>

#include "context.h"
#include "curl_baseline.h"
#include "log.h"
#include "platform/ascii.h"
#include "slice_manager.h"
#include "target_file.h"

namespace DOWNLOADER {
namespace {

// Fetches one byte range through a libcurl easy handle and stores it in the target file. start()
// prepares the handle and adds it to a multi handle; libcurl then calls the static callbacks with
// the slice as user pointer. onHeader collects what acceptResponse judges before the first byte is
// stored, and onWrite paces chunks and passes them to write(). The next file offset is m_begin +
// m_capacity + m_cached, where m_cached counts bytes still in memory. releaseCache() drops those,
// so flush() has to come first if they are to be kept.
const char kUserAgent[] = "varnel/1.0.0 (Windows; PC)";
// libcurl's receive buffer per transfer: larger than the usual 16 KiB, so four
// loopback streams on one thread keep up (fewer callbacks and wake-ups).
const long kBufferSize = 262144;

std::string Trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

// "bytes a-b/c" (c may be "*", then total is -1).
bool ParseContentRange(const std::string& value, int64_t* first, int64_t* last, int64_t* total) {
  long long a = 0, b = 0;
  char rest[32] = {0};
  // %31s leaves room for the terminator in rest. A value without the part after the slash matches
  // fewer than 3 items and is refused.
  if (std::sscanf(value.c_str(), "bytes %lld-%lld/%31s", &a, &b, rest) != 3) return false;
  *first = a;
  *last = b;
  if (std::strcmp(rest, "*") == 0) {
    *total = -1;
  } else {
    char* endp = nullptr;
    // The number must fill all of rest: "1000" is taken, "1000x" stops at the x and is refused.
    long long c = std::strtoll(rest, &endp, 10);
    if (endp == rest || *endp != '\0') return false;
    *total = c;
  }
  // The outputs are already written when this is false, so use them only after a true result.
  return a >= 0 && b >= a;
}

}  // namespace

// A monotonic clock keeps wall-clock changes out of the pacing. Only the difference between two
// values has a meaning.
int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The owner is held weakly, so methods that need the manager lock it first and handle the case
// that it is gone.
Slice::Slice(int32_t index, int64_t begin, int64_t end, int64_t capacity, const std::shared_ptr<SliceManager>& owner)
    : m_index(index), m_begin(begin), m_end(end), m_capacity(capacity), m_owner(owner) {}

// The handle goes first because its callbacks point at this slice. Cached bytes are not written
// here.
Slice::~Slice() {
  m_handle.reset();
  releaseCache();
}

// An open end is worked out from the file size: 1000 bytes give 999. The result is -1 while the
// size is unknown or zero, or when the manager is gone.
int64_t Slice::lastByte() const {
  if (m_end != -1) return m_end;
  auto owner = m_owner.lock();
  int64_t size = owner ? owner->fileSize() : -1;
  return size > 0 ? size - 1 : -1;
}

// A slice from 100 to 199 is finished at 100 done bytes. Cached bytes count as done, so a finished
// slice may still need flush(). With an unknown last byte it is never finished.
bool Slice::isFinished() const {
  int64_t last = lastByte();
  if (last < 0) return false;
  return doneBytes() == last - m_begin + 1;
}

// Writing out the cache first zeroes m_cached and then raises m_capacity; without the lock a
// reader could see a sum that is too small in between.
int64_t Slice::doneBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_capacity.load() + m_cached.load();
}

void Slice::releaseCache() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cache.reset();
  m_cacheSize = 0;
  m_cached = 0;
}

// libcurl wants an easy handle removed from its multi handle before it is freed. With a null multi
// the removal is skipped.
void Slice::releaseHandle(CURLM* multi) {
  if (m_handle == nullptr) return;
  auto owner = m_owner.lock();
  if (multi != nullptr) {
    CURLMcode rc = curl_multi_remove_handle(multi, m_handle.get());
    if (rc != CURLM_OK && rc != CURLM_CALL_MULTI_PERFORM && owner) {
      DownloaderLog(owner->context()->errorOutput, "[downloader] curl_multi_remove_handle failed: %ld.",
                    static_cast<long>(rc));
    }
  }
  m_handle.reset();
}

// Each failure return leaves no handle, no cache and the status kStartFailed, so the caller has
// nothing to undo.
Result Slice::start(CURLM* multi, int64_t cacheSize, int cap, const std::string& caPath) {
  auto owner = m_owner.lock();
  if (m_handle != nullptr) {
    // Started again (the single-stream DoH retry): drop the old transfer first.
    releaseHandle(multi);
    flush();
    releaseCache();
  }
  m_status = kStarted;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cacheSize = std::max<int64_t>(cacheSize, 0);
    m_cached = 0;
    if (m_cacheSize > 0) {
      // When memory is short the slice still works: without a cache, storeLocked writes each chunk
      // straight to the file.
      m_cache.reset(new (std::nothrow) char[static_cast<size_t>(m_cacheSize)]);
      if (!m_cache) m_cacheSize = 0;
    }
  }
  LogOutput errorOut = owner ? owner->context()->errorOutput : LogOutput();
  LogOutput verboseOut = owner ? owner->context()->verboseOutput : LogOutput();
  // Without an owner the handle stays null and the start fails here, which is why the code below
  // uses owner unchecked.
  m_handle.reset(owner ? curl_easy_init() : nullptr);
  if (m_handle == nullptr) {
    DownloaderLog(errorOut, "[downloader] curl_easy_init failed.");
    releaseCache();
    m_status = kStartFailed;
    return INIT_CURL_FAILED;
  }
  DownloaderContext* ctx = owner->context();
  ApplyCurlBaseline(m_handle.get(), 10);
  // libcurl's DoH lookups copy the verbose switch but not the debug function
  // and would write to the process's stderr.
  curl_easy_setopt(m_handle.get(), CURLOPT_VERBOSE, ctx->currentDohUrl.empty() ? 1L : 0L);
  curl_easy_setopt(m_handle.get(), CURLOPT_DEBUGFUNCTION, &Slice::onDebug);
  curl_easy_setopt(m_handle.get(), CURLOPT_DEBUGDATA, this);
  const std::string& url = owner->redirectUrl().empty() ? ctx->url : owner->redirectUrl();
  curl_easy_setopt(m_handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(m_handle.get(), CURLOPT_FOLLOWLOCATION, 1L);
  if (!caPath.empty()) curl_easy_setopt(m_handle.get(), CURLOPT_CAINFO, caPath.c_str());
  // Together with the next option: libcurl gives up when the transfer stays below 30 bytes/s for
  // 30 seconds.
  curl_easy_setopt(m_handle.get(), CURLOPT_LOW_SPEED_LIMIT, 30L);
  curl_easy_setopt(m_handle.get(), CURLOPT_LOW_SPEED_TIME, 30L);
  // libcurl calls onXferInfo only when this option is 0.
  curl_easy_setopt(m_handle.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(m_handle.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ctx->networkConnectionTimeout));
  curl_easy_setopt(m_handle.get(), CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(m_handle.get(), CURLOPT_BUFFERSIZE, kBufferSize);
  // No Accept-Encoding: a compressed 206 cannot be mapped to file offsets.
  // Error answers must not reach the file, even with an empty body.
  curl_easy_setopt(m_handle.get(), CURLOPT_FAILONERROR, 1L);
  if (!ctx->currentDohUrl.empty()) {
    DownloaderLog(errorOut, "[downloader] use doh domain: %s", ctx->currentDohUrl.c_str());
    curl_easy_setopt(m_handle.get(), CURLOPT_DOH_URL, ctx->currentDohUrl.c_str());
  }
  // The cap is kept by our own pacing in onWrite, not CURLOPT_MAX_RECV_SPEED_LARGE:
  // libcurl's limiter forgives a whole socket buffer every few seconds and
  // overshoots a lowered cap by far; both together undershoot it.
  m_appliedCap = 0;
  // -1 lets the first chunk start the pacing clock, so time spent connecting earns no credit.
  m_paceStartMs = -1;
  m_paceBytes = 0;
  m_pacePaused = false;
  if (cap > 0) {
    m_cap = cap;
    m_appliedCap = cap;
  }
  curl_easy_setopt(m_handle.get(), CURLOPT_FORBID_REUSE, 0L);
  ctx->applyShare(m_handle.get());
  curl_easy_setopt(m_handle.get(), CURLOPT_WRITEFUNCTION, &Slice::onWrite);
  curl_easy_setopt(m_handle.get(), CURLOPT_WRITEDATA, this);
  curl_easy_setopt(m_handle.get(), CURLOPT_HEADERFUNCTION, &Slice::onHeader);
  curl_easy_setopt(m_handle.get(), CURLOPT_HEADERDATA, this);
  curl_easy_setopt(m_handle.get(), CURLOPT_XFERINFOFUNCTION, &Slice::onXferInfo);
  curl_easy_setopt(m_handle.get(), CURLOPT_XFERINFODATA, this);
  // CURLINFO_PRIVATE gives this pointer back to code that holds only the easy handle.
  curl_easy_setopt(m_handle.get(), CURLOPT_PRIVATE, this);

  // Begin 1000 with 200 bytes on disk asks from 1200. The cache was emptied above, so m_cached
  // plays no part.
  m_requestFrom = m_begin + m_capacity.load();
  m_httpStatus = 0;
  m_responseChecked = false;
  m_responseAccepted = false;
  m_rangeIgnored = false;
  CURLcode rc;
  // A fixed end always sends a range. An open end resumes from an offset, and offset 0 sends no
  // Range header, which is the one request whose 200 answer acceptResponse takes.
  if (m_end != -1) {
    char range[64];
    std::snprintf(range, sizeof(range), "%" PRId64 "-%" PRId64, m_requestFrom, m_end);
    DownloaderLog(verboseOut, "[downloader] CURLOPT_RANGE: %s.", range);
    rc = curl_easy_setopt(m_handle.get(), CURLOPT_RANGE, range);
    if (rc != CURLE_OK) {
      DownloaderLog(errorOut, "[downloader] CURLOPT_RANGE failed: %ld(%s).", static_cast<long>(rc),
                    curl_easy_strerror(rc));
    }
  } else {
    DownloaderLog(verboseOut, "[downloader] CURLOPT_RESUME_FROM_LARGE: %lld.", static_cast<long long>(m_requestFrom));
    rc = curl_easy_setopt(m_handle.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(m_requestFrom));
    if (rc != CURLE_OK) {
      DownloaderLog(errorOut, "[downloader] CURLOPT_RESUME_FROM_LARGE failed: %ld.", static_cast<long>(rc));
    }
  }
  if (rc != CURLE_OK) {
    m_handle.reset();
    releaseCache();
    m_status = kStartFailed;
    return SET_CURL_OPTION_FAILED;
  }
  // A null multi handle takes the same failure path as a refused add.
  CURLMcode mrc = multi != nullptr ? curl_multi_add_handle(multi, m_handle.get()) : CURLM_BAD_HANDLE;
  if (mrc != CURLM_OK) {
    DownloaderLog(errorOut, "[downloader] curl_multi_add_handle failed: %ld.", static_cast<long>(mrc));
    m_handle.reset();
    releaseCache();
    m_status = kStartFailed;
    return ADD_CURL_HANDLE_FAILED;
  }
  return SUCCESSED;
}

// The caller must hold m_mutex. Returns how many bytes of data were taken, by cache or file.
int64_t Slice::storeLocked(const char* data, int64_t length) {
  auto owner = m_owner.lock();
  std::shared_ptr<TargetFile> file = owner ? owner->targetFile() : nullptr;
  if (!file) return 0;
  if (m_cacheSize <= 0 || !m_cache) {
    int64_t written = file->writeAt(m_begin + m_capacity.load(), data, length);
    m_capacity += written;
    return written;
  }
  // With a 100-byte cache holding 80, a chunk of 20 is added. A chunk of 30 first writes out the
  // 80 and is then cached; one of 150 goes straight to the file after them.
  if (length <= m_cacheSize - m_cached.load()) {
    std::memcpy(m_cache.get() + m_cached.load(), data, static_cast<size_t>(length));
    m_cached += length;
    return length;
  }
  int64_t pending = m_cached.load();
  int64_t written = file->writeAt(m_begin + m_capacity.load(), m_cache.get(), pending);
  m_cached = 0;
  m_capacity += written;
  // The new chunk belongs right after the old bytes, so it cannot be taken when those were not all
  // written. m_capacity still counts the part that reached the file.
  if (written != pending) return 0;
  if (length <= m_cacheSize) {
    std::memcpy(m_cache.get(), data, static_cast<size_t>(length));
    m_cached = length;
    return length;
  }
  written = file->writeAt(m_begin + m_capacity.load(), data, length);
  if (written != length) {
    DownloaderLog(owner->context()->verboseOutput,
                  "[downloader] Warning: only write a part of buffer to file: %lld/%lld.",
                  static_cast<long long>(written), static_cast<long long>(length));
  }
  m_capacity += written;
  return written;
}

int64_t Slice::write(const char* data, int64_t length) {
  if (data == nullptr || length <= 0) return 0;
  int64_t last = lastByte();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (last >= 0) {
    // Never past the slice's end: a server that over-delivers gets a short count.
    int64_t room = last - m_begin + 1 - m_capacity.load() - m_cached.load();
    // A slice of 100 bytes with 90 done has room for 10, so a chunk of 16 is cut to 10 and the
    // short count makes libcurl end the transfer.
    if (room <= 0) return 0;
    length = std::min(length, room);
  }
  return storeLocked(data, length);
}

// True means that nothing is left to write, also when there is no cache. The pending count is
// cleared up front, so bytes that fail to reach the file are dropped, and m_capacity marks where a
// new request must continue.
bool Slice::flush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_cache) return true;
  int64_t pending = m_cached.load();
  m_cached = 0;
  if (pending == 0) return true;
  auto owner = m_owner.lock();
  if (!owner) return false;
  std::shared_ptr<TargetFile> file = owner->targetFile();
  int64_t written = file ? file->writeAt(m_begin + m_capacity.load(), m_cache.get(), pending) : 0;
  m_capacity += written;
  if (written < pending) {
    DownloaderLog(owner->context()->errorOutput, "[downloader] Slice[%d] flush to disk failed: %lld/%lld", m_index,
                  static_cast<long long>(written), static_cast<long long>(pending));
    return false;
  }
  return true;
}

bool Slice::acceptResponse() {
  // Set before the verdict, so a refused response is not judged again.
  m_responseChecked = true;
  m_responseAccepted = false;
  auto owner = m_owner.lock();
  if (!owner) return false;
  const LogOutput& errorOut = owner->context()->errorOutput;
  long status = 0;
  curl_easy_getinfo(m_handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (!m_contentEncoding.empty() && platform::AsciiLower(m_contentEncoding) != "identity") {
    DownloaderLog(errorOut, "[downloader] Slice[%d] refused an encoded response: %s.", m_index,
                  m_contentEncoding.c_str());
    return false;
  }
  const int64_t last = lastByte();
  const int64_t size = owner->fileSize();
  if (status == 206) {
    int64_t first = 0, lastSent = 0, total = 0;
    bool ok = ParseContentRange(m_contentRange, &first, &lastSent, &total) && first == m_requestFrom &&
              (last < 0 || lastSent == last) && (size <= 0 || total == size);
    if (!ok) {
      DownloaderLog(errorOut, "[downloader] Slice[%d] Content-Range does not match %lld-%lld: %s.", m_index,
                    static_cast<long long>(m_requestFrom), static_cast<long long>(last), m_contentRange.c_str());
      return false;
    }
    m_responseAccepted = true;
    return true;
  }
  if (status == 200) {
    // A 200 carries the file from byte 0, so it suits only an open-ended slice at 0 with nothing
    // stored yet.
    if (m_requestFrom == 0 && m_begin == 0 && m_end == -1) {
      m_responseAccepted = true;
      return true;
    }
    // Set for this refusal alone, which keeps it apart from a bad range or an error status.
    m_rangeIgnored = true;
    DownloaderLog(errorOut, "[downloader] Slice[%d] server ignored the range request.", m_index);
    return false;
  }
  DownloaderLog(errorOut, "[downloader] Slice[%d] unexpected HTTP response code: %ld.", m_index, status);
  return false;
}

size_t Slice::onWrite(char* data, size_t size, size_t count, void* userp) {
  auto* slice = static_cast<Slice*>(userp);
  const size_t n = size * count;
  if (slice == nullptr) return 0;
  // Judged at the first body chunk, because all headers of the response have arrived by then.
  if (!slice->m_responseChecked) slice->acceptResponse();
  // Taking 0 bytes of a chunk makes libcurl abort the transfer with a write error.
  if (!slice->m_responseAccepted) return 0;
  // A cap changed during the run reaches the transfer here, on its own thread.
  const double cap = slice->m_cap.load();
  const int64_t now = SteadyMs();
  if (cap != slice->m_appliedCap) {
    slice->m_appliedCap = cap;
    slice->m_paceStartMs = -1;
  }
  if (cap > 0) {
    // The burst is a fifth of a second's worth: 20000 bytes at a cap of 100000. Caps below 81920
    // get the floor of 16384.
    const int64_t burst = std::max<int64_t>(static_cast<int64_t>(cap / 5), 16384);
    if (slice->m_paceStartMs < 0) {
      slice->m_paceStartMs = now;
      slice->m_paceBytes = 0;
    }
    const int64_t credit = static_cast<int64_t>(cap * static_cast<double>(now - slice->m_paceStartMs) / 1000.0);
    // At a cap of 100000 the clock restarts when the transfer is more than 80000 bytes behind its
    // credit, and the chunk in hand is stored without a pause.
    if (credit > slice->m_paceBytes + 4 * burst) {
      // Long idle time (a pause, a slow server) earns no extra credit.
      slice->m_paceStartMs = now;
      slice->m_paceBytes = 0;
    } else if (slice->m_paceBytes + static_cast<int64_t>(n) > credit + burst) {
      // At a cap of 100000, 500 ms in, credit is 50000 and burst 20000. With 60000 bytes stored, a
      // chunk of 16384 would reach 76384, above 70000, so it is due (76384 - 20000) / 100 = 563 ms
      // after the start.
      const double dueMs = static_cast<double>(slice->m_paceBytes + static_cast<int64_t>(n) - burst) * 1000.0 / cap;
      slice->m_pacedUntilMs = slice->m_paceStartMs + static_cast<int64_t>(dueMs);
      slice->m_pacePaused = true;
      return CURL_WRITEFUNC_PAUSE;  // libcurl keeps the chunk and hands it over again
    }
  }
  int64_t stored = slice->write(data, static_cast<int64_t>(n));
  // A held-back chunk is counted only when it is delivered again and stored.
  slice->m_paceBytes += stored;
  curl_off_t speed = 0;
  if (curl_easy_getinfo(slice->m_handle.get(), CURLINFO_SPEED_DOWNLOAD_T, &speed) == CURLE_OK) {
    slice->m_speed = static_cast<double>(speed);
  }
  return static_cast<size_t>(stored);
}

// Does not check m_pacedUntilMs, so the caller has to wait for that time; coming too early can
// simply bring another pause.
void Slice::resumePaced() {
  if (!m_pacePaused || m_handle == nullptr) return;
  // Cleared before the call, because onWrite may run inside it and pause again; clearing
  // afterwards would lose that new pause.
  m_pacePaused = false;
  curl_easy_pause(m_handle.get(), CURLPAUSE_CONT);  // may deliver the held chunk at once
}

// libcurl passes one header line per call, without a terminating NUL. Each path returns n, since
// any other count would abort the transfer.
size_t Slice::onHeader(char* data, size_t size, size_t count, void* userp) {
  auto* slice = static_cast<Slice*>(userp);
  const size_t n = size * count;
  if (slice == nullptr) return n;
  std::string line(data, n);
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new response (after a redirect or a 100): only the last one counts.
    slice->m_contentRange.clear();
    slice->m_contentEncoding.clear();
    slice->m_responseChecked = false;
    slice->m_responseAccepted = false;
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos) return n;
  // Header names ignore case, so they are compared in lower case.
  std::string name = platform::AsciiLower(Trim(line.substr(0, colon)));
  std::string value = Trim(line.substr(colon + 1));
  if (name == "content-range")
    slice->m_contentRange = value;
  else if (name == "content-encoding")
    slice->m_contentEncoding = value;
  return n;
}

int Slice::onXferInfo(void* userp, curl_off_t dlTotal, curl_off_t, curl_off_t, curl_off_t) {
  auto* slice = static_cast<Slice*>(userp);
  // The total is 0 while libcurl does not know it; the last known value is then kept.
  if (slice != nullptr && dlTotal > 0) slice->m_total = dlTotal;
  return 0;
}

int Slice::onDebug(CURL*, curl_infotype type, char* data, size_t size, void* userp) {
  // Only libcurl's own remarks are logged; headers and body data also come through this callback
  // and are dropped.
  if (type != CURLINFO_TEXT) return 0;
  auto* slice = static_cast<Slice*>(userp);
  if (slice == nullptr) return 0;
  auto owner = slice->m_owner.lock();
  if (!owner) return 0;
  // data has no terminating NUL, so the precision keeps the read within size bytes.
  DownloaderLog(owner->context()->verboseOutput, "[downloader debug info]:%.*s", static_cast<int>(size), data);
  return 0;
}

}  // namespace DOWNLOADER
