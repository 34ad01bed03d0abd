// Telemetry events: signed bodies posted to the collector (see countdata.h).
#include "gamelauncher/common/countdata.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "foundation/deployconfig.h"
#include "foundation/logger.h"
#include "foundation/machineid.h"
#include "foundation/md5.h"
#include "foundation/productids.h"
#include "foundation/registry.h"
#include "gamelauncher/common/adparam.h"
#include "gamelauncher/common/curleasy.h"
#include "gamelauncher/common/httpconnection.h"
#include "gamelauncher/common/netsettings.h"
#include "platform/lifetime.h"

namespace {

// One POST of a body to a collector; the status, or a libcurl code.
int PostBody(const std::string& url, const std::string& body, long timeoutSeconds, const std::atomic<bool>* abort) {
  HttpConnection connection("");
  connection.SetTimeout(timeoutSeconds);
  // The headers are computed from the SHA-256 of exactly these bytes, so body must reach Post
  // unchanged.
  for (const auto& header : BuildEventLogHeaders(Utf8ToUnicode(Sha256Base64(body)))) {
    connection.SetHeader(header.first, header.second);
  }
  connection.SetHeader("Content-Type", "application/json");
  // Only the status counts: a collector's answer of any length is never held.
  connection.SetDiscardBody(true);
  if (abort != nullptr) {
    connection.SetProgressCallback(&AbortWhenFlagged, const_cast<std::atomic<bool>*>(abort));
  }
  return connection.Post(url, body).code;
}

bool IsHttpsOrigin(const std::string& url) { return url.compare(0, 8, "https://") == 0 && url.size() > 8; }

}  // namespace

std::string FormatLogTime(const platform::LocalTime& t) {
  char text[64];
  // With %3d, 7 ms after 09:05:03 reads "09:05:03.  7", not ".007".
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d.%3d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

// Built from the inside out: each level is finished text before AddRaw puts it into the next one.
std::string BuildCountLogBody(CountLogRecord record) {
  CompactJsonObject kvs;
  kvs.AddString("event_id", record.event_id);
  // The record has no uid field; the member is sent empty rather than left out.
  kvs.AddString("uid", "");
  kvs.AddString("extensions", record.extensions);
  kvs.AddString("game_id", record.game_id);
  kvs.AddString("launcher_version", record.launcher_version);
  kvs.AddString("page_name", record.page_name);
  kvs.AddString("log_time", record.log_time);
  kvs.AddString("udid", record.udid);
  kvs.AddString("udid2", record.udid2);
  kvs.AddString("bd_id", record.bd_id);
  kvs.AddString("pf_ver", record.pf_ver);
  kvs.AddString("base_board_serial", record.base_board_serial);
  kvs.AddString("system_uuid", record.system_uuid);
  kvs.AddString("cpu_serial", record.cpu_serial);
  kvs.AddString("mac_id", record.mac_id);
  kvs.AddString("project_name", "Tressik");
  kvs.AddString("log_type", record.log_type);
  kvs.AddString("ad_info", record.ad_info);
  kvs.AddString("media_click_id", record.media_click_id);

  CompactJsonObject event;
  event.AddRaw("kvs", kvs.Text());
  event.AddInt("level", record.level);
  event.AddString("log_id", record.log_id);
  event.AddString("trace_id", record.trace_id);
  event.AddInt("ts", record.ts);

  CompactJsonObject root;
  // CompactJsonObject writes no arrays, so the brackets around the single event are added by hand.
  root.AddRaw("logs", "[" + event.Text() + "]");
  return root.Text();
}

MachineIdentity ReadMachineIdentity() {
  MachineIdentity id;
  id.systemUuid = GetSystemProductUuid();
  id.mac = GetMacAddress();
  id.cpuId = GetCpuIdString();
  id.boardSerial = GetBaseBoardSerial();
  CRegistry registry;
  std::wstring value;
  uint32_t type = 0;
  if (registry.ReadString(product::kRegistryKeyW, L"downloader_key", value, type) == 0) {
    id.bdId = value;
  }
  id.udid2 = GetDeviceId(L"SOFTWARE\\VARNELPELLORAN");
  id.pfVer = GetSystemVersion();
  id.launcherVersion = GetFileVersionString(GetExePath());
  return id;
}

CCountData& CCountData::GetInstance() {
  // The initialiser of a function static runs once, and threads that arrive meanwhile wait for it,
  // so no caller gets the object before Init has finished.
  static CCountData& instance = []() -> CCountData& {
    CountDataOptions options;
    const std::string collector = GetDeployValue("SERVICE", "collector_base_url");
    if (!collector.empty()) options.collectors.push_back(collector);
    auto made = std::make_unique<CCountData>(std::move(options));
    made->Init();
    return platform::KeepUntilExit(std::move(made));  // any thread may still report during exit
  }();
  return instance;
}

CCountData::CCountData(CountDataOptions options) : m_options(std::move(options)) {
  // Only https origins: bodies carry the machine's identifiers.
  std::vector<std::string> accepted;
  for (std::string& url : m_options.collectors) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    // Trailing slashes are gone by now, so SendToCollectors can append its path directly. Accepted
    // URLs keep their order, which is the order they are tried in.
    if (IsHttpsOrigin(url)) {
      accepted.push_back(url);
    } else {
      VLOGA("[telemetry] refused a collector URL that is not https: " + UrlForLog(url));
    }
  }
  m_options.collectors = std::move(accepted);
  if (!m_options.guid) m_options.guid = &CreateGuidString;
  if (!m_options.identity) m_options.identity = &ReadMachineIdentity;
  // With no sender at all, queued events would lie there until Shutdown.
  if (m_options.senderThreads == 0) m_options.senderThreads = 1;
}

