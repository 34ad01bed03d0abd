// The network diagnosis: its configuration, probe targets, runs and report (see
// nettryhelper.h).
#include "gamelauncher/nettry/nettryhelper.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

#include "foundation/aescipher.h"
#include "foundation/configfile.h"
#include "foundation/deployconfig.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/machineid.h"
#include "foundation/productids.h"
#include "foundation/utils.h"
#include "gamelauncher/common/answerlimits.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/common/countdata.h"
#include "gamelauncher/common/httpconnection.h"
#include "platform/clock.h"
#include "platform/jsonread.h"
#include "platform/lifetime.h"

namespace {

// Fetches an enciphered list of probe targets, deciphers and filters it, then probes those targets
// one after another and turns the results into telemetry events and a text report.
// ProcessNetTryCfg carries the data from RequestNetTryData through AesEcbDecrypt and
// ParserNettryData into m_targets; the cached configuration stands in when the answer cannot be
// fetched or deciphered. Window runs and silent runs share RunNetTry and RunWorkers, which copy
// targets and callbacks out under m_lock before using them. Background work starts through
// StartCountedThread, so closing means Stop first and WaitForThreads after it.
const wchar_t kPage[] = L"probe_network";
void LogCfg(const std::wstring& text) { VLOGF("CNetTryHelp::ProcessNetTryCfg", text); }
void LogRequest(const std::wstring& text) { VLOGF("CNetTryHelp::RequestNetTryData", text); }
void LogDecrypt(const std::wstring& text) { VLOGF("CNetTryHelp::AesEcbDecrypt", text); }
void LogParse(const std::wstring& text) { VLOGF("CNetTryHelp::ParserNettryData", text); }
void LogRun(const std::wstring& text) { VLOGF("CNetTryHelp::RunNetTry", text); }

bool ParseJson(const std::string& text, Json::Value& root, std::string& errors) {
  return ReadJsonText(text, root, &errors);
}

// The type is tested as well as isInt(), because isInt() also accepts a real with a whole value: 0
// passes here, 0.0 and "0" do not. A uint above the int range fails too, so asInt() cannot throw
// afterwards.
bool IsInt32(const Json::Value& value) {
  return (value.type() == Json::intValue || value.type() == Json::uintValue) && value.isInt();
}

// The explicit length 3 keeps the NUL in the search set; built from the bare literal, the string
// would end before it.
bool HasLineBreakOrNul(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != text.npos; }

// The settings store takes no line breaks: such a plaintext is kept in its compact form.
std::string StorableNetTryData(const std::string& plaintext) {
  // Text without these characters is stored byte for byte. Text that has them but does not parse
  // is returned unchanged as well, so this helper never loses the input.
  if (!HasLineBreakOrNul(plaintext)) return plaintext;
  Json::Value root;
  std::string errors;
  if (!ParseJson(plaintext, root, errors)) return plaintext;
  return CompactJsonText(root);
}

}  // namespace

CNetTryHelp& CNetTryHelp::GetInstance() {
  // The static reference is initialised once even when several threads make the first call
  // together.
  static CNetTryHelp& instance = platform::KeepUntilExit(std::make_unique<CNetTryHelp>());
  return instance;
}

// Fills the gaps in the options once, so later code can use m_folder and call the three functions
// without testing them again. A folder given as "/tmp/x" becomes "/tmp/x/". A pass phrase that is
// set but empty counts as given: deploy.conf is not read for it, and AesEcbDecrypt then refuses to
// work.
CNetTryHelp::CNetTryHelp(NetTryOptions options) : m_options(std::move(options)) {
  m_folder = m_options.netTryFolder.empty() ? UnicodeToUtf8(GetExeDirectory()) + "NetTry/" : m_options.netTryFolder;
  if (!m_folder.empty() && m_folder.back() != '/') m_folder += '/';
  m_passPhrase = m_options.passPhrase ? *m_options.passPhrase : GetDeployValue("SECRETS", "netcheck_pass_phrase");
  if (!m_options.systemVersion) m_options.systemVersion = &GetSystemVersion;
  if (!m_options.productUuid) m_options.productUuid = &GetSystemProductUuid;
  if (!m_options.deviceId) m_options.deviceId = [] { return GetDeviceId(L"SOFTWARE\\VARNELPELLORAN"); };
}

