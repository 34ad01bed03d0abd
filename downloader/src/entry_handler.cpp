#include "entry_handler.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "context.h"
#include "curl_baseline.h"
#include "curl_share.h"
#include "file_util.h"
#include "log.h"
#include "platform/ascii.h"
#include "reporters.h"
#include "slice.h"
#include "slice_manager.h"
#include "thread_pool.h"

namespace DOWNLOADER {
namespace {

const char kUserAgent[] = "varnel/1.0.0 (Windows; PC)";
const int64_t kFlushPeriodMs = 2000;
const int kProbeStepMs = 100;  // how fast a stop reaches a probe in progress
const int64_t kReportPeriodMs = 500;

int64_t TickMs() { return SteadyMs(); }

// One slice's share of a cap (-1 = none stays -1).
int ShareOf(int cap, int64_t sharers) {
  if (cap == -1 || sharers <= 0) return cap;
  return static_cast<int>(cap / sharers);
}

}  // namespace

EntryHandler::EntryHandler(DownloaderContext* context) : m_context(context) {}

EntryHandler::~EntryHandler() {
  if (m_future.valid()) m_future.wait();
  m_probe.reset();
  m_speed.reset();
  m_progress.reset();
  m_manager.reset();
  if (m_ownProbeMulti != nullptr) curl_multi_cleanup(m_ownProbeMulti);
  if (m_ownMulti != nullptr) curl_multi_cleanup(m_ownMulti);
}

std::shared_future<Result> EntryHandler::start() {
  // Marked active and not done before the thread starts, so a second start
  // is refused and an early stop() is not lost.
  m_state = DOWNLOADING;
  m_context->doneEvent.unset();
  m_future = PoolAsync<Result>([this] { return run(); });
  if (!m_future.valid()) m_future = std::async(std::launch::async, &EntryHandler::run, this).share();
  return m_future;
}

void EntryHandler::setMultis(CURLM* transfer, CURLM* probe) {
  std::lock_guard<std::mutex> lock(m_wakeMutex);
  m_multi = transfer;
  m_probeMulti = probe;
}

void EntryHandler::pause(bool pauseArg) {
  m_pauseArg = pauseArg;
  int active = DOWNLOADING;
  if (m_state.compare_exchange_strong(active, PAUSED)) m_paused = true;
}

void EntryHandler::resume() {
  int paused = PAUSED;
  if (m_state.compare_exchange_strong(paused, DOWNLOADING)) m_paused = false;
  std::lock_guard<std::mutex> lock(m_wakeMutex);
  if (m_multi != nullptr) curl_multi_wakeup(m_multi);
}

void EntryHandler::stop() {
  m_stop = true;
  m_context->doneEvent.set();
  // Never setopt from here: the probe and the transfer loop poll in short
  // steps and see the flag once woken.
  m_probeAbort = true;
  std::lock_guard<std::mutex> lock(m_wakeMutex);
  if (m_probeMulti != nullptr) curl_multi_wakeup(m_probeMulti);
  if (m_multi != nullptr) curl_multi_wakeup(m_multi);
}

bool EntryHandler::stopRequested() const {
  return m_stop.load() || (m_context->stopEvent != nullptr && m_context->stopEvent->isSetted());
}

void EntryHandler::setManager(std::shared_ptr<SliceManager> manager) {
  std::shared_ptr<SliceManager> old;
  {
    std::lock_guard<std::mutex> lock(m_managerMutex);
    old = std::move(m_manager);
    m_manager = std::move(manager);
  }
}

std::shared_ptr<SliceManager> EntryHandler::manager() const {
  std::lock_guard<std::mutex> lock(m_managerMutex);
  return m_manager;
}

int64_t EntryHandler::originFileSize() const {
  auto mgr = manager();
  if (!mgr) return -1;
  if (mgr->fileSize() > 0) return mgr->fileSize();
  int64_t total = 0;
  for (const auto& slice : mgr->slices()) total += slice->total();
  return total;
}

void EntryHandler::applySpeedCap(int cap) {
  auto mgr = manager();
  if (!mgr) return;
  auto slices = mgr->slices();
  const int64_t n = static_cast<int64_t>(slices.size());
  if (n == 0) return;
  int64_t perSlice = cap / n + cap % n;
  if (perSlice < 0) perSlice = 0;
  for (const auto& slice : slices) slice->setCap(static_cast<double>(perSlice));
}

Result EntryHandler::startSlice(Slice& slice, int64_t cacheSize, int64_t sharers) {
  int cap = m_context->maxDownloadSpeed.load();
  Result r = slice.start(m_multi, cacheSize, ShareOf(cap, sharers), m_context->caPath);
  if (r != SUCCESSED) return r;
  // A cap set meanwhile was given to the slices before this start stored the
  // older one: store the current one again until no newer one came in between.
  for (int now = m_context->maxDownloadSpeed.load(); now != cap; now = m_context->maxDownloadSpeed.load()) {
    cap = now;
    slice.setCap(std::max(ShareOf(cap, sharers), 0));
  }
  return r;
}

void EntryHandler::scheduleReporters() {
  if (!m_context->progressCallback && !m_context->speedCallback) return;
  if (m_reportersDueMs < 0) m_reportersDueMs = TickMs() + kReportPeriodMs;
}

int EntryHandler::startReportersWhenDue() {
  if (m_reportersDueMs < 0) return -1;
  const int64_t left = m_reportersDueMs - TickMs();
  if (left > 0) return static_cast<int>(left);
  m_reportersDueMs = -1;
  // Their first period has passed meanwhile: they look at the run at once.
  auto mgr = manager();
  if (!m_progress && m_context->progressCallback) m_progress = std::make_shared<ProgressHandler>(m_context, mgr, 0);
  if (!m_speed && m_context->speedCallback) m_speed = std::make_shared<SpeedHandler>(m_context, mgr, 0);
  return -1;
}

Result EntryHandler::run() {
  // Flags were set up by start(); a pause or stop made since then stands.
  std::unique_ptr<CurlShareLease> share = BorrowCurlShare(m_context->caPath);
  m_context->runShare = share ? share->get() : nullptr;
  // A DoH run's connections were made through another resolver: they stay in
  // multi handles of its own instead of going back to the pool.
  if (share && share->transferMulti() != nullptr && share->probeMulti() != nullptr && m_context->dohUrlList.empty()) {
    setMultis(share->transferMulti(), share->probeMulti());
  } else {
    if (m_ownMulti == nullptr) m_ownMulti = curl_multi_init();
    if (m_ownProbeMulti == nullptr) m_ownProbeMulti = curl_multi_init();
    setMultis(m_ownMulti, m_ownProbeMulti);
  }
  m_reportersDueMs = -1;
  Result result = m_context->slicePolicy == SLICE_DIRECT ? downloadDirect() : download();
  m_context->doneEvent.set();
  m_speed.reset();
  m_progress.reset();
  setManager(nullptr);
  // Every handle of the run is gone before the share goes back to the pool,
  // so the next run is its only user.
  m_probe.reset();
  setMultis(nullptr, nullptr);
  m_context->runShare = nullptr;
  share.reset();
  if (m_context->finishCallback) m_context->finishCallback(result);
  m_state = IDLE;
  return result;
}

namespace {

// The header's leading decimal digits after any blanks (none: 0). A length
// beyond int64 is no size to plan slices with: unknown (-1), as when the
// header is missing.
int64_t ContentLength(const std::string& value) {
  size_t i = value.find_first_not_of(" \t");
  int64_t length = 0;
  for (; i != std::string::npos && i < value.size(); ++i) {
    const char c = value[i];
    if (c < '0' || c > '9') break;
    if (length > (INT64_MAX - (c - '0')) / 10) return -1;
    length = length * 10 + (c - '0');
  }
  return length;
}

}  // namespace

size_t EntryHandler::onHeader(char* data, size_t size, size_t count, void* userp) {
  const size_t n = size * count;
  auto* info = static_cast<RemoteFileInfo*>(userp);
  if (info == nullptr) return static_cast<size_t>(-1);
  std::string line(data, n);
  if (line.compare(0, 5, "HTTP/") == 0) {
    // Only the final response describes the file: a redirect's
    // "Content-Length: 0" must not survive into a chunked 200.
    info->resetHeaders();
    return n;
  }
  size_t sep = line.find(": ");
  if (sep == std::string::npos) return n;
  std::string name = platform::AsciiLower(line.substr(0, sep));
  std::string value = line.substr(sep + 2);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  if (name == "content-length") {
    info->size = ContentLength(value);
  } else if (name == "content-md5") {
    info->contentMd5 = value;
  } else if (name == "accept-ranges") {
    if (platform::AsciiLower(value) == "none") info->rangesSupported = false;
  }
  return n;
}

size_t EntryHandler::onProbeBody(char*, size_t size, size_t count, void*) { return size * count; }

int EntryHandler::fetchFileInfo(const std::string& url, RemoteFileInfo& info) {
  const LogOutput& errorOut = m_context->errorOutput;
  if (!m_probe) m_probe = std::make_shared<ScopedCurl>();
  CURL* h = m_probe->get();
  if (h == nullptr || m_probeMulti == nullptr) return CURLE_FAILED_INIT;
  curl_easy_reset(h);
  ApplyCurlBaseline(h, 10);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_context->networkConnectionTimeout));
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 30L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 10L);
  if (!m_context->caPath.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, m_context->caPath.c_str());
  m_context->applyShare(h);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &EntryHandler::onProbeBody);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &EntryHandler::onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &info);
  if (!m_context->currentDohUrl.empty()) {
    DownloaderLog(errorOut, "[downloader] use doh domain: %s", m_context->currentDohUrl.c_str());
    curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_DOH_URL, m_context->currentDohUrl.c_str());
  }

  // Performed on the probe's own multi handle in short steps, so a stop
  // (flag + wake-up) or the caller's stop event ends it at once.
  if (curl_multi_add_handle(m_probeMulti, h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_OK;
  bool done = false;
  while (!done) {
    if (m_probeAbort.load() || stopRequested()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(m_probeMulti, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_probeMulti, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) {
        rc = msg->data.result;
        done = true;
      }
    }
    if (!done) curl_multi_poll(m_probeMulti, nullptr, 0, kProbeStepMs, nullptr);
  }
  curl_multi_remove_handle(m_probeMulti, h);
  if (rc != CURLE_OK) {
    DownloaderLog(errorOut, "[downloader] curl_easy_perform failed, CURLcode: %ld.", static_cast<long>(rc));
    return rc;
  }
  char* redirect = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) {
    info.redirectUrl = redirect;
  }
  long code = 0;
  CURLcode infoRc = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (infoRc != CURLE_OK) {
    DownloaderLog(errorOut, "[downloader] Get CURLINFO_RESPONSE_CODE failed, CURLcode: %ld.",
                  static_cast<long>(infoRc));
    return infoRc;
  }
  if (code == 200 || code == 350) return 0;
  DownloaderLog(errorOut, "[downloader] HTTP response code error, code: %ld.", code);
  return CURLE_RECV_ERROR;
}

