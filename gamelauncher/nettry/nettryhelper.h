// The network diagnosis: the enciphered network-check configuration (fetched
// once per start, deciphered, cached in the settings), its probe targets,
// the runs that probe them and the report they make.
//
// Threads: the configuration thread and every run thread are detached and
// counted; the close pass (Stop) ends them at their next check and
// WaitForThreads bounds the wait at exit. m_lock guards the target list and
// both callback lists; callbacks are always called without it. Runs are
// serialised by a run mutex: a waiting run gives up once m_stop is set.
// A run calls only the callbacks registered together with it (StartWindowRun)
// and at its end removes only those.
#pragma once

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gamelauncher/answers/nettryconfig.h"
#include "gamelauncher/nettry/nettryworkerbase.h"

class CCountData;
class CGameCilentRuntime;
namespace platform {
class Clock;
}

struct NetTryOptions {
  CCountData* telemetry = nullptr;        // null: CCountData::GetInstance()
  CGameCilentRuntime* runtime = nullptr;  // null: CGameCilentRuntime::GetInstance()
  // Unset: deploy.conf [SECRETS] netcheck_pass_phrase. Never logged.
  std::optional<std::string> passPhrase;
  std::string netTryFolder;                     // "": <exe dir>NetTry/ (ends with "/")
  const platform::Clock* clock = nullptr;       // null: the system clock; must outlive the object
  std::function<std::wstring()> systemVersion;  // null: GetSystemVersion
  std::function<std::wstring()> productUuid;    // null: GetSystemProductUuid
  std::function<std::wstring()> deviceId;       // null: GetDeviceId("SOFTWARE\VARNELPELLORAN")
};

class CNetTryHelp {
 public:
  using TextCallback = std::function<void(const std::string& block)>;
  using FinishCallback = std::function<void(const std::string& report)>;

  // The argument of one run (heap; the run takes it): the silent flag and the
  // registration whose callbacks the run calls (0: none).
  struct RunArgs {
    bool silent = false;
    uint64_t registration = 0;
  };

  // The process's object (deploy.conf and the process-wide services); never
  // destroyed, as detached threads may use it while the launcher exits.
  static CNetTryHelp& GetInstance();

  explicit CNetTryHelp(NetTryOptions options = {});
  // Tests' objects: stops and waits for their own threads.
  ~CNetTryHelp();
  CNetTryHelp(const CNetTryHelp&) = delete;
  CNetTryHelp& operator=(const CNetTryHelp&) = delete;

  // ---- configuration ----
  // Starts the configuration thread (detached, counted) and returns at once.
  void ExecuteNetTryCfg(std::string url, std::string gameId);
  // The configuration thread's body: fetch, decipher, cache, set up, silent run.
  void ProcessNetTryCfg(const std::string& url, const std::string& gameId);
  // 200 with data = the ciphertext; 0 when a 200 answer was unusable (data
  // unchanged); any other status with data = the cached plaintext.
  int RequestNetTryData(const std::string& url, const std::string& gameId, std::string& data);
  // The plaintext, or "" on any failure (logged).
  std::string AesEcbDecrypt(const std::string& base64);
  // False only when the text is not JSON. targets = the root's "configs" (null when absent).
  bool ParserNettryData(const std::string& plaintext, Json::Value& targets, bool& switchStatus);
  // Replaces the target list (under m_lock).
  void SetupNetTryConfig(const std::string& gameId, const Json::Value& targets);
  // Copies of the target list (under m_lock); the settings dialog asks these.
  std::vector<NetTryTarget> GetTargets() const;
  bool HasTargets() const;

  // ---- runs ----
  // A run: probes every target in turn; takes ownership of args (null: logged,
  // not silent). Returns 0.
  unsigned RunNetTry(RunArgs* args);
  // The report of the targets: each block followed by "\n"; "" when stopped.
  std::string RunWorkers(bool silent, uint64_t registration = 0);
  // A window's run: registers both callbacks and starts the run's thread in one
  // step under m_lock. Returns the registration id.
  uint64_t StartWindowRun(TextCallback onText, FinishCallback onFinish);

  // Five lines, each ending "\r\n".
  static std::string FormatResultText(const FNetTryResult& result);
  static Json::Value FormatResultJson(const FNetTryResult& result);
  // The result callback of every worker: one "probe_network" event, none once stopped.
  void ReportProbeEvent(const std::string& eventName, const FNetTryResult& result, int32_t retryCount);
  // Eight lines "<label>: \t<value>\r\n".
  std::string WriteReportHeader(bool connected, const std::string& launcherVersion, const std::string& gameId,
                                const std::string& productName);

  // ---- close ----
  // The close pass: clears m_running, sets m_stop (never cleared).
  void Stop();
  // Waits until no configuration or run thread of this object runs; false on time-out.
  bool WaitForThreads(std::chrono::milliseconds timeout);
  int RunningThreads() const;

  const std::string& NetTryFolder() const { return m_folder; }
  // One asynchronous event through this object's telemetry (the window's clicks).
  void PostPageEvent(const std::wstring& eventId, const std::wstring& page, const std::string& extensions);
  // Callbacks registered now (tests, the window).
  size_t RegisteredTextCallbacks() const;
  size_t RegisteredFinishCallbacks() const;

  std::atomic<bool> m_stop{false};
  std::vector<NetTryTarget> m_targets;  // guarded by m_lock
  std::atomic<bool> m_running{false};
  std::vector<std::pair<uint64_t, TextCallback>> m_textCallbacks;      // guarded by m_lock
  std::vector<std::pair<uint64_t, FinishCallback>> m_finishCallbacks;  // guarded by m_lock
  mutable std::mutex m_lock;

 private:
  // Replaces the target list (under m_lock).
  void SetTargets(std::vector<NetTryTarget> targets);
  void PostEvent(const std::wstring& eventId, const std::string& extensions);
  void StartCountedThread(std::function<void()> body);
  CCountData& Telemetry();
  CGameCilentRuntime& Runtime();

  NetTryOptions m_options;
  std::string m_folder;
  std::string m_passPhrase;
  std::atomic<bool> m_emptyPassPhraseLogged{false};
  uint64_t m_nextRegistration = 1;  // guarded by m_lock
  // One run at a time: m_runBusy is the run slot, m_runFree wakes a waiting
  // run when it is given back or the launcher closes.
  std::mutex m_runMutex;
  std::condition_variable m_runFree;
  bool m_runBusy = false;  // guarded by m_runMutex
  mutable std::mutex m_threadMutex;
  std::condition_variable m_threadsChanged;
  int m_threads = 0;  // guarded by m_threadMutex
};