// The wait has no time limit, since the detached threads hold a plain pointer to this object and
// must be gone before its members are.
CNetTryHelp::~CNetTryHelp() {
  Stop();
  std::unique_lock<std::mutex> lock(m_threadMutex);
  m_threadsChanged.wait(lock, [this] { return m_threads == 0; });
}

CCountData& CNetTryHelp::Telemetry() {
  return m_options.telemetry != nullptr ? *m_options.telemetry : CCountData::GetInstance();
}

CGameCilentRuntime& CNetTryHelp::Runtime() {
  return m_options.runtime != nullptr ? *m_options.runtime : *CGameCilentRuntime::GetInstance();
}

void CNetTryHelp::PostEvent(const std::wstring& eventId, const std::string& extensions) {
  Telemetry().PostLogData_New(true, eventId, kPage, extensions);
}

void CNetTryHelp::PostPageEvent(const std::wstring& eventId, const std::wstring& page, const std::string& extensions) {
  Telemetry().PostLogData_New(true, eventId, page, extensions);
}

void CNetTryHelp::StartCountedThread(std::function<void()> body) {
  {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    // Counted before the thread exists, so a waiter cannot see 0 between the start of the thread
    // and its first instruction.
    ++m_threads;
  }
  std::thread([this, body = std::move(body)] {
    // An exception that left the thread function would end the whole process. Catching it here
    // also makes sure that the count below is lowered after a failed body.
    try {
      body();
    } catch (const std::exception& error) {
      VLOGA(std::string("[nettry] a diagnosis thread failed: ") + error.what());
    } catch (...) {
      VLOGA("[nettry] a diagnosis thread failed");
    }
    // Notified under the lock: a waiter may destroy this object as soon as it sees 0.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    --m_threads;
    m_threadsChanged.notify_all();
  }).detach();
}

// Raises the flag and wakes waiting runs, but waits for no thread itself; the caller follows with
// WaitForThreads or the destructor.
void CNetTryHelp::Stop() {
  m_running.exchange(false);
  m_stop = true;
  {
    // A run waiting for the slot checks m_stop under this lock, so it either
    // sees the flag or is already waiting for this wake-up.
    std::lock_guard<std::mutex> lock(m_runMutex);
  }
  m_runFree.notify_all();
}

bool CNetTryHelp::WaitForThreads(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_threadMutex);
  return m_threadsChanged.wait_for(lock, timeout, [this] { return m_threads == 0; });
}

int CNetTryHelp::RunningThreads() const {
  std::lock_guard<std::mutex> lock(m_threadMutex);
  return m_threads;
}

size_t CNetTryHelp::RegisteredTextCallbacks() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_textCallbacks.size();
}

size_t CNetTryHelp::RegisteredFinishCallbacks() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_finishCallbacks.size();
}

// ---- configuration ----------------------------------------------------------

void CNetTryHelp::ExecuteNetTryCfg(std::string url, std::string gameId) {
  StartCountedThread([this, url = std::move(url), gameId = std::move(gameId)] { ProcessNetTryCfg(url, gameId); });
}