Result EntryHandler::download() {
  DownloaderContext* ctx = m_context;
  const LogOutput& errorOut = ctx->errorOutput;
  const LogOutput& verboseOut = ctx->verboseOutput;

  RemoteFileInfo info;
  m_dohIndex = -1;
  for (int attempt = 1;; ++attempt) {
    info = RemoteFileInfo();
    int code = fetchFileInfo(ctx->url, info);
    if (code == 0) break;
    DownloaderLog(errorOut, "[downloader][%d] Fetching file size failed, url: %s, code: %ld, doh_url: %s", attempt,
                  ctx->url.c_str(), static_cast<long>(code), ctx->currentDohUrl.c_str());
    if (stopRequested()) {
      // A stopped probe skips the attempts left.
      DownloaderLog(errorOut, "[downloader] user stop is setted.");
      return CANCELED;
    }
    if (code == CURLE_COULDNT_RESOLVE_HOST && !ctx->dohUrlList.empty()) {
      ++m_dohIndex;
      ctx->currentDohUrl = ctx->dohUrlList[static_cast<size_t>(m_dohIndex) % ctx->dohUrlList.size()];
    }
    if (attempt > ctx->fetchFileInfoRetryTimes) {
      DownloaderLog(errorOut, "[downloader] Fetch file size failed.");
      return FETCH_FILE_INFO_FAILED;
    }
  }

  if (info.size == 0) {
    DownloaderLog(errorOut, "[downloader] File size is 0.");
    // Some servers say 0 to a HEAD for a file their GET sends: only the GET
    // decides, so fetch it as a file of unknown size (one stream); an empty
    // answer then finishes, verified, as an empty target.
    info.size = -1;
  }
  if (stopRequested()) {
    DownloaderLog(errorOut, "[downloader] user stop is setted.");
    return CANCELED;
  }

  DownloaderLog(verboseOut, "[downloader] URL: %s.", ctx->url.c_str());
  DownloaderLog(verboseOut, "[downloader] Content MD5: %s.", info.contentMd5.c_str());
  DownloaderLog(verboseOut, "[downloader] Redirect URL: %s.", info.redirectUrl.c_str());
  DownloaderLog(verboseOut, "[downloader] Thread number: %d.", ctx->threadNum);
  DownloaderLog(verboseOut, "[downloader] Disk Cache Size: %ld.", static_cast<long>(ctx->diskCacheSize));
  DownloaderLog(verboseOut, "[downloader] Target file path: %s.", ctx->targetFilePath.c_str());

  auto mgr = std::make_shared<SliceManager>(ctx, info.redirectUrl);
  setManager(mgr);
  auto newPlan = [&]() -> Result {
    mgr->setFileSize(info.size);
    mgr->setContentMd5(info.contentMd5);
    return mgr->createSlices(info.rangesSupported);
  };
  if (mgr->loadIndex(info.size, info.contentMd5) != SUCCESSED) {
    Result created = newPlan();
    if (created != SUCCESSED) {
      setManager(nullptr);
      return created;
    }
  }
  if (!mgr->slices().empty() && mgr->allFinished()) {
    Result verified = mgr->verify(true);
    if (verified == SUCCESSED) {
      DownloaderLog(errorOut, "[downloader] All of slices been downloaded.");
      Result finished = mgr->finish(false);
      setManager(nullptr);
      return finished;
    }
    if (stopRequested()) {
      setManager(nullptr);
      return CANCELED;
    }
    // Complete but wrong on disk: start over rather than find nothing to fetch.
    mgr->discardFiles();
    Result created = newPlan();
    if (created != SUCCESSED) {
      setManager(nullptr);
      return created;
    }
  }
  if (m_multi == nullptr) {
    DownloaderLog(verboseOut, "[downloader] curl_multi_init failed.");
    setManager(nullptr);
    return INIT_CURL_MULTI_FAILED;
  }

  m_transferFailed = false;
  for (int pass = 0; pass < 2; ++pass) {
    m_rangeIgnored = false;
    Result started = transferSlices();
    if (started != SUCCESSED) {
      setManager(nullptr);
      return started;
    }
    if (!m_rangeIgnored || pass > 0 || stopRequested()) break;
    // The server ignores Range: drop the plan and fetch once as one stream.
    DownloaderLog(errorOut, "[downloader] Server ignores ranges, downloading as one stream.");
    mgr->releaseAllHandles(m_multi);
    m_transferFailed = false;
    Result created = mgr->createSlices(false);
    if (created != SUCCESSED) {
      setManager(nullptr);
      return created;
    }
  }
  mgr->releaseAllHandles(m_multi);

  DownloaderLog(verboseOut, "[downloader] Downloading end.");
  if (mgr->fileSize() == -1 && m_transferFailed) {
    // Nothing can tell a cut stream of unknown size from a whole one.
    mgr->flush();
    mgr->clearSlices();
    setManager(nullptr);
    return stopRequested() ? CANCELED : SLICE_DOWNLOAD_FAILED;
  }
  Result finished = mgr->finish(true);
  mgr->clearSlices();
  setManager(nullptr);
  if (finished == SUCCESSED) {
    DownloaderLog(verboseOut, "[downloader] All success!");
    return SUCCESSED;
  }
  return stopRequested() ? CANCELED : finished;
}