// The threads use this object's members, so they must be joined before those are destroyed.
CCountData::~CCountData() { Shutdown(false); }

// The identifiers are filled before the threads below start, because MakeRecord reads them without
// a lock.
void CCountData::Init() {
  if (m_initialised) return;
  m_initialised = true;
  m_identity = m_options.identity();
  m_traceId = m_options.guid();
  if (!m_options.traceIdMappingName.empty()) {
    m_traceIdMapping = WriteSharedMemoryString(Utf8ToUnicode(m_traceId), m_options.traceIdMappingName);
    if (!m_traceIdMapping) VLOGA("[telemetry] could not publish the trace id mapping");
  }
  // The parts are joined without separators. Changing their order or their set would give the same
  // machine a different udid.
  Md5Hex(UnicodeToUtf8(m_identity.boardSerial + m_identity.cpuId + m_identity.mac + m_identity.systemUuid), m_udid);
  if (m_options.collectors.empty()) VLOGA("[telemetry] no collector configured: events are only stored");

  const std::string path = m_options.storePath.empty() ? FailedLogStore::DefaultPath() : m_options.storePath;
  if (m_store.Open(path)) {
    // Raised before the thread starts, so IsResendRunning does not depend on when the thread is
    // first scheduled. If the store does not open, there is no resend thread, but events are still
    // sent.
    m_resendRunning = true;
    m_resendThread = std::thread(&CCountData::RetryFailedLogThread, this);
  }
  for (size_t i = 0; i < m_options.senderThreads; ++i) m_senders.emplace_back(&CCountData::SenderLoop, this);
  std::lock_guard<std::mutex> lock(m_queueMutex);
  // Set last: an asynchronous event that comes before the pool is complete is stored instead of
  // queued.
  m_sendersRunning = true;
}

CountLogRecord CCountData::MakeRecord(const std::wstring& eventId, const std::wstring& pageName,
                                      const std::string& extensions) const {
  CountLogRecord record;
  record.event_id = UnicodeToUtf8(eventId);
  record.extensions = extensions;
  record.game_id = product::kGameId;
  record.launcher_version = UnicodeToUtf8(m_identity.launcherVersion);
  record.page_name = UnicodeToUtf8(pageName);
  // One instant for both fields.
  int64_t utcMillis = 0;
  platform::LocalTime local;
  if (m_options.clock != nullptr) {
    utcMillis = m_options.clock->UtcMillis();
    local = m_options.clock->Now();
  } else {
    utcMillis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Converted from the value already read; a second look at the clock could fall into the next
    // second and disagree with ts.
    local = platform::LocalTimeFromUtcMillis(utcMillis);
  }
  record.log_time = FormatLogTime(local);
  record.udid = m_udid;
  record.udid2 = UnicodeToUtf8(m_identity.udid2);
  record.bd_id = UnicodeToUtf8(m_identity.bdId);
  record.pf_ver = UnicodeToUtf8(m_identity.pfVer);
  record.base_board_serial = UnicodeToUtf8(m_identity.boardSerial);
  record.system_uuid = UnicodeToUtf8(m_identity.systemUuid);
  record.cpu_serial = UnicodeToUtf8(m_identity.cpuId);
  record.mac_id = UnicodeToUtf8(m_identity.mac);
  record.log_type = "PRODUCT";
  record.ad_info = "";
  record.media_click_id = GetMediaClickId();
  // A new id for each record, while trace_id stays the one Init took.
  record.log_id = m_options.guid();
  record.trace_id = m_traceId;
  record.level = 2;
  record.ts = utcMillis;
  return record;
}

