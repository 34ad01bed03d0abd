// The probe workers of the network diagnosis (see nettryworkerbase.h).
#include "gamelauncher/nettry/nettryworkerbase.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "foundation/curlbase.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "gamelauncher/common/curlhttprequest.h"
#include "gamelauncher/nettry/nettryhelper.h"
#include "gamelauncher/nettry/wshandshake.h"

namespace {

// The limit is tested before each read of up to 1024 bytes, so a head can reach 16384 + 1024 =
// 17408 bytes before it is given up.
constexpr size_t kMaxHeadBytes = 16 * 1024;
// Counts only the part taken from the target. The 20-character prefix comes on top, so a name has
// at most 220 characters, below the usual 255-byte limit of Linux file systems.
constexpr size_t kMaxFileNameLength = 200;
// The rate floor InitCurl gives libcurl, applied to the handshake this file speaks itself.
constexpr size_t kLowSpeedBytesPerSecond = 1024;
// Together with the rate this makes a floor of 6 * 1024 = 6144 bytes per window.
constexpr auto kLowSpeedTime = std::chrono::seconds(6);
// How often a wait looks at the stop flag.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

void LogMissingHandle(const char* function) { VLOGF(function, L"拨测类成员为空指针！"); }

// The handshake's clock: fails it when fewer than 1024 bytes a second moved
// in the last 6 s (as libcurl's low-speed abort does), or once stopped.
class HandshakeGuard {
 public:
  // The first window starts here, so the guard has to be made when the exchange starts, not before
  // the connect. A null abort means the wait can end only by readiness, the rate floor or an
  // error.
  explicit HandshakeGuard(const std::atomic<bool>* abort) : m_abort(abort) {}
  void Count(size_t bytes) { m_windowBytes += bytes; }
  // Waits until the socket can be read (or written): CURLE_OK, 28 below the
  // rate floor, 42 once stopped, 56 or 55 when the socket fails.
  CURLcode Wait(CURL* curl, bool forWrite) {
    // The socket is asked for at each wait because libcurl owns it; it is borrowed for poll and
    // must not be closed here.
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
      return forWrite ? CURLE_SEND_ERROR : CURLE_RECV_ERROR;
    }
    for (;;) {
      // Tested before the clock and the socket, so a stop wins over a timeout that is due at the
      // same moment.
      if (m_abort != nullptr && m_abort->load()) return CURLE_ABORTED_BY_CALLBACK;
      const auto now = std::chrono::steady_clock::now();
      if (now - m_windowStart >= kLowSpeedTime) {
        // The windows follow one another rather than slide: one that reached 6144 bytes is dropped
        // and counting starts at zero. A 200-byte request followed by silence therefore ends with
        // 28 about 6 s after the guard was made.
        if (m_windowBytes < kLowSpeedBytesPerSecond * kLowSpeedTime.count()) return CURLE_OPERATION_TIMEDOUT;
        m_windowStart = now;
        m_windowBytes = 0;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_windowStart + kLowSpeedTime - now);
      // With 6000 ms left the slice is 100 ms, with 40 ms left it is 40. A remainder below one
      // millisecond rounds down to 0 and is raised to 1, since poll with 0 returns at once and the
      // loop would spin.
      const int sliceMs = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(kStopCheck.count(), left.count())));
      pollfd entry{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
      const int ready = poll(&entry, 1, sliceMs);
      // An error or hang-up on the socket also counts as ready; the caller's next send or receive
      // then gets the real error from libcurl.
      if (ready > 0) return CURLE_OK;
      // A wait interrupted by a signal goes round again, which tests the stop flag and the clock
      // anew.
      if (ready < 0 && errno != EINTR) return forWrite ? CURLE_SEND_ERROR : CURLE_RECV_ERROR;
    }
  }

 private:
  const std::atomic<bool>* m_abort;
  std::chrono::steady_clock::time_point m_windowStart = std::chrono::steady_clock::now();
  size_t m_windowBytes = 0;
};