int EntryHandler::pollWaitMs(SliceManager& mgr) {
  const int paced = resumePacedSlices(mgr);
  const int reporters = startReportersWhenDue();
  return reporters < 0 ? paced : std::max(1, std::min(paced, reporters));
}

int EntryHandler::resumePacedSlices(SliceManager& mgr) {
  int waitMs = 1000;
  const int64_t now = SteadyMs();
  for (const auto& slice : mgr.slices()) {
    if (!slice->pacePaused()) continue;
    if (slice->pacedUntilMs() <= now) {
      slice->resumePaced();
    } else {
      waitMs = std::min<int>(waitMs, static_cast<int>(slice->pacedUntilMs() - now));
    }
  }
  return std::max(waitMs, 1);
}

Result EntryHandler::transferSlices() {
  DownloaderContext* ctx = m_context;
  const LogOutput& errorOut = ctx->errorOutput;
  const LogOutput& verboseOut = ctx->verboseOutput;
  auto mgr = manager();

  int64_t fresh = 0;
  for (const auto& slice : mgr->slices()) {
    if (!slice->isFinished() && slice->status() == Slice::kWaiting) ++fresh;
  }
  const int64_t n = std::min<int64_t>(ctx->threadNum, fresh);
  const int64_t cachePerSlice = n > 0 ? ctx->diskCacheSize / n : ctx->diskCacheSize;
  DownloaderLog(verboseOut, "[downloader] Disk cache per slice: %ld.", static_cast<long>(cachePerSlice));
  DownloaderLog(verboseOut, "[downloader] Max speed per slice: %ld.",
                static_cast<long>(ShareOf(ctx->maxDownloadSpeed.load(), n)));

  int started = 0;
  while (started < ctx->threadNum) {
    auto slice = mgr->nextSlice(false, nullptr);
    if (!slice) break;
    Result r = startSlice(*slice, cachePerSlice, n);
    if (r != SUCCESSED) {
      DownloaderLog(errorOut, "[downloader] Start slice failed: %s.", GetResultString(r));
      continue;
    }
    ++started;
  }
  if (started == 0) {
    DownloaderLog(errorOut, "[downloader] No available slice.");
    return UNKNOWN_ERROR;
  }
  scheduleReporters();

  int64_t lastFlush = TickMs();
  int running = 0;
  while (curl_multi_perform(m_multi, &running) == CURLM_CALL_MULTI_PERFORM) {
  }
  // Transfers that ended within that perform (a malformed URL, a quick
  // failure, a tiny file) are read in the loop like any other.
  if (running == 0) running = 1;
  DownloaderLog(verboseOut, "[downloader] Start downloading.");

  while (running > 0 || m_paused.load()) {
    if (m_paused.load()) {
      for (const auto& slice : mgr->slices()) slice->setSpeed(0);
      while (m_paused.load()) {
        startReportersWhenDue();
        if (ctx->doneEvent.wait(50)) break;
        if (ctx->stopEvent != nullptr && ctx->stopEvent->isSetted()) break;
      }
    }
    if (ctx->doneEvent.isSetted() || (ctx->stopEvent != nullptr && ctx->stopEvent->isSetted())) break;
    if (TickMs() - lastFlush > kFlushPeriodMs) {
      lastFlush = TickMs();
      mgr->flush();
    }
    CURLMcode mc = curl_multi_perform(m_multi, &running);
    // Paced slices are looked at after the perform that may have held them back.
    if (mc == CURLM_OK && running > 0) mc = curl_multi_poll(m_multi, nullptr, 0, pollWaitMs(*mgr), nullptr);
    if (mc != CURLM_OK) break;
    if (running >= ctx->threadNum) continue;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURLcode code = msg->data.result;
      if (code != CURLE_OK) {
        DownloaderLog(errorOut, "[downloader] entry handler curl code = %d, %s\n", static_cast<int>(code),
                      curl_easy_strerror(code));
        m_transferFailed = true;
        Slice* slice = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&slice));
        if (slice != nullptr && slice->rangeIgnored()) m_rangeIgnored = true;
      }
    }
    if (m_rangeIgnored) break;
    auto slice = mgr->nextSlice(true, m_multi);
    if (!slice) continue;
    const int k = running + 1;
    Result r = startSlice(*slice, ctx->diskCacheSize / k, k);
    if (running == 0) {
      if (r != SUCCESSED) {
        running = 1;
        DownloaderLog(errorOut, "[downloader] Start slice downloading failed: %s.", GetResultString(r));
      } else {
        curl_multi_perform(m_multi, &running);
        // A transfer that ended within that perform still needs a pass to be
        // read and followed by the next slice.
        if (running == 0) running = 1;
      }
    }
  }
  return SUCCESSED;
}