bool CCountData::PostLogData_New(bool async, const std::wstring& eventId, const std::wstring& pageName,
                                 const std::string& extensions) {
  VLOGF("CCountData::PostLogData_New", eventId);
  // Built before the branch, so a queued event carries the time at which it was reported, not the
  // time at which it is sent.
  const std::string body = BuildCountLogBody(MakeRecord(eventId, pageName, extensions));
  if (async) {
    bool queued = false;
    // This test only saves taking the lock. The one that counts is m_stopSenders below: Shutdown
    // sets it under the same mutex before it empties the queue, so no body can slip in afterwards.
    if (!m_stopping.load()) {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      if (m_sendersRunning && !m_stopSenders && m_queue.size() < m_options.queueLimit) {
        m_queue.push_back(body);
        queued = true;
      }
    }
    if (queued) {
      m_queueChanged.notify_one();
    } else {
      StoreUndelivered(body);
    }
    // True whatever became of the body; a failed store shows only in the log.
    return true;
  }
  // The null flag keeps this send out of reach of m_abortSends, so stopping the pool does not cut
  // it short.
  if (SendToCollectors(body, m_options.sendTimeoutSeconds, nullptr)) return true;
  if (m_store.Insert(body)) return true;
  VLOGA("[telemetry] event " + UnicodeToUtf8(eventId) + " was neither delivered nor stored");
  return false;
}

bool CCountData::SendToCollectors(const std::string& body, long timeoutSeconds, const std::atomic<bool>* abort) {
  for (const std::string& base : m_options.collectors) {
    // Once the flag is up, the remaining collectors are not tried, and the caller gets the same
    // false as for a failed delivery.
    if (abort != nullptr && abort->load()) return false;
    // Only 200 counts as delivered, not other 2xx answers. libcurl's own codes lie below 200, so a
    // transport error cannot pass for success.
    if (PostBody(base + "/collector/api/report", body, timeoutSeconds, abort) == 200) return true;
  }
  return false;
}

void CCountData::StoreUndelivered(const std::string& body) {
  if (!m_store.Insert(body)) VLOGA("[telemetry] an undelivered event was lost");
}

void CCountData::SenderLoop() {
  for (;;) {
    std::string body;
    {
      std::unique_lock<std::mutex> lock(m_queueMutex);
      m_queueChanged.wait(lock, [this] { return m_stopSenders || !m_queue.empty(); });
      if (m_stopSenders) return;  // what is left in the queue is stored by Shutdown
      body = std::move(m_queue.front());
      m_queue.pop_front();
      // Counted under the same lock as the pop; otherwise Shutdown could see an empty queue and no
      // active send while this body is still on its way.
      ++m_activeSends;
    }
    // Runs without the lock, so a slow collector blocks neither reporters nor other senders. An
    // aborted send ends in the store as well.
    if (!SendToCollectors(body, m_options.sendTimeoutSeconds, &m_abortSends)) StoreUndelivered(body);
    {
      std::lock_guard<std::mutex> lock(m_queueMutex);
      // Lowered after the body was delivered or stored, so the wait in Shutdown covers the storing
      // too.
      --m_activeSends;
    }
    // Idle senders and Shutdown wait on the same condition; waking just one could pick a sender
    // and leave Shutdown asleep.
    m_queueChanged.notify_all();
  }
}

void CCountData::Shutdown(bool wait) {
  // Lets exactly one caller through. A second call returns at once, even while the first is still
  // waiting.
  if (m_shutDown.exchange(true)) return;
  // Raised before the wait, so that the queue drains instead of being refilled.
  m_stopping = true;
  {
    std::unique_lock<std::mutex> lock(m_queueMutex);
    if (wait) {
      // The mutex is released while waiting, so the senders go on working. The wait may also end
      // by time-out with bodies left over, which the steps below deal with.
      m_queueChanged.wait_for(lock, m_options.shutdownWait, [this] { return m_queue.empty() && m_activeSends == 0; });
    }
    m_stopSenders = true;
    m_sendersRunning = false;
  }
  // Raised only after the waiting time, or the wait would gain nothing.
  m_abortSends = true;
  m_queueChanged.notify_all();
  // Must come before m_store.Close(), as a sender may still be storing its body.
  for (std::thread& sender : m_senders) sender.join();
  m_senders.clear();
  std::deque<std::string> left;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    left.swap(m_queue);
  }
  for (const std::string& body : left) StoreUndelivered(body);

  {
    std::lock_guard<std::mutex> lock(m_resendMutex);
    // Set under the mutex although it is atomic: otherwise a waiter could test the flag, miss the
    // notification and then go to sleep.
    m_stopResend = true;
  }
  m_resendWake.notify_all();
  if (m_resendThread.joinable()) m_resendThread.join();
  m_store.Close();
  m_traceIdMapping.reset();
}