// The status tells what data holds: ciphertext for 200, the cached plaintext for a failed request.
// Only the first goes through AesEcbDecrypt, and only a text deciphered here is marked fresh and
// may be written to the cache.
void CNetTryHelp::ProcessNetTryCfg(const std::string& url, const std::string& gameId) {
  std::string data;
  const int status = RequestNetTryData(url, gameId, data);
  std::string plaintext;
  bool fresh = false;  // deciphered from this answer, not yet cached
  if (status == 200) {
    plaintext = AesEcbDecrypt(data);
    if (plaintext.empty()) {
      LogCfg(Utf8ToUnicode("解密密文失败：" + AnswerExcerpt(data)));
      PostEvent(L"probe_network.decode_base64.error", MapToJsonString({{"ciphertext", AnswerExcerpt(data)}}));
      // A damaged answer leaves the last good configuration in charge.
      plaintext = Runtime().NetTryData();
      if (plaintext.empty()) return;
      VLOGA("[nettry] the configuration answer cannot be deciphered: the cached configuration is used");
    } else {
      fresh = true;
    }
  } else {
    plaintext = data;
  }

  Json::Value targets;
  bool switchStatus = false;
  bool parsed = ParserNettryData(plaintext, targets, switchStatus);
  std::vector<NetTryTarget> usable;
  // Targets are chosen by the built-in product id; the gameId argument serves the request alone.
  if (parsed) usable = NetTryTargetsOf(product::kGameId, targets);
  if (fresh) {
    // Cached only with a target to probe: an answer without one (garbage, no
    // list, a list of nothing usable) must never replace a good configuration.
    const std::string cached = Runtime().NetTryData();
    if (!usable.empty()) {
      const std::string stored = StorableNetTryData(plaintext);
      // The running process and the settings store both get the same storable text, so the
      // fallback above and the next start read the same configuration.
      Runtime().SetNetTryData(stored);
      CConfigFile store;
      store.SetNetTryData(stored);
    } else if (!cached.empty()) {
      VLOGA("[nettry] the deciphered configuration holds no usable target: the cached configuration is used");
      // Replaces the results of the first parse. If the cached text does not parse either, parsed
      // becomes false and the target list in use stays as it was.
      parsed = ParserNettryData(cached, targets, switchStatus);
      if (parsed) usable = NetTryTargetsOf(product::kGameId, targets);
    } else {
      VLOGA("[nettry] the deciphered configuration holds no usable target: not cached");
    }
  }
  // Leaving here keeps the current targets. A text that parses but yields no usable target does go
  // on when there is no cache to fall back to, and installs an empty list.
  if (!parsed) return;
  SetTargets(std::move(usable));
  PostEvent(L"probe_network.setup_cfg.end", MapToJsonString({{"work_count", std::to_string(GetTargets().size())}}));

  if (Runtime().SlentSwitch() == 1) {
    LogCfg(L"进行静默拨测");
    PostEvent(L"probe_network.silent_nettry.begin", "");
    auto args = std::make_unique<RunArgs>();
    args->silent = true;
    // Runs on the configuration thread itself, after SetTargets, so it probes the new list and the
    // thread stays counted until the run ends. The registration stays 0, so no window callback is
    // called.
    RunNetTry(args.release());
  }
}

// Folds transport and content results into one status. An HTTP 200 with {"code":0,"data":"..."}
// gives 200; an HTTP 200 with {"code":1} or unreadable JSON gives 0; any other response code is
// passed on after data has been filled from the cache.
int CNetTryHelp::RequestNetTryData(const std::string& url, const std::string& gameId, std::string& data) {
  const std::string body = "gameId=" + gameId;
  const HttpResponse response = HttpPost(url, "application/x-www-form-urlencoded", body,
                                         BuildFormHeadersWithUdid(static_cast<int>(body.size()), "", ""), 10, nullptr,
                                         answerlimit::kNetTryConfigBytes);
  if (response.code != 200) {
    // The response code can hold a curl error as well as an HTTP status; this one means that the
    // answer went over the byte limit passed to HttpPost.
    if (response.code == CURLE_FILESIZE_EXCEEDED) {
      VLOGA("[nettry] the configuration answer is larger than " + std::to_string(answerlimit::kNetTryConfigBytes) +
            " bytes: refused, the cached configuration is used");
    }
    data = Runtime().NetTryData();
    LogRequest(Utf8ToUnicode("采用读取配置的情况获取的配置明文为：" + AnswerExcerpt(data)));
    PostEvent(L"probe_network.readcfg.api", "");
    return response.code;
  }
  PostEvent(L"probe_network.success.api", MapToJsonString({{"res_body", AnswerExcerpt(response.body)}}));
  Json::Value root;
  std::string errors;
  if (!ParseJson(response.body, root, errors)) {
    LogRequest(Utf8ToUnicode("获取网络拨测开关后解析body失败：" + AnswerExcerpt(errors)));
    return 0;
  }
  // A root that is not an object has no "code".
  if (root.isObject() && root.isMember("code") && IsInt32(root["code"]) && root["code"].asInt() == 0) {
    std::string text;
    if (root.isMember("data")) {
      if (root["data"].isString()) {
        text = root["data"].asString();
      } else {
        LogRequest(L"获取网络拨测开关后解析body中data不是文本");
      }
    }
    // A missing or non-text "data" still gives 200, with an empty ciphertext; the caller finds
    // that out when deciphering.
    data = text;
    LogRequest(Utf8ToUnicode("获取网络拨测开关后解析body为：" + AnswerExcerpt(data)));
    PostEvent(L"probe_network.success.parser", MapToJsonString({{"aes_data", AnswerExcerpt(data)}, {"code", "0"}}));
    return 200;
  }
  PostEvent(L"probe_network.error_rescode.notzero", "");
  LogRequest(L"获取网络拨测开关后解析body中CODE不存在或不为0");
  return 0;
}

