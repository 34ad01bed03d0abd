// The multi-file downloader over its workers (see multi_downloader.h).
#include "downloader/tasks/multi_downloader.h"

#include <chrono>
#include <future>
#include <iostream>
#include <thread>

#include "platform/netstate.h"

namespace {

constexpr int kDiskCacheBytes = 20 * 1024 * 1024;
constexpr int kNoConnection = 10008;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int ToLibrarySpeed(int64_t speed) { return static_cast<int>(static_cast<uint32_t>(speed)); }

}  // namespace

// ---- CDownloadTask ------------------------------------------------------------

CDownloadTask::CDownloadTask(ConnectedPredicate connected, DownloaderFactory factory, std::string caPath,
                             std::function<void()> beforeRun)
    : m_connected(std::move(connected)),
      m_factory(std::move(factory)),
      m_caPath(std::move(caPath)),
      m_beforeRun(std::move(beforeRun)) {}

void CDownloadTask::Setup(const DownloadItem& item, int64_t speed, int attempts, std::shared_ptr<Progress> progress,
                          ItemCallback itemCallback) {
  m_item = item;
  m_speed = speed;
  SetAttempts(attempts);
  m_progress = std::move(progress);
  m_itemCallback = std::move(itemCallback);
}

std::shared_ptr<DOWNLOADER::Downloader> CDownloadTask::CurrentDownloader() {
  std::lock_guard<std::mutex> lock(m_stateLock);
  return m_downloader;
}

void CDownloadTask::SetSpeed(int64_t speed) {
  m_speed = speed;
  if (auto downloader = CurrentDownloader()) downloader->setMaxDownloadSpeed(ToLibrarySpeed(speed));
}

bool CDownloadTask::Execute() {
  if (!m_connected()) {
    m_result.code = kNoConnection;
    return false;
  }
  m_result.url = m_item.url;
  m_result.total = m_item.size;

  std::shared_ptr<DOWNLOADER::Downloader> downloader = m_factory();
  if (!downloader) throw std::runtime_error("no downloader");
  downloader->setFetchFileInfoRetryTimes(Attempts() > 1 ? Attempts() : 1);
  downloader->setSlicePolicy(DOWNLOADER::SLICE_FIXED_COUNT, 1);
  downloader->setDiskCacheSize(kDiskCacheBytes);
  downloader->setVerboseOutput([](const std::string&) {});
  if (!m_caPath.empty()) downloader->setCAPath(m_caPath);
  if (!m_item.md5.empty()) {
    downloader->setHashVerifyPolicy(DOWNLOADER::VERIFY_ALWAYS, DOWNLOADER::HASH_MD5, m_item.md5);
  }

  bool cancelled;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_downloader = downloader;
    cancelled = m_state.load() == kTaskCancelled;
  }
  // A cancel that came between attempts found no downloader to stop.
  if (cancelled) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_downloader.reset();
    m_result.code = DOWNLOADER::CANCELED;
    return false;
  }
  // Read after the downloader is handed out: a SetSpeed that came earlier is
  // in m_speed, one that comes later finds the downloader.
  downloader->setMaxDownloadSpeed(ToLibrarySpeed(m_speed.load()));

  if (m_beforeRun) m_beforeRun();
  const int64_t size = m_item.size;
  auto progress = m_progress;
  tagDownloadItemResult* result = &m_result;
  std::shared_future<DOWNLOADER::Result> future = downloader->start(
      m_item.url, m_item.savePath,
      [result, progress, size](DOWNLOADER::Result code) {
        if (code == DOWNLOADER::SUCCESSED) {
          result->downloaded = size;
          if (progress) progress->Update(size);
        }
      },
      [result, progress](int64_t total, int64_t downloaded) {
        result->total = total;
        result->downloaded = downloaded;
        if (progress) progress->Update(downloaded);
      },
      [](int64_t) {});
  if (!future.valid()) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_downloader.reset();
    throw std::future_error(std::future_errc::no_state);
  }
  // A cancel between handing the downloader out and the start above stopped a
  // run that did not exist yet; stop the one that does now.
  bool cancelledBeforeStart;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    cancelledBeforeStart = m_state.load() == kTaskCancelled;
  }
  if (cancelledBeforeStart) downloader->stop();
  const DOWNLOADER::Result code = future.get();
  downloader->stop();
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_downloader.reset();
  }
  m_result.code = code;
  // After the attempt that leaves two, later attempts use the backup (when there is one).
  if (code != DOWNLOADER::SUCCESSED && Attempts() == 2 && !m_item.backupUrl.empty()) {
    m_item.url = m_item.backupUrl;
  }
  return code == DOWNLOADER::SUCCESSED;
}

