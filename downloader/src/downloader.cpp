// DOWNLOADER::Downloader: settings, getters and run control. The current run
// pointer is guarded because stop, pause, resume and setMaxDownloadSpeed come
// from other threads than start.
#include <curl/curl.h>

#include <atomic>
#include <mutex>

#include "context.h"
#include "curl_share.h"
#include "entry_handler.h"
#include "thread_pool.h"

namespace DOWNLOADER {
namespace {

// Settings, run control and status queries all work on one context, which each run shares through
// a raw pointer. Starting a download replaces the finished run with a new EntryHandler, and at
// most one run is active at a time. The other calls copy the run pointer under the mutex and then
// act on the copy without holding it. A finished run stays in place until the next start or
// destruction, so its state and file size can still be read.
std::once_flag g_globalInitOnce;

// Reports a refused start the way a real run ends: the callback runs on another thread, then the
// future becomes ready. The async policy matters because start calls this while holding runMutex;
// a callback run inline that asked for state() would deadlock. As with any std::async future,
// dropping the last copy waits for the callback.
std::shared_future<Result> EarlyFailure(Result code, std::function<void(Result)> finish) {
  return std::async(std::launch::async,
                    [code, finish = std::move(finish)]() {
                      if (finish) finish(code);
                      return code;
                    })
      .share();
}

}  // namespace

Downloader::Downloader() : m_context(new DownloaderContext) {}

Downloader::~Downloader() {
  std::shared_ptr<EntryHandler> run;
  {
    std::lock_guard<std::mutex> lock(m_context->runMutex);
    // Taken out under the lock but released after it, so a callback that needs runMutex can still
    // finish while the run winds down. The context is deleted last because the run uses it to the
    // end.
    run = std::move(m_context->currentRun);
  }
  run.reset();  // waits for the run to end
  delete m_context;
}

void Downloader::GlobalInit() {
  std::call_once(g_globalInitOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The order matters: pool threads stop first, then the idle shares are closed while libcurl is
// still initialised, and the global cleanup comes last.
void Downloader::GlobalUnInit() {
  StopIdlePoolThreads();
  CloseIdleCurlShares();
  curl_global_cleanup();
}

// The returned copy keeps the handler alive for the caller even if another thread replaces the run
// straight after the unlock.
std::shared_ptr<EntryHandler> Downloader::currentRun() const {
  std::lock_guard<std::mutex> lock(m_context->runMutex);
  return m_context->currentRun;
}

// A non-null pointer is not enough, since a finished run stays stored with state IDLE.
bool Downloader::runActive() const {
  auto run = currentRun();
  return run && run->state() != IDLE;
}

Result Downloader::setThreadNum(int threadNum) {
  if (runActive()) return ALREADY_DOWNLOADING;
  // Too many threads is an error, while too few is corrected: 101 is refused, 100 is kept, and 0
  // or -5 becomes 1.
  if (threadNum > 100) return INVALID_THREAD_NUM;
  m_context->threadNum = threadNum <= 0 ? 1 : threadNum;
  return SUCCESSED;
}

Result Downloader::setNetworkConnectionTimeout(int timeoutMs) {
  // Zero or a negative timeout selects the default of 3000 ms; it does not mean waiting without
  // limit.
  m_context->networkConnectionTimeout = timeoutMs <= 0 ? 3000 : timeoutMs;
  return SUCCESSED;
}

Result Downloader::setFetchFileInfoRetryTimes(int retryTimes) {
  m_context->fetchFileInfoRetryTimes = retryTimes <= 0 ? 1 : retryTimes;
  return SUCCESSED;
}

Result Downloader::setTmpFileExpiredTime(int seconds) {
  m_context->tmpFileExpiredTime = seconds;
  return SUCCESSED;
}

Result Downloader::setMaxDownloadSpeed(int bytesPerSecond) {
  // Zero and negative values all become -1, the "no cap" value, so switching from 0 to -7 counts
  // as no change and returns early.
  const int cap = bytesPerSecond > 0 ? bytesPerSecond : -1;
  if (cap == m_context->maxDownloadSpeed.load()) return SUCCESSED;
  // Stored before the run is looked up, so a run started later finds the new cap in the context.
  // One already active is told directly.
  m_context->maxDownloadSpeed = cap;
  auto run = currentRun();
  if (run && run->state() != IDLE) run->applySpeedCap(cap);
  return SUCCESSED;
}

Result Downloader::setDiskCacheSize(int bytes) {
  if (runActive()) return ALREADY_DOWNLOADING;
  m_context->diskCacheSize = bytes < 0 ? 0 : bytes;
  return SUCCESSED;
}

Result Downloader::setCAPath(const std::string& caPath) {
  m_context->caPath = caPath;
  return SUCCESSED;
}

Result Downloader::setDohUrlList(std::vector<std::string> dohUrls) {
  // An empty list is ignored and still reports success; the earlier list stays in force.
  if (!dohUrls.empty()) m_context->dohUrlList = std::move(dohUrls);
  return SUCCESSED;
}

Result Downloader::setStopEvent(Event* stopEvent) {
  // Runs read through this pointer, so the event must outlive any run that uses it. Null means no
  // external stop signal.
  m_context->stopEvent = stopEvent;
  return SUCCESSED;
}

Result Downloader::setRedirectedUrlCheckEnabled(bool enabled) {
  m_context->redirectedUrlCheck = enabled;
  return SUCCESSED;
}

Result Downloader::setContentMd5Enabled(bool enabled) {
  m_context->contentMd5Check = enabled;
  return SUCCESSED;
}

// Brings the value into the range its policy needs: automatic stores 0, a size of 0 becomes
// 10485760 bytes (10 MiB), and a count of 0 becomes 1. The direct policy keeps the value as given.
// An unknown policy returns before anything is stored.
Result Downloader::setSlicePolicy(SlicePolicy policy, int64_t value) {
  switch (policy) {
    case SLICE_AUTO:
      value = 0;
      break;
    case SLICE_FIXED_SIZE:
      if (value <= 0) value = 10485760;
      break;
    case SLICE_FIXED_COUNT:
      if (value <= 0) value = 1;
      break;
    case SLICE_DIRECT:
      break;
    default:
      return INVALID_SLICE_POLICY;
  }
  m_context->slicePolicy = policy;
  m_context->slicePolicyValue = value;
  return SUCCESSED;
}

Result Downloader::setHashVerifyPolicy(HashVerifyPolicy policy, HashType type, const std::string& hash) {
  // Refused during a run so that the expected hash cannot change under it. Policy, type and text
  // are stored unchecked.
  if (runActive()) return ALREADY_DOWNLOADING;
  m_context->hashVerifyPolicy = policy;
  m_context->hashType = type;
  m_context->hash = hash;
  return SUCCESSED;
}

void Downloader::setVerboseOutput(std::function<void(const std::string&)> output) {
  m_context->verboseOutput = std::move(output);
}

void Downloader::setErrorOutput(std::function<void(const std::string&)> output) {
  m_context->errorOutput = std::move(output);
}

int Downloader::threadNum() const { return m_context->threadNum; }
int Downloader::networkConnectionTimeout() const { return m_context->networkConnectionTimeout; }
int Downloader::fetchFileInfoRetryTimes() const { return m_context->fetchFileInfoRetryTimes; }
int Downloader::tmpFileExpiredTime() const { return m_context->tmpFileExpiredTime; }
int Downloader::maxDownloadSpeed() const { return m_context->maxDownloadSpeed.load(); }
int Downloader::currentDownloadSpeed() const { return m_context->currentDownloadSpeed.load(); }
int Downloader::diskCacheSize() const { return m_context->diskCacheSize; }
bool Downloader::redirectedUrlCheckEnabled() const { return m_context->redirectedUrlCheck; }
bool Downloader::contentMd5Enabled() const { return m_context->contentMd5Check; }
Event* Downloader::stopEvent() { return m_context->stopEvent; }
std::string Downloader::url() const { return m_context->url; }
std::string Downloader::targetFilePath() const { return m_context->targetFilePath; }

void Downloader::slicePolicy(SlicePolicy& policy, int64_t& value) const {
  policy = m_context->slicePolicy;
  value = m_context->slicePolicyValue;
}

void Downloader::hashVerifyPolicy(HashVerifyPolicy& policy, HashType& type, std::string& hash) const {
  policy = m_context->hashVerifyPolicy;
  type = m_context->hashType;
  hash = m_context->hash;
}

DownloadState Downloader::state() const {
  auto run = currentRun();
  return run ? run->state() : IDLE;
}

int64_t Downloader::originFileSize() const {
  auto run = currentRun();
  // -1 means that no run has been started yet; afterwards the latest run answers, even when it has
  // ended.
  return run ? run->originFileSize() : -1;
}

std::shared_future<Result> Downloader::start(const std::string& url, const std::string& targetFilePath,
                                             std::function<void(Result)> finishCallback,
                                             std::function<void(int64_t, int64_t)> progressCallback,
                                             std::function<void(int64_t)> speedCallback) {
  std::shared_ptr<EntryHandler> previous;
  std::shared_future<Result> future;
  {
    std::lock_guard<std::mutex> lock(m_context->runMutex);
    Result early = SUCCESSED;
    // An active run is checked first, so a second start with an empty URL still gets
    // ALREADY_DOWNLOADING. A refusal leaves the context and the stored run untouched.
    if (m_context->currentRun && m_context->currentRun->state() != IDLE)
      early = ALREADY_DOWNLOADING;
    else if (url.empty())
      early = INVALID_URL;
    else if (targetFilePath.empty())
      early = INVALID_TARGET_FILE_PATH;
    if (early != SUCCESSED) return EarlyFailure(early, std::move(finishCallback));

    previous = std::move(m_context->currentRun);
    // The old run shares this context, so its last steps must be over before the URL and callbacks
    // below are overwritten.
    if (previous) previous->future().wait();  // idle already: only its last steps are left
    m_context->url = url;
    m_context->targetFilePath = targetFilePath;
    m_context->finishCallback = std::move(finishCallback);
    m_context->progressCallback = std::move(progressCallback);
    m_context->speedCallback = std::move(speedCallback);
    // Created and started under the same lock, so no other thread can pick up a handler that has
    // not been started.
    m_context->currentRun = std::make_shared<EntryHandler>(m_context);
    future = m_context->currentRun->start();
  }
  return future;
}

void Downloader::pause(const bool& pauseArg) {
  auto run = currentRun();
  // Nothing to pause once the run has ended, so a later start stays possible.
  if (run && run->state() != IDLE) run->pause(pauseArg);
}

void Downloader::resume() {
  auto run = currentRun();
  if (run && run->state() != IDLE) run->resume();
}

void Downloader::stop() {
  auto run = currentRun();
  // Tests the done event where pause and resume test the state; once it is set, stopping does
  // nothing.
  if (run && !m_context->doneEvent.isSetted()) run->stop();
}

}  // namespace DOWNLOADER