// Decodes the base64 text, derives the key from the pass phrase, deciphers block by block and
// strips the padding. Each check returns before the step that depends on it, so an empty result is
// the sign of failure for the caller.
std::string CNetTryHelp::AesEcbDecrypt(const std::string& base64) {
  const std::string bytes = Base64Decode(base64);
  if (bytes.empty()) {
    LogDecrypt(Utf8ToUnicode("对AES密文BASE64解码失败：" + AnswerExcerpt(base64)));
    return "";
  }
  if (m_passPhrase.empty()) {
    // The exchange lets the first caller alone write this message, however often deciphering is
    // tried.
    if (!m_emptyPassPhraseLogged.exchange(true)) {
      VLOGA("[nettry] deploy.conf has no netcheck_pass_phrase: the configuration cannot be deciphered");
    }
    LogDecrypt(L"AES初始化失败");
    return "";
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  // SHA-1 gives 20 bytes; the first 16 become the AES key and the last 4 are dropped. The side
  // that enciphers must derive its key in the same way.
  if (EVP_Digest(m_passPhrase.data(), m_passPhrase.size(), digest, &digestLength, EVP_sha1(), nullptr) != 1 ||
      digestLength < 16) {
    LogDecrypt(L"AES初始化失败");
    return "";
  }
  AesCipher cipher(std::string(reinterpret_cast<const char*>(digest), 16));
  // Wipes the key material from the stack once the cipher has been built from it.
  OPENSSL_cleanse(digest, sizeof digest);
  if (!cipher.HasKey()) {
    LogDecrypt(L"AES初始化失败");
    return "";
  }
  // The loop below reads and writes 16 bytes at a time, so a partial block would run past both
  // buffers: 32 bytes pass, 40 are refused.
  if (bytes.size() % 16 != 0) {
    LogDecrypt(L"解码密文长度并非分组的整数倍");
    return "";
  }
  std::string plain(bytes.size(), '\0');
  // In ECB mode each block is deciphered on its own, so no state is carried from one offset to the
  // next.
  for (size_t offset = 0; offset < bytes.size(); offset += 16) {
    cipher.DecryptBlock(reinterpret_cast<const uint8_t*>(bytes.data() + offset),
                        reinterpret_cast<uint8_t*>(&plain[offset]));
  }
  // The last byte gives the padding length, and that many bytes must all have the same value. For
  // 32 bytes ending in five bytes of 5, indexes 27 to 31 are checked and 27 bytes remain. A last
  // byte of 0 or above 16 is not taken as padding, and the text is returned whole.
  const unsigned pad = static_cast<unsigned char>(plain.back());
  if (pad >= 1 && pad <= 16) {
    for (size_t i = plain.size() - pad; i < plain.size(); ++i) {
      if (static_cast<unsigned char>(plain[i]) != pad) {
        LogDecrypt(L"填充格式不正确，可能意味着密钥错误或数据损坏");
        return "";
      }
    }
    plain.resize(plain.size() - pad);
  }
  return plain;
}

bool CNetTryHelp::ParserNettryData(const std::string& plaintext, Json::Value& targets, bool& switchStatus) {
  std::string errors;
  if (!ReadNetTryConfig(plaintext, targets, switchStatus, errors)) {
    PostEvent(L"probe_network.parser_decoded_json.error", MapToJsonString({{"error", AnswerExcerpt(errors)}}));
    LogParse(Utf8ToUnicode("解密密文之后，解析json失败：" + AnswerExcerpt(errors)));
    return false;
  }
  return true;
}

void CNetTryHelp::SetupNetTryConfig(const std::string& gameId, const Json::Value& targets) {
  SetTargets(NetTryTargetsOf(gameId, targets));
}

void CNetTryHelp::SetTargets(std::vector<NetTryTarget> targets) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_targets = std::move(targets);
}