void CDownloadTask::OnPause() {
  if (auto downloader = CurrentDownloader()) downloader->pause(false);
}

void CDownloadTask::OnResume() {
  if (auto downloader = CurrentDownloader()) downloader->resume();
}

void CDownloadTask::OnCancel() {
  std::shared_ptr<DOWNLOADER::Downloader> downloader;
  {
    std::lock_guard<std::mutex> lock(m_stateLock);
    downloader = m_downloader;
  }
  if (downloader) downloader->stop();
  std::lock_guard<std::mutex> lock(m_stateLock);
  if (m_downloader == downloader) m_downloader.reset();
}

void CDownloadTask::OnError(const std::exception&) {
  // The item callback must report a failure, so the batch stops instead of waiting.
  if (m_result.code == 0) m_result.code = DOWNLOADER::UNKNOWN_ERROR;
}

void CDownloadTask::OnFinished() {
  if (m_itemCallback) m_itemCallback(m_item, m_result);
  Task::OnFinished();
}

// ---- CMultiDownloader -----------------------------------------------------------

// One Start's callbacks and speed sampling. Its tasks and its completion carry
// it, so whatever this batch reports late reaches only its own callbacks, and
// a result is dropped unless this batch is still the live one.
struct CMultiDownloader::Batch : public ProgressObs {
  uint64_t generation = 0;
  ProgressCallback progress;
  SpeedCallback speed;
  ResultCallback result;
  ItemCallback item;
  // Speed sampling: touched only on the progress path, under the root's lock.
  int64_t startMs = 0;
  int64_t lastSampleMs = 0;
  int64_t lastSampleBytes = 0;

  void OnProgress(int64_t current, int64_t total) override;
  void OnPercent(int) override {}
};

void CMultiDownloader::Batch::OnProgress(int64_t current, int64_t total) {
  const int64_t now = SteadyMs();
  if (progress) progress(current, total);
  int64_t elapsed;
  int64_t bytes;
  if (lastSampleMs == 0) {
    elapsed = now - startMs;
    bytes = current;
  } else {
    elapsed = now - lastSampleMs;
    bytes = current - lastSampleBytes;
  }
  if (elapsed < 1000) return;
  lastSampleBytes = current;
  lastSampleMs = now;
  // No new bytes, or fewer after a restart from the backup URL: no report.
  if (bytes <= 0) return;
  const auto bytesPerSecond = static_cast<int32_t>(static_cast<double>(bytes) / static_cast<double>(elapsed) * 1000.0);
  int64_t secondsLeft = -1;
  if (bytesPerSecond != 0) secondsLeft = (total - current) / bytesPerSecond;
  if (speed) speed(bytesPerSecond, secondsLeft);
}

CMultiDownloader::CMultiDownloader()
    : connectedPredicate([] { return platform::InternetGetConnectedState(); }),
      downloaderFactory([] { return std::make_shared<DOWNLOADER::Downloader>(); }) {}

CMultiDownloader::~CMultiDownloader() {
  Stop();
  if (!m_queue) return;
  if (m_queue->IsWorkerThread()) {
    // Dropped from one of its own callbacks: this worker cannot join itself, so
    // a thread of its own joins the workers once this one has left its task.
    std::thread([queue = std::move(m_queue)] { queue->Stop(); }).detach();
    return;
  }
  m_queue->Stop();
}

