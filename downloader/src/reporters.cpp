// The progress and speed reporters of a run (see reporters.h).
#include "reporters.h"

#include "context.h"
#include "slice.h"
#include "slice_manager.h"
#include "thread_pool.h"

namespace DOWNLOADER {
namespace {

// Runs two polling loops, one per reporter, on workers started by the constructors. Each pass
// waits a period, reads the slice manager and reports through the client's callback if there is
// one. A loop ends once the done event or the caller's stop event is set, and the destructors wait
// for that, so destroying a reporter earlier blocks. The context is held as a plain pointer and
// must outlive both reporters.
const int kPeriodMs = 500;

// Waits one period; false when the run is over or the caller stopped it.
bool WaitPeriod(DownloaderContext* context, int periodMs = kPeriodMs) {
  // The done event cuts the wait short; a stop is noticed only when the period has passed.
  if (context->doneEvent.wait(periodMs)) return false;
  return !(context->stopEvent != nullptr && context->stopEvent->isSetted());
}

void StartWorker(std::shared_future<void>& worker, std::function<void()> body) {
  // body is not moved here because the fallback thread still needs it when the pool returns an
  // invalid future.
  worker = PoolAsync<void>(body);
  if (!worker.valid()) worker = std::async(std::launch::async, std::move(body)).share();
}

}  // namespace

ProgressHandler::ProgressHandler(DownloaderContext* context, std::shared_ptr<SliceManager> manager, int firstWaitMs)
    : m_context(context), m_manager(std::move(manager)) {
  if (m_context != nullptr && m_manager) StartWorker(m_worker, [this, firstWaitMs] { run(firstWaitMs); });
}

ProgressHandler::~ProgressHandler() {
  if (m_worker.valid()) m_worker.wait();
}

void ProgressHandler::run(int firstWaitMs) {
  for (int waitMs = firstWaitMs; WaitPeriod(m_context, waitMs); waitMs = kPeriodMs) {
    if (!m_context->progressCallback) continue;
    int64_t total = m_manager->fileSize();
    auto slices = m_manager->slices();
    // Without a known file size, the sum of the slices' own totals takes its place.
    if (total <= 0) {
      total = 0;
      for (const auto& slice : slices) total += slice->total();
    }
    if (slices.empty() || total <= 0) continue;
    m_context->progressCallback(total, m_manager->downloadedSize());
  }
}

SpeedHandler::SpeedHandler(DownloaderContext* context, std::shared_ptr<SliceManager> manager, int firstWaitMs)
    : m_context(context), m_manager(std::move(manager)) {
  if (m_context != nullptr && m_manager) StartWorker(m_worker, [this, firstWaitMs] { run(firstWaitMs); });
}

SpeedHandler::~SpeedHandler() {
  if (m_worker.valid()) m_worker.wait();
}

void SpeedHandler::run(int firstWaitMs) {
  for (int waitMs = firstWaitMs; WaitPeriod(m_context, waitMs); waitMs = kPeriodMs) {
    int64_t speed = 0;
    for (const auto& slice : m_manager->slices()) speed += static_cast<int64_t>(slice->speed());
    m_context->currentDownloadSpeed = static_cast<int32_t>(speed);
    // Read back after the narrowing to 32 bits, so the callback gets the stored value.
    const int64_t stored = m_context->currentDownloadSpeed.load();
    if (stored == m_lastSpeed) continue;
    m_lastSpeed = stored;
    if (m_context->speedCallback) m_context->speedCallback(stored);
  }
}

}  // namespace DOWNLOADER