// Returns a copy, so a caller can walk the list while the configuration thread replaces it.
std::vector<NetTryTarget> CNetTryHelp::GetTargets() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_targets;
}

bool CNetTryHelp::HasTargets() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return !m_targets.empty();
}

// ---- runs ---------------------------------------------------------------------

uint64_t CNetTryHelp::StartWindowRun(TextCallback onText, FinishCallback onFinish) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Ids start at 1, which leaves 0 free to mean a run without callbacks.
  const uint64_t id = m_nextRegistration++;
  m_finishCallbacks.emplace_back(id, std::move(onFinish));
  m_textCallbacks.emplace_back(id, std::move(onText));
  auto args = std::make_unique<RunArgs>();
  args->silent = false;
  args->registration = id;
  // A std::function must be copyable, and a lambda that owns a unique_ptr is not. The raw pointer
  // crosses to the thread, and RunNetTry takes ownership again.
  RunArgs* raw = args.release();
  // Started while m_lock is held, so the run cannot look for its callbacks before both are
  // registered. This nests m_threadMutex inside m_lock; code that holds m_threadMutex must
  // therefore not take m_lock.
  StartCountedThread([this, raw] { RunNetTry(raw); });
  return id;
}

unsigned CNetTryHelp::RunNetTry(RunArgs* argsRaw) {
  std::unique_ptr<RunArgs> args(argsRaw);
  bool silent = false;
  uint64_t registration = 0;
  if (!args) {
    LogRun(L"拨测运行传入传值为空指针");
  } else {
    silent = args->silent;
    registration = args->registration;
  }
  args.reset();

  // One run at a time; a waiting run gives up once the launcher closes.
  {
    std::unique_lock<std::mutex> lock(m_runMutex);
    m_runFree.wait(lock, [this] { return !m_runBusy || m_stop; });
    if (m_stop) return 0;
    m_runBusy = true;
  }
  // Gives the run slot back on every way out below, including an exception from a probe or a
  // callback. It is held until after the finish callbacks, so a callback that called RunNetTry
  // directly would block on its own run.
  struct RunSlot {
    CNetTryHelp* self;
    ~RunSlot() {
      {
        std::lock_guard<std::mutex> lock(self->m_runMutex);
        self->m_runBusy = false;
      }
      self->m_runFree.notify_all();
    }
  } slot{this};
  m_running = true;
  if (m_stop) return 0;
  PostEvent(L"probe_network.net_try.start", "");
  const std::string report = RunWorkers(silent, registration);
  // A stopped run calls no finish callback and sends no done event; its callbacks stay registered.
  if (m_stop) return 0;

  // The run's registration goes before its window hears the end: a window
  // that saw its run finish finds nothing of it left registered.
  std::vector<FinishCallback> finish;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& entry : m_finishCallbacks) {
      // The callbacks are copied before they are erased, because they are called after the lock is
      // released. The test for 0 keeps a silent run from matching any entry.
      if (registration != 0 && entry.first == registration) finish.push_back(entry.second);
    }
    auto ours = [registration](const auto& entry) { return entry.first == registration; };
    m_finishCallbacks.erase(std::remove_if(m_finishCallbacks.begin(), m_finishCallbacks.end(), ours),
                            m_finishCallbacks.end());
    m_textCallbacks.erase(std::remove_if(m_textCallbacks.begin(), m_textCallbacks.end(), ours), m_textCallbacks.end());
  }
  for (const FinishCallback& callback : finish) {
    if (callback) callback(report);
  }
  m_running = false;
  PostEvent(L"probe_network.net_try.done", MapToJsonString({{"output", report}}));
  return 0;
}

