// One run of a Downloader, start to end: its state and the caller's controls
// (pause, resume, stop, the speed cap), and the road of a run: probe, resume
// or plan, transfer, finish. The probe is in entry_probe.cpp, the transfer
// loops in entry_transfer.cpp.
#include "entry_handler.h"

#include <memory>

#include "context.h"
#include "curl_share.h"
#include "log.h"
#include "reporters.h"
#include "slice.h"
#include "slice_manager.h"
#include "thread_pool.h"

namespace DOWNLOADER {

EntryHandler::EntryHandler(DownloaderContext* context) : m_context(context) {}

EntryHandler::~EntryHandler() {
  if (m_future.valid()) m_future.wait();
  m_probe.reset();
  m_speed.reset();
  m_progress.reset();
  m_manager.reset();
  // The slices' handles left the multi handles above; these go last.
  m_ownProbeMulti.reset();
  m_ownMulti.reset();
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

Result EntryHandler::run() {
  // Flags were set up by start(); a pause or stop made since then stands.
  std::unique_ptr<CurlShareLease> share = BorrowCurlShare(m_context->caPath);
  m_context->runShare = share ? share->get() : nullptr;
  // A DoH run's connections were made through another resolver: they stay in
  // multi handles of its own instead of going back to the pool.
  if (share && share->transferMulti() != nullptr && share->probeMulti() != nullptr && m_context->dohUrlList.empty()) {
    setMultis(share->transferMulti(), share->probeMulti());
  } else {
    if (m_ownMulti == nullptr) m_ownMulti.reset(curl_multi_init());
    if (m_ownProbeMulti == nullptr) m_ownProbeMulti.reset(curl_multi_init());
    setMultis(m_ownMulti.get(), m_ownProbeMulti.get());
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

Result EntryHandler::download() {
  DownloaderContext* ctx = m_context;
  const LogOutput& errorOut = ctx->errorOutput;
  const LogOutput& verboseOut = ctx->verboseOutput;

  RemoteFileInfo info;
  const Result probed = probeFileInfo(info);
  if (probed != SUCCESSED) return probed;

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

}  // namespace DOWNLOADER