void CMultiDownloader::Start(std::vector<DownloadItem> items, ProgressCallback progress, SpeedCallback speed,
                             ResultCallback result, ItemCallback item, int64_t base) {
  if (items.empty()) {
    if (result) result(0, "Ok");
    return;
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_root.reset();
  auto batch = std::make_shared<Batch>();
  batch->generation = ++m_generations;
  batch->progress = std::move(progress);
  batch->speed = std::move(speed);
  batch->result = std::move(result);
  batch->item = std::move(item);
  batch->startMs = SteadyMs();
  m_current = batch;

  m_root = std::make_shared<Progress>(nullptr, base);
  m_root->Set(base);
  m_root->SetObserver(batch);

  std::vector<std::shared_ptr<Task>> tasks;
  for (const auto& entry : items) {
    try {
      tasks.push_back(CreateTask(batch, entry));
    } catch (const std::exception& e) {
      std::cerr << e.what() << std::endl;
      break;
    }
  }
  if (!m_queue) {
    m_queue = std::make_shared<TaskQueue>();
    m_queue->Start(concurrency);
  }
  m_live = batch->generation;
  std::weak_ptr<CMultiDownloader> weak = shared_from_this();
  m_batch = m_queue->Push(tasks, [weak, batch] {
    if (auto self = weak.lock()) self->OnBatchComplete(*batch);
  });
}

std::shared_ptr<CDownloadTask> CMultiDownloader::CreateTask(const std::shared_ptr<Batch>& batch,
                                                            const DownloadItem& item) {
  auto child = m_root->CreateChild(item.size);
  const int64_t speed = m_speedLimit.load() / (concurrency > 0 ? concurrency : 1);
  auto task = std::make_shared<CDownloadTask>(connectedPredicate, downloaderFactory, m_caPath, beforeRunForTest);
  std::weak_ptr<CMultiDownloader> weak = shared_from_this();
  task->Setup(item, speed, attempts, child, [weak, batch](const DownloadItem& i, const tagDownloadItemResult& r) {
    if (auto self = weak.lock()) self->OnItemResult(*batch, i, r);
  });
  return task;
}

void CMultiDownloader::OnItemResult(const Batch& batch, const DownloadItem& item, const tagDownloadItemResult& result) {
  if (result.code != 0) {
    // Of failures that end together, the one that ends the live batch is the one reported.
    uint64_t live = batch.generation;
    if (!m_live.compare_exchange_strong(live, kStopped)) return;
    CancelBatch(batch.generation);
    if (batch.item) batch.item(item, result);
    return;
  }
  if (m_live.load() != batch.generation) return;
  if (batch.item) batch.item(item, result);
  SetSpeedLimit(m_speedLimit.load());
}

void CMultiDownloader::OnBatchComplete(const Batch& batch) {
  uint64_t live = batch.generation;
  if (!m_live.compare_exchange_strong(live, kStopped)) return;
  if (batch.result) batch.result(0, "OK");
}

void CMultiDownloader::Stop() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_live = kStopped;
  CancelBatchLocked();
}

void CMultiDownloader::CancelBatch(uint64_t generation) {
  std::lock_guard<std::mutex> lock(m_lock);
  // A later Start may already have replaced the batch that failed.
  if (m_current && m_current->generation == generation) CancelBatchLocked();
}

void CMultiDownloader::CancelBatchLocked() {
  if (m_queue) m_queue->ClearPending();
  if (m_batch) {
    m_batch->ForEachChild([](const std::shared_ptr<Task>& child) { child->Cancel(); });
    m_batch.reset();
  }
}

void CMultiDownloader::Pause() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_root && m_current && m_current->progress) m_current->progress(m_root->Current(), m_root->Total());
  if (m_batch) {
    m_batch->ForEachChild([this](const std::shared_ptr<Task>& child) {
      if (!Stopped()) child->Pause();
    });
  }
}

void CMultiDownloader::Resume() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_batch) {
    m_batch->ForEachChild([this](const std::shared_ptr<Task>& child) {
      if (!Stopped()) child->Resume();
    });
  }
}

void CMultiDownloader::SetSpeedLimit(int64_t limit) {
  if (Stopped()) return;
  m_speedLimit = limit == 0 ? -1 : limit;
  std::lock_guard<std::mutex> lock(m_lock);
  ApplySpeedLimitLocked();
}

void CMultiDownloader::ApplySpeedLimitLocked() {
  if (!m_batch) return;
  int busy = m_queue ? m_queue->BusyCount() : 0;
  if (busy < 1) busy = concurrency > 0 ? concurrency : 1;
  const int64_t perTask = m_speedLimit.load() / busy;
  // Every file's result shares the limit out again; over a long list that is
  // a walk of every child per file. When the batch already holds this share,
  // every task and every running downloader has it.
  const uint64_t generation = m_current ? m_current->generation : kFresh;
  if (generation == m_appliedGeneration && perTask == m_appliedPerTask) return;
  m_batch->ForEachChild([this, perTask](const std::shared_ptr<Task>& child) {
    if (Stopped()) return;
    if (auto task = std::dynamic_pointer_cast<CDownloadTask>(child)) task->SetSpeed(perTask);
  });
  m_appliedGeneration = generation;
  m_appliedPerTask = perTask;
}

void CMultiDownloader::OnProgress(int64_t current, int64_t total) {
  std::shared_ptr<Batch> batch;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    batch = m_current;
  }
  if (batch) batch->OnProgress(current, total);
}