// Works on a snapshot of the targets, so a configuration that arrives during the run takes effect
// with the next one. An empty list and a stop both give "", so the caller looks at m_stop to tell
// them apart.
std::string CNetTryHelp::RunWorkers(bool silent, uint64_t registration) {
  const std::vector<NetTryTarget> targets = GetTargets();
  std::vector<FNetTryResult> results;
  for (const NetTryTarget& target : targets) {
    if (m_stop) return "";
    std::unique_ptr<CNetTryWorkerBase> worker = CreateNetTryWorker(target, silent, *this);
    // A target for which no worker is made leaves no block and no line in the report.
    if (!worker) continue;
    const FNetTryResult result = worker->DoNetTry();
    worker.reset();
    const std::string block = FormatResultText(result);
    // Checked again because the probe may have taken a while; after a stop its block is not
    // delivered.
    if (m_stop) return "";
    std::vector<TextCallback> callbacks;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      for (const auto& entry : m_textCallbacks) {
        if (registration != 0 && entry.first == registration) callbacks.push_back(entry.second);
      }
    }
    for (const TextCallback& callback : callbacks) {
      if (callback) callback(block);
    }
    results.push_back(result);
  }
  std::string report;
  for (const FNetTryResult& result : results) {
    if (m_stop) return "";
    // Each block already ends in "\r\n", so the extra "\n" leaves an empty line between targets.
    report += FormatResultText(result) + "\n";
  }
  return report;
}

std::string CNetTryHelp::FormatResultText(const FNetTryResult& result) {
  std::string text;
  text += "Start Resolve: \t" + result.url + "\r\n";
  text += "Connect IP: \t" + result.ip + "\r\n";
  text += "Type: \t" + result.protocol_str + "\r\n";
  text += "Result: \t" + std::to_string(result.result) + "\r\n";
  // Fractions are cut off, not rounded: 12.9 becomes "12 ms".
  text += "Cost: \t" + std::to_string(static_cast<long long>(std::trunc(result.total_cost))) + " ms\r\n";
  return text;
}

Json::Value CNetTryHelp::FormatResultJson(const FNetTryResult& result) {
  // Converted to an integer type so that the JSON holds 12 and not 12.9 or 12.0.
  auto whole = [](double ms) { return static_cast<Json::Int64>(std::trunc(ms)); };
  Json::Value json(Json::objectValue);
  json["result"] = result.result;
  json["ip"] = result.ip;
  json["url"] = result.url;
  json["protocol_str"] = result.protocol_str;
  json["dns_cost"] = whole(result.dns_cost);
  json["connect_cost"] = whole(result.connect_cost);
  json["total_cost"] = whole(result.total_cost);
  json["ping_cost"] = whole(result.ping_cost);
  json["status_code"] = result.status_code;
  json["error_msg"] = result.error_msg;
  return json;
}

void CNetTryHelp::ReportProbeEvent(const std::string& eventName, const FNetTryResult& result, int32_t retryCount) {
  if (m_stop) return;
  std::string extensions;
  // A non-zero result sends the full record with all timings; a zero result sends a short one,
  // which is also the only one to carry the retry count.
  if (result.result != 0) {
    extensions = CompactJsonText(FormatResultJson(result));
  } else {
    CompactJsonObject json;
    json.AddInt("retry_count", retryCount);
    json.AddInt("status_code", result.status_code);
    json.AddString("error_msg", result.error_msg);
    json.AddString("host", result.url);
    json.AddInt("protocol", result.kind);
    extensions = json.Text();
  }
  PostEvent(Utf8ToUnicode(eventName), extensions);
}

std::string CNetTryHelp::WriteReportHeader(bool connected, const std::string& launcherVersion,
                                           const std::string& gameId, const std::string& productName) {
  const platform::Clock& clock = m_options.clock != nullptr ? *m_options.clock : platform::Clock::System();
  const platform::LocalTime now = clock.Now();
  // Zero-padded to a fixed width, so hour 7, minute 5 reads "07:05".
  const std::string time =
      FormatString("%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour, now.minute, now.second);
  std::string header;
  auto line = [&header](const char* label, const std::string& value) {
    header += std::string(label) + ": \t" + value + "\r\n";
  };
  line("Time", time);
  line("SystemVersion", UnicodeToUtf8(m_options.systemVersion()));
  line("LauncherVersion", launcherVersion);
  line("Network Connected", connected ? "Yes" : "Not");
  line("GameID", gameId);
  line("ProductName", productName);
  line("UDID", UnicodeToUtf8(m_options.productUuid()));
  line("UDID2", UnicodeToUtf8(m_options.deviceId()));
  return header;
}
