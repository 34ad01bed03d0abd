// Telemetry: CCountData builds one signed JSON body per event and posts it to
// the collector; bodies no collector takes go into the store of undelivered
// events (failedlogstore.h), which the resend thread delivers later.
//
// Threads: PostLogData_New may be called from any thread. Asynchronous events
// go to a small owned pool of sender threads through a bounded queue; a full
// queue, or a pool that is shutting down, stores the body at once. The
// synchronous path (exit and crash events) runs on the caller's thread and
// never waits for the pool.
//
// Shutdown order at exit (start-up code): CCloudConfiguration::Shutdown, the
// synchronous exit event, CCountData::Shutdown, curl_global_cleanup.
//
// Only event ids are logged: never bodies, headers or hardware ids.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/productids.h"
#include "foundation/utils.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/common/failedlogstore.h"
#include "platform/clock.h"

// One event; every text UTF-8; each field is sent under its own name.
struct CountLogRecord {
  std::string event_id;
  std::string extensions;
  std::string game_id;
  std::string launcher_version;
  std::string page_name;
  std::string log_time;
  std::string udid;
  std::string udid2;
  std::string bd_id;
  std::string pf_ver;
  std::string base_board_serial;
  std::string system_uuid;
  std::string cpu_serial;
  std::string mac_id;
  std::string log_type;
  std::string ad_info;
  std::string media_click_id;
  std::string log_id;
  std::string trace_id;
  int32_t level = 1;
  int64_t ts = 0;  // milliseconds since 1970-01-01 UTC
};

// {"logs":[{"kvs":{...19 texts...},"level":..,"log_id":..,"trace_id":..,"ts":..}]}, no line end.
std::string BuildCountLogBody(CountLogRecord record);
// "%d-%02d-%02d %02d:%02d:%02d.%3d": milliseconds padded with blanks.
std::string FormatLogTime(const platform::LocalTime& time);

// The machine and installation identifiers an event carries (wide, as read).
struct MachineIdentity {
  std::wstring systemUuid;
  std::wstring mac;
  std::wstring cpuId;
  std::wstring boardSerial;
  std::wstring bdId;  // registry "downloader_key"; empty when unreadable
  std::wstring udid2;
  std::wstring pfVer;
  std::wstring launcherVersion;
};

// Reads every identifier from the machine, the registry and the program file.
MachineIdentity ReadMachineIdentity();

struct CountDataOptions {
  std::function<MachineIdentity()> identity;  // null: ReadMachineIdentity
  // null: the system clock, one instant for ts and the local log_time; must outlive the object.
  const platform::Clock* clock = nullptr;
  std::function<std::string()> guid;  // null: CreateGuidString
  // Collector base URLs (https origins, no trailing "/"); tried in order.
  std::vector<std::string> collectors;
  std::string storePath;  // "": FailedLogStore::DefaultPath()
  // Name of the trace-id shared-memory block; "" publishes nothing.
  std::wstring traceIdMappingName = L"GAME_LAUNCHER_TRACEID_" VARNEL_GAME_ID;
  std::chrono::milliseconds resendInterval{1000};
  // How long Shutdown(true) lets queued and running sends finish before aborting them.
  std::chrono::milliseconds shutdownWait{3000};
  size_t senderThreads = 4;
  size_t queueLimit = 256;  // bodies waiting for a sender; more are stored at once
  long sendTimeoutSeconds = 5;
  long resendTimeoutSeconds = 3;
};

class CCountData {
 public:
  // The process's reporter, made and initialised on the first call with the
  // collector from deploy.conf ([SERVICE] collector_base_url). Never destroyed:
  // late callers after Shutdown only store or drop their events.
  static CCountData& GetInstance();

  explicit CCountData(CountDataOptions options);
  // Shutdown(false) when still running.
  ~CCountData();
  CCountData(const CCountData&) = delete;
  CCountData& operator=(const CCountData&) = delete;

  // Fills the identifiers, publishes the trace id, opens the store and starts
  // the resend thread and the sender pool. Once.
  void Init();

  // Reports one event. Asynchronous: queued, true at once. Synchronous: sent
  // on this thread, stored when no collector took it; false only when it was
  // neither delivered nor stored.
  bool PostLogData_New(bool async, const std::wstring& eventId, const std::wstring& pageName,
                       const std::string& extensions);

  // Stops telemetry for the process: new asynchronous events are stored
  // directly; with wait, queued and running sends get up to shutdownWait to
  // finish; then running sends are aborted, every undelivered body stored, the
  // resend thread stopped and joined, and the store closed. Repeat calls do nothing.
  void Shutdown(bool wait);

  // The send loop: true when a collector answered 200. abort may be null.
  bool SendToCollectors(const std::string& body, long timeoutSeconds, const std::atomic<bool>* abort);

  // Resend thread body: installer events, then stored bodies one by one.
  void RetryFailedLogThread();
  bool IsResendRunning() const { return m_resendRunning.load(); }

  // Identifiers (fixed after Init).
  const std::string& Udid() const { return m_udid; }
  const std::wstring& Udid2() const { return m_identity.udid2; }
  const std::string& TraceId() const { return m_traceId; }
  FailedLogStore& Store() { return m_store; }

 private:
  CountLogRecord MakeRecord(const std::wstring& eventId, const std::wstring& pageName,
                            const std::string& extensions) const;
  void SenderLoop();
  void StoreUndelivered(const std::string& body);

  CountDataOptions m_options;
  MachineIdentity m_identity;
  std::string m_udid;
  std::string m_traceId;
  SharedMemoryHandle m_traceIdMapping;
  FailedLogStore m_store;
  bool m_initialised = false;

  // Sender pool.
  std::mutex m_queueMutex;
  std::condition_variable m_queueChanged;
  std::deque<std::string> m_queue;  // guarded by m_queueMutex
  size_t m_activeSends = 0;         // guarded by m_queueMutex
  bool m_stopSenders = false;       // guarded by m_queueMutex
  bool m_sendersRunning = false;    // guarded by m_queueMutex; m_senders is only Init's and Shutdown's
  std::vector<std::thread> m_senders;
  std::atomic<bool> m_stopping{false};    // new async events are stored directly
  std::atomic<bool> m_abortSends{false};  // aborts the pool's transfers
  std::atomic<bool> m_shutDown{false};

  // Resend thread.
  std::thread m_resendThread;
  std::mutex m_resendMutex;
  std::condition_variable m_resendWake;
  std::atomic<bool> m_stopResend{false};
  std::atomic<bool> m_resendRunning{false};
};