// Shared body of the factories. The worker keeps a reference to help in its callback and a pointer
// to help's stop flag, so help must outlive the worker.
template <typename Worker>
std::unique_ptr<CNetTryWorkerBase> MakeWorker(const NetTryTarget& target, bool silent, CNetTryHelp& help) {
  auto worker = std::make_unique<Worker>();
  worker->m_target = target.address;
  worker->m_silent = silent;
  worker->m_folder = help.NetTryFolder();
  worker->m_abort = &help.m_stop;
  worker->m_callback = [&help](const std::string& name, const FNetTryResult& result, int32_t retry) {
    help.ReportProbeEvent(name, result, retry);
  };
  return worker;
}

}  // namespace

CNetTryWorkerBase::CNetTryWorkerBase() : m_curl(MakeCurlEasy(0)) {}

CNetTryWorkerBase::~CNetTryWorkerBase() = default;

void CNetTryWorkerBase::InitCurl() {
  // Without a handle the probe still runs through: NetTryWork returns 2, SetupTryResult leaves the
  // fields at -1, and DoNetTry reports an ordinary failure.
  if (m_curl == nullptr) {
    VLOG(L"拨测类成员未初始化！");
    return;
  }
  // Only the kind's own protocols; a target without a scheme is http, never guessed.
  ApplyCurlBaseline(m_curl.get(), 0);
  curl_easy_setopt(m_curl.get(), CURLOPT_DEFAULT_PROTOCOL, "http");
  curl_easy_setopt(m_curl.get(), CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(m_curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(m_curl.get(), CURLOPT_LOW_SPEED_TIME, 6L);
  // Comes last so that an option set by a kind overrides the shared value.
  SetupCurlOptions();
}

// Blocks until the transfer ends. The HTTP, TCP and UDP kinds use it as it is; the other two
// override it because their work is more than one perform.
int CNetTryWorkerBase::NetTryWork() {
  if (m_curl == nullptr) {
    LogMissingHandle("CNetTryWorkerBase::NetTryWork");
    return CURLE_FAILED_INIT;
  }
  return curl_easy_perform(m_curl.get());
}

void CNetTryWorkerBase::SetupTryResult(int code) {
  if (m_curl == nullptr) {
    LogMissingHandle("CNetTryWorkerBase::SetupTryResult");
    return;
  }
  long response = 0;
  // Read after failures too. libcurl gives 0 when no response was received, as with a probe that
  // only connects, so 0 here is not an error.
  if (curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &response) == CURLE_OK) {
    m_responseCode = static_cast<int32_t>(response);
  }
  // Timings and address are taken from a successful try only; after a failure they keep their
  // initial values.
  if (code != 0) return;
  double seconds = 0;
  // libcurl gives seconds counted from the start of the transfer, so the connect time includes the
  // name lookup: 0.05 becomes 50 ms.
  if (curl_easy_getinfo(m_curl.get(), CURLINFO_CONNECT_TIME, &seconds) == CURLE_OK) m_connectTime = seconds * 1000;
  if (curl_easy_getinfo(m_curl.get(), CURLINFO_NAMELOOKUP_TIME, &seconds) == CURLE_OK)
    m_nameLookupTime = seconds * 1000;
  if (curl_easy_getinfo(m_curl.get(), CURLINFO_TOTAL_TIME, &seconds) == CURLE_OK) m_totalTime = seconds * 1000;
  char* ip = nullptr;
  if (curl_easy_getinfo(m_curl.get(), CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) m_ip = ip;
  // Must stay behind the reads above: the WebSocket worker replaces two of the values just stored.
  OnTryResult();
}

FNetTryResult CNetTryWorkerBase::BuildTryResult() {
  FNetTryResult result;
  result.ip = m_ip;
  result.total_cost = m_totalTime;
  result.kind = GetTryKind();
  result.protocol_str = GetTryName();
  // The lookup is taken out of the connect time: with a lookup of 20 ms and a connect time of 50
  // ms, dns_cost is 20, connect_cost 30 and ping_cost 50.
  result.connect_cost = m_connectTime - m_nameLookupTime;
  result.ping_cost = m_connectTime;
  result.dns_cost = m_nameLookupTime;
  result.url = m_target.empty() ? std::string() : MaskUrlHost(m_target);
  result.error_msg = curl_easy_strerror(static_cast<CURLcode>(m_lastCode));
  result.result = m_lastCode == 0 ? 1 : 0;
  result.status_code = m_responseCode;
  return result;
}

// The order is fixed: the options must be set before the transfer, SetupTryResult reads the handle
// after it, and BuildTryResult copies the fields that step filled along with m_lastCode.
FNetTryResult CNetTryWorkerBase::DoNetTry() {
  InitCurl();
  m_lastCode = NetTryWork();
  SetupTryResult(m_lastCode);
  FNetTryResult result = BuildTryResult();
  // Success is judged by the libcurl code alone; the response code is only passed along in
  // status_code.
  if (m_lastCode == 0) {
    if (m_callback) m_callback(GetTryName(), result, -1);
    return result;
  }
  // A stopped run reports nothing: no wait that would hold the launcher's exit.
  if (m_abort == nullptr || !m_abort->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // The failure code takes the place of any response code: a transfer that received status 200 and
  // then timed out is reported with 28.
  result.result = 0;
  result.status_code = m_lastCode;
  result.error_msg = curl_easy_strerror(static_cast<CURLcode>(m_lastCode));
  if (m_callback) m_callback(GetTryName() + "_Error", result, -1);
  return result;
}

void CHttpNetTryWorker::SetupCurlOptions() {
  curl_easy_setopt(m_curl.get(), CURLOPT_URL, m_target.c_str());
  curl_easy_setopt(m_curl.get(), CURLOPT_NOBODY, 1L);
}

void CTcpNetTryWorker::SetupCurlOptions() {
  curl_easy_setopt(m_curl.get(), CURLOPT_URL, m_target.c_str());
  // The perform ends once the connection stands, and no HTTP request is sent.
  curl_easy_setopt(m_curl.get(), CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(m_curl.get(), CURLOPT_TCP_NODELAY, 1L);
}

// Turns the stream address libcurl prepared into a datagram one. Connecting such a socket only
// fixes its peer and sends no packet, so a successful probe shows that the name resolved and the
// system accepted the address, not that anyone answers.
curl_socket_t CUdpNetTryWorker::OpenUdpSocket(void*, curlsocktype, struct curl_sockaddr* address) {
  if (address == nullptr) return CURL_SOCKET_BAD;
  address->socktype = SOCK_DGRAM;
  address->protocol = IPPROTO_UDP;
  const int fd = socket(address->family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

void CUdpNetTryWorker::SetupCurlOptions() {
  // Leaves out https, whose TLS handshake would start right after the connect and needs a byte
  // stream. Such a target fails as an unsupported protocol.
  curl_easy_setopt(m_curl.get(), CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(m_curl.get(), CURLOPT_OPENSOCKETFUNCTION, &CUdpNetTryWorker::OpenUdpSocket);
  curl_easy_setopt(m_curl.get(), CURLOPT_OPENSOCKETDATA, nullptr);
  curl_easy_setopt(m_curl.get(), CURLOPT_URL, m_target.c_str());
  curl_easy_setopt(m_curl.get(), CURLOPT_NOBODY, 1L);
  // Keeps libcurl from writing an HTTP request into the datagram socket.
  curl_easy_setopt(m_curl.get(), CURLOPT_CONNECT_ONLY, 1L);
}

void CWebsocketNetTryWorker::SetupCurlOptions() {
  // The mapped text is a temporary; that is fine because libcurl copies string options.
  curl_easy_setopt(m_curl.get(), CURLOPT_URL, MapWebSocketScheme(m_target).c_str());
  curl_easy_setopt(m_curl.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(m_curl.get(), CURLOPT_CONNECT_ONLY, 1L);
  // Over TLS libcurl could otherwise negotiate HTTP/2, which has no Upgrade header, while the
  // request below is written as HTTP/1.1 text.
  curl_easy_setopt(m_curl.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Ends the connect once stopped.
  if (m_abort != nullptr) AbortTransfersWhenFlagged(m_curl.get(), *m_abort);
}

int CWebsocketNetTryWorker::NetTryWork() {
  if (m_curl == nullptr) {
    LogMissingHandle("CWebsocketNetTryWorker::NetTryWork");
    return CURLE_FAILED_INIT;
  }
  // Started before the connect, so the reported total covers name lookup, connect and TLS as well
  // as the handshake.
  const auto start = std::chrono::steady_clock::now();
  const CURLcode connected = curl_easy_perform(m_curl.get());
  if (connected != CURLE_OK) return connected;

  char* effective = nullptr;
  curl_easy_getinfo(m_curl.get(), CURLINFO_EFFECTIVE_URL, &effective);
  const std::string key = MakeWebSocketKey();
  const std::string request =
      key.empty() ? std::string() : BuildWebSocketRequest(effective != nullptr ? effective : "", key);
  if (request.empty()) {
    VLOGA("[nettry] no WebSocket request could be made for " + MaskUrlHost(m_target));
    return CURLE_URL_MALFORMAT;
  }

  // Made only now, so a slow connect, which has its own limit, does not use up the first window.
  HandshakeGuard guard(m_abort);
  size_t sentBytes = 0;
  while (sentBytes < request.size()) {
    size_t n = 0;
    // May take only part of the request: if 100 of 220 bytes went out, the next call continues at
    // byte 100.
    const CURLcode sent = curl_easy_send(m_curl.get(), request.data() + sentBytes, request.size() - sentBytes, &n);
    if (sent == CURLE_AGAIN) {
      const CURLcode waited = guard.Wait(m_curl.get(), true);
      if (waited != CURLE_OK) return waited;
      continue;
    }
    if (sent != CURLE_OK) return sent;
    sentBytes += n;
    guard.Count(n);
  }

  std::string head;
  char buffer[1024];
  for (;;) {
    // The whole head is searched after each read because the blank line's four characters can be
    // split between two reads.
    const size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      // Drops what came behind the head, such as a first WebSocket frame; only the head is
      // checked.
      head.resize(end + 4);
      break;
    }
    if (head.size() > kMaxHeadBytes) return CURLE_HTTP_RETURNED_ERROR;
    size_t n = 0;
    const CURLcode received = curl_easy_recv(m_curl.get(), buffer, sizeof buffer, &n);
    // Waiting only after an empty read matters with TLS: decrypted bytes may already lie in
    // libcurl's buffers, where poll on the socket would not see them.
    if (received == CURLE_AGAIN) {
      const CURLcode waited = guard.Wait(m_curl.get(), false);
      if (waited != CURLE_OK) return waited;
      continue;
    }
    if (received != CURLE_OK) return received;
    // A successful read of zero bytes means that the peer closed the connection.
    if (n == 0) return CURLE_GOT_NOTHING;
    head.append(buffer, n);
    guard.Count(n);
  }
  m_headMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // A refusal such as 403 is stored in m_answerStatus but does not reach the result: OnTryResult
  // runs after code 0 only, so the report shows 22.
  return CheckWebSocketAnswer(head, key, m_answerStatus) ? CURLE_OK : CURLE_HTTP_RETURNED_ERROR;
}

// A connect-only handle knows no response code, and its total time ends with the connect, so both
// are replaced by what the handshake itself measured.
void CWebsocketNetTryWorker::OnTryResult() {
  m_responseCode = m_answerStatus;
  m_totalTime = m_headMs;
}

std::string NetTryDownloadFileName(const std::string& target, bool silent) {
  // Cut before the slash is looked for, since a query such as "?u=/a/b" would otherwise supply the
  // last slash.
  std::string path = target.substr(0, target.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) path.erase(0, slash + 1);
  std::string name;
  for (char c : path) {
    // Compared by ASCII ranges, so the locale has no influence and each byte of a UTF-8 character
    // becomes its own "_".
    const bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    name.push_back(keep ? c : '_');
    if (name.size() == kMaxFileNameLength) break;
  }
  if (name.empty() || name == "." || name == "..") name = "download";
  return (silent ? "NetTryDownFormSilent" : "NetTryDownFormNormal") + name;
}

int CDownloadNetTryWorker::NetTryWork() {
  if (m_curl == nullptr) {
    LogMissingHandle("CDownloadNetTryWorker::NetTryWork");
    return CURLE_FAILED_INIT;
  }
  std::error_code error;
  // An existing folder is no error. A real one is logged but does not end the probe.
  std::filesystem::create_directories(m_folder, error);
  if (error) VLOGA("[nettry] cannot create " + m_folder + ": " + error.message());
  // Plain concatenation: without the final "/" in m_folder the file would land beside the folder.
  const std::string path = m_folder + NetTryDownloadFileName(m_target, m_silent);
  // A failed probe must not leave the previous run's file looking fresh.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) VLOGA("[nettry] cannot remove " + path);
  CurlHttpRequest request;
  // Uses the handle InitCurl prepared, so the shared time limits hold here too. The URL is passed
  // in this call, which is why SetupCurlOptions is empty. The return value becomes m_lastCode and
  // is read as a libcurl code.
  return request.DownloadToFileWithHandle(m_curl.get(), m_target, Utf8ToUnicode(path), m_abort);
}

std::unique_ptr<CNetTryWorkerBase> CreateHttpNetTryWorker(const NetTryTarget& target, bool silent, CNetTryHelp& help) {
  return MakeWorker<CHttpNetTryWorker>(target, silent, help);
}
std::unique_ptr<CNetTryWorkerBase> CreateTcpNetTryWorker(const NetTryTarget& target, bool silent, CNetTryHelp& help) {
  return MakeWorker<CTcpNetTryWorker>(target, silent, help);
}
std::unique_ptr<CNetTryWorkerBase> CreateUdpNetTryWorker(const NetTryTarget& target, bool silent, CNetTryHelp& help) {
  return MakeWorker<CUdpNetTryWorker>(target, silent, help);
}
std::unique_ptr<CNetTryWorkerBase> CreateWebsocketNetTryWorker(const NetTryTarget& target, bool silent,
                                                               CNetTryHelp& help) {
  return MakeWorker<CWebsocketNetTryWorker>(target, silent, help);
}
std::unique_ptr<CNetTryWorkerBase> CreateDownloadNetTryWorker(const NetTryTarget& target, bool silent,
                                                              CNetTryHelp& help) {
  return MakeWorker<CDownloadNetTryWorker>(target, silent, help);
}

// A new protocol needs a case here as well as its factory; without one it gets null, so callers
// must test the result before using it.
std::unique_ptr<CNetTryWorkerBase> CreateNetTryWorker(const NetTryTarget& target, bool silent, CNetTryHelp& help) {
  switch (target.protocol) {
    case kNetTryHttp:
      return CreateHttpNetTryWorker(target, silent, help);
    case kNetTryTcp:
      return CreateTcpNetTryWorker(target, silent, help);
    case kNetTryUdp:
      return CreateUdpNetTryWorker(target, silent, help);
    case kNetTryWebsocket:
      return CreateWebsocketNetTryWorker(target, silent, help);
    case kNetTryDownload:
      return CreateDownloadNetTryWorker(target, silent, help);
    default:
      return nullptr;
  }
}