Result EntryHandler::downloadDirect() {
  DownloaderContext* ctx = m_context;
  const LogOutput& errorOut = ctx->errorOutput;
  const LogOutput& verboseOut = ctx->verboseOutput;
  DownloaderLog(verboseOut, "[downloader] URL: %s.", ctx->url.c_str());
  DownloaderLog(verboseOut, "[downloader] Disk Cache Size: %ld.", static_cast<long>(ctx->diskCacheSize));
  DownloaderLog(verboseOut, "[downloader] Target file path: %s.", ctx->targetFilePath.c_str());

  auto mgr = std::make_shared<SliceManager>(ctx, std::string());
  setManager(mgr);
  if (m_multi == nullptr) {
    DownloaderLog(errorOut, "[downloader] curl_multi_init failed.");
    setManager(nullptr);
    return INIT_CURL_MULTI_FAILED;
  }
  const int64_t cache = ctx->diskCacheSize;
  DownloaderLog(verboseOut, "[downloader] Disk cache per slice: %ld.", static_cast<long>(cache));
  DownloaderLog(verboseOut, "[downloader] Max speed per slice: %ld.", static_cast<long>(ctx->maxDownloadSpeed.load()));
  Result created = mgr->createSlices(false);
  if (created != SUCCESSED) {
    DownloaderLog(errorOut, "[downloader] %s", GetResultString(created));
    setManager(nullptr);
    return created;
  }
  auto slice = mgr->nextSlice(false, nullptr);
  if (!slice) {
    DownloaderLog(errorOut, "[downloader] No available slice.");
    setManager(nullptr);
    return UNKNOWN_ERROR;
  }
  Result r = startSlice(*slice, cache, 1);
  if (r != SUCCESSED) {
    DownloaderLog(errorOut, "[downloader] Start slice failed: %s.", GetResultString(r));
    setManager(nullptr);
    return UNKNOWN_ERROR;
  }
  scheduleReporters();
  int running = 0;
  while (curl_multi_perform(m_multi, &running) == CURLM_CALL_MULTI_PERFORM) {
  }
  // Transfers that ended within that perform (a malformed URL, a quick
  // failure, a tiny file) are read in the loop like any other.
  if (running == 0) running = 1;
  DownloaderLog(verboseOut, "[downloader] Start downloading.");

  int64_t lastFlush = TickMs();
  Result streamError = SUCCESSED;
  size_t dohRetries = 0;
  while (running > 0 || m_paused.load()) {
    if (ctx->doneEvent.isSetted() || (ctx->stopEvent != nullptr && ctx->stopEvent->isSetted())) {
      streamError = CANCELED;
      break;
    }
    if (TickMs() - lastFlush > kFlushPeriodMs) {
      lastFlush = TickMs();
      mgr->flush();
    }
    CURLMcode mc = curl_multi_perform(m_multi, &running);
    if (mc == CURLM_OK && running > 0) {
      mc = curl_multi_poll(m_multi, nullptr, 0, pollWaitMs(*mgr), nullptr);
    } else if (mc == CURLM_OK && m_paused.load()) {
      startReportersWhenDue();
      ctx->doneEvent.wait(50);  // ended while paused: poll gently until resume or stop
    }
    if (mc != CURLM_OK) break;
    if (running > 0) continue;
    int queued = 0;
    CURLcode lastCode = CURLE_OK;
    bool sawDone = false;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      sawDone = true;
      lastCode = msg->data.result;
      if (lastCode != CURLE_OK) {
        DownloaderLog(errorOut, "[downloader] entry handler curl code = %d, %s\n", static_cast<int>(lastCode),
                      curl_easy_strerror(lastCode));
        streamError = lastCode == CURLE_COULDNT_RESOLVE_HOST ? RESOLVE_HOST_FAILED : SLICE_DOWNLOAD_FAILED;
      } else {
        streamError = SUCCESSED;
      }
    }
    if (sawDone && lastCode == CURLE_COULDNT_RESOLVE_HOST && dohRetries < ctx->dohUrlList.size()) {
      ctx->currentDohUrl = ctx->dohUrlList[dohRetries++];
      for (const auto& s : mgr->slices()) {
        if (s->status() != Slice::kStarted) continue;
        Result again = startSlice(*s, ctx->diskCacheSize, 1);
        if (again == SUCCESSED) {
          curl_multi_perform(m_multi, &running);
          if (running == 0) running = 1;  // read its end in the next pass
        } else {
          running = 1;
          DownloaderLog(errorOut, "[downloader] Start slice downloading failed: %s.", GetResultString(again));
        }
        break;
      }
    }
  }
  mgr->releaseAllHandles(m_multi);
  DownloaderLog(verboseOut, "[downloader] Downloading end.");
  if (streamError != SUCCESSED) {
    mgr->flush();
    setManager(nullptr);
    return streamError;
  }
  Result finished = mgr->finish(true);
  setManager(nullptr);
  if (finished == SUCCESSED) {
    DownloaderLog(verboseOut, "[downloader] All success!");
    return SUCCESSED;
  }
  return stopRequested() ? CANCELED : finished;
}

}  // namespace DOWNLOADER
