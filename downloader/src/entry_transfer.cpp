// A run's transfer loops: every slice on the run's one multi handle (paced by
// the speed cap, flushed every two seconds, reporters started after a first
// period), or one direct stream for SLICE_DIRECT.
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

const int64_t kFlushPeriodMs = 2000;
const int64_t kReportPeriodMs = 500;

int64_t TickMs() { return SteadyMs(); }

// One slice's share of a cap (-1 = none stays -1).
int ShareOf(int cap, int64_t sharers) {
  // With no sharers to divide by, the cap is returned whole. Otherwise the division rounds down: a
  // cap of 1000 among 3 sharers is 333 each, and a cap smaller than the number of sharers gives 0.
  // The -1 must leave before the division, which would turn it into 0 for two or more sharers.
  if (cap == -1 || sharers <= 0) return cap;
  return static_cast<int>(cap / sharers);
}

}  // namespace

Result EntryHandler::startSlice(Slice& slice, int64_t cacheSize, int64_t sharers) {
  int cap = m_context->maxDownloadSpeed.load();
  Result r = slice.start(m_multi, cacheSize, ShareOf(cap, sharers), m_context->caPath);
  if (r != SUCCESSED) return r;
  // A cap set meanwhile was given to the slices before this start stored the
  // older one: store the current one again until no newer one came in between.
  for (int now = m_context->maxDownloadSpeed.load(); now != cap; now = m_context->maxDownloadSpeed.load()) {
    // Example with 2 sharers: the start stored 500 from a cap of 1000 while the caller set 400.
    // This pass stores 200, then the cap is read again, and the loop ends once the value read
    // equals the one just stored.
    cap = now;
    // A cap lifted meanwhile (-1) reaches setCap as 0, the same value applySpeedCap passes for it.
    slice.setCap(std::max(ShareOf(cap, sharers), 0));
  }
  return r;
}

void EntryHandler::scheduleReporters() {
  // Without callbacks the due time stays -1, so startReportersWhenDue never shortens a wait.
  if (!m_context->progressCallback && !m_context->speedCallback) return;
  // A second pass of transferSlices keeps a due time that is still pending instead of pushing it
  // back.
  if (m_reportersDueMs < 0) m_reportersDueMs = TickMs() + kReportPeriodMs;
}

int EntryHandler::startReportersWhenDue() {
  if (m_reportersDueMs < 0) return -1;
  const int64_t left = m_reportersDueMs - TickMs();
  if (left > 0) return static_cast<int>(left);
  // Cleared first, so later calls return at the top until scheduleReporters sets a new time.
  m_reportersDueMs = -1;
  // Their first period has passed meanwhile: they look at the run at once.
  auto mgr = manager();
  // The null checks matter when a second transfer pass schedules again: reporters made in the
  // first pass are kept, not doubled.
  if (!m_progress && m_context->progressCallback) m_progress = std::make_shared<ProgressHandler>(m_context, mgr, 0);
  if (!m_speed && m_context->speedCallback) m_speed = std::make_shared<SpeedHandler>(m_context, mgr, 0);
  return -1;
}

// More than a query: it also resumes due slices and creates due reporters, so the loops call it
// before each poll. With 1000 ms until the next paced slice and 300 ms until the reporters, the
// wait is 300.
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
  // At least 1 ms, so the poll never gets a zero timeout and the loop does not spin.
  return std::max(waitMs, 1);
}

Result EntryHandler::transferSlices() {
  DownloaderContext* ctx = m_context;
  const LogOutput& errorOut = ctx->errorOutput;
  const LogOutput& verboseOut = ctx->verboseOutput;
  auto mgr = manager();

  int64_t fresh = 0;
  for (const auto& slice : mgr->slices()) {
    // Slices already finished, as in a resumed plan, take no share of the cache or the cap. With 8
    // threads and 3 waiting slices, n is 3 and each gets a third.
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
      // A failed start is not counted, so the loop asks for another slice until threadNum have
      // started or none is offered.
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

  // A pause keeps the loop alive even when no transfer is running, so the run cannot go on to
  // finish while paused.
  while (running > 0 || m_paused.load()) {
    if (m_paused.load()) {
      for (const auto& slice : mgr->slices()) slice->setSpeed(0);
      while (m_paused.load()) {
        startReportersWhenDue();
        // Nothing is performed on the multi handle here, so resume()'s wake-up is not what ends
        // this wait: the flag is looked at again every 50 ms. stop() sets doneEvent, which ends
        // the wait early.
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
    // With every thread slot taken there is no room for another slice; end messages stay queued in
    // libcurl until a slot is free.
    if (running >= ctx->threadNum) continue;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURLcode code = msg->data.result;
      if (code != CURLE_OK) {
        DownloaderLog(errorOut, "[downloader] entry handler curl code = %d, %s\n", static_cast<int>(code),
                      curl_easy_strerror(code));
        // A failed transfer does not end the loop. The flag lets download() reject a stream of
        // unknown size, where a cut cannot be told from the end.
        m_transferFailed = true;
        Slice* slice = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&slice));
        if (slice != nullptr && slice->rangeIgnored()) m_rangeIgnored = true;
      }
    }
    // Leaves before another slice is started on a plan that download() is about to replace.
    if (m_rangeIgnored) break;
    auto slice = mgr->nextSlice(true, m_multi);
    // When nothing is running either, the loop condition ends the run here.
    if (!slice) continue;
    // The new slice counts itself: with 3 running, k is 4 and it gets a quarter of the cache and
    // of the cap.
    const int k = running + 1;
    Result r = startSlice(*slice, ctx->diskCacheSize / k, k);
    if (running == 0) {
      if (r != SUCCESSED) {
        // Keeps the loop alive for one more pass, which can try another slice; the perform there
        // overwrites this with the real count.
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
  // This only says that the loop has ended. A stop, a multi error or failed slices arrive here
  // too, and download() decides the result from the flags, stopRequested() and finish().
  return SUCCESSED;
}

// Runs without a probe or a saved index: one slice planned without ranges, driven until it ends,
// with the DoH resolvers tried from inside the loop.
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
  // As the only sharer, the slice gets the whole cap and the whole cache.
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
  // Holds the latest outcome: a stream that succeeds after a DoH retry replaces the earlier
  // resolve failure with SUCCESSED.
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
    // Reset on each pass, so a pass that reads no end message cannot trigger another DoH retry.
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
    // Each resolver is used once, in list order: two entries allow at most three attempts in all.
    // The probe instead wraps around its list until its own retries run out.
    if (sawDone && lastCode == CURLE_COULDNT_RESOLVE_HOST && dohRetries < ctx->dohUrlList.size()) {
      ctx->currentDohUrl = ctx->dohUrlList[dohRetries++];
      for (const auto& s : mgr->slices()) {
        // The failed slice is still marked started, so it is found by that status and started
        // again in place instead of through nextSlice.
        if (s->status() != Slice::kStarted) continue;
        Result again = startSlice(*s, ctx->diskCacheSize, 1);
        if (again == SUCCESSED) {
          curl_multi_perform(m_multi, &running);
          if (running == 0) running = 1;  // read its end in the next pass
        } else {
          // Gives the loop another pass after a failed restart. If that pass finds nothing running
          // and no message, the loop ends and streamError still holds RESOLVE_HOST_FAILED.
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
    // A failed or stopped stream has its cached data flushed but skips finish().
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
  // A stop only renames a failed finish; a file that finished successfully was already reported as
  // such above.
  return stopRequested() ? CANCELED : finished;
}

}  // namespace DOWNLOADER
