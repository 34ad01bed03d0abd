/*
 * Serves raw HTTP over plain TCP or TLS, leaving the bytes sent back to a handler. AcceptLoop runs
 * on one thread and starts a Serve thread per connection, which does the TLS handshake, wraps the
 * socket in a RawConnection and calls the handler. Reads wait in slices of at most 50 ms and look
 * at the stop flag between them; Stop also shuts down live sockets to end blocked calls, then
 * joins the threads. CaptureServer builds on this, recording requests and answering from a script.
 */
#include "tests/support/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testsupport {

// The first line with this name wins, compared without regard to case. An absent header and an
// empty value both give "".
std::string RawRequest::Header(const std::string& name) const {
  for (const std::string& line : HeaderLines()) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon != name.size()) continue;
    if (strncasecmp(line.c_str(), name.c_str(), name.size()) != 0) continue;
    size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? "" : line.substr(start);
  }
  return "";
}

std::vector<std::string> RawRequest::HeaderLines() const {
  std::vector<std::string> lines;
  // Starting at the first line break skips the request line, and two breaks in a row end the list:
  // "GET / HTTP/1.1", "Host: a" and a blank line give just "Host: a".
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    size_t next = head.find("\r\n", pos + 2);
    if (next == std::string::npos || next == pos + 2) break;
    lines.push_back(head.substr(pos + 2, next - pos - 2));
    pos = next;
  }
  return lines;
}

// ---- connection -----------------------------------------------------------

bool RawConnection::Stopping() const { return m_server.stopping(); }

// Returns the number of bytes read, 0 when the peer has closed, -1 on failure and -2 when nothing
// has come yet and the caller may try again.
int RawConnection::RecvSome(char* buf, size_t len, int waitMs) {
  // Bytes OpenSSL has already decrypted no longer show on the socket, so polling for them could
  // wait in vain.
  if (m_ssl == nullptr || SSL_pending(m_ssl) == 0) {
    pollfd p{m_fd, POLLIN, 0};
    int r = poll(&p, 1, waitMs);
    if (r == 0) return -2;  // nothing yet
    if (r < 0) return errno == EINTR ? -2 : -1;
  }
  if (m_ssl != nullptr) {
    int n = SSL_read(m_ssl, buf, static_cast<int>(len));
    if (n > 0) return n;
    int err = SSL_get_error(m_ssl, n);
    // A readable socket may hold only part of a TLS record, which yields no data yet.
    return err == SSL_ERROR_WANT_READ ? -2 : (err == SSL_ERROR_ZERO_RETURN ? 0 : -1);
  }
  ssize_t n = recv(m_fd, buf, len, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return -2;
  return static_cast<int>(n);
}

// Bytes past this request stay in m_pending for the next call, so two requests arriving in one
// read are returned one after the other.
bool RawConnection::ReadRequest(RawRequest& out, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  char buf[16384];
  size_t headEnd;
  while ((headEnd = m_pending.find("\r\n\r\n")) == std::string::npos) {
    if (Stopping() || std::chrono::steady_clock::now() >= end) return false;
    int n = RecvSome(buf, sizeof(buf), 50);
    if (n == -2) continue;
    if (n <= 0) return false;
    m_pending.append(buf, static_cast<size_t>(n));
  }
  out = RawRequest();
  out.head = m_pending.substr(0, headEnd + 4);
  m_pending.erase(0, headEnd + 4);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving "GET" and the two characters "/a".
  // Without two spaces both fields stay empty.
  size_t sp1 = out.head.find(' ');
  size_t sp2 = out.head.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 != std::string::npos && sp2 != std::string::npos) {
    out.method = out.head.substr(0, sp1);
    out.target = out.head.substr(sp1 + 1, sp2 - sp1 - 1);
  }
  // Without the header, strtoull reads "" as 0 and the body is empty.
  size_t length = static_cast<size_t>(std::strtoull(out.Header("Content-Length").c_str(), nullptr, 10));
  while (m_pending.size() < length) {
    if (Stopping() || std::chrono::steady_clock::now() >= end) return false;
    int n = RecvSome(buf, sizeof(buf), 50);
    if (n == -2) continue;
    if (n <= 0) return false;
    m_pending.append(buf, static_cast<size_t>(n));
  }
  out.body = m_pending.substr(0, length);
  m_pending.erase(0, length);
  return true;
}

bool RawConnection::Send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (Stopping()) return false;
    if (m_ssl != nullptr) {
      int n = SSL_write(m_ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    } else {
      // MSG_NOSIGNAL makes a send to a departed client fail with an error instead of killing the
      // process with SIGPIPE.
      ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
  }
  return true;
}

// Adds to *sent rather than setting it. When throttled it grows after each slice, so a failure
// part-way still leaves the bytes sent so far; at rate 0 it grows only if everything went out.
bool RawConnection::SendThrottled(const std::string& bytes, size_t bytesPerSecond, int64_t* sent) {
  if (bytesPerSecond == 0) {
    bool ok = Send(bytes);
    if (sent != nullptr && ok) *sent += static_cast<int64_t>(bytes.size());
    return ok;
  }
  // 20 slices a second, or one byte per slice for very slow drips.
  size_t chunk = std::max<size_t>(1, bytesPerSecond / 20);
  // At 1000 bytes a second a slice is 50 bytes every 50 ms; at 5 a second it is one byte every 200
  // ms.
  auto slice =
      std::chrono::microseconds(1000000LL * static_cast<long long>(chunk) / static_cast<long long>(bytesPerSecond));
  auto next = std::chrono::steady_clock::now();
  for (size_t done = 0; done < bytes.size();) {
    size_t n = std::min(chunk, bytes.size() - done);
    if (!Send(bytes.substr(done, n))) return false;
    done += n;
    if (sent != nullptr) *sent += static_cast<int64_t>(n);
    // Counted from the previous target, not from now, so time spent sending shortens the next wait
    // and the average rate holds.
    next += slice;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    if (done < bytes.size() && wait.count() > 0 && !m_server.SleepFor(wait)) return false;
  }
  return true;
}

void RawConnection::SetSendTimeout(std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  // A small send buffer fills soon when the client stops reading, so the time-out is reached
  // without first queueing much data.
  int buffer = 16384;
  setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
}

void RawConnection::Reset() {
  // Lingering for zero seconds makes the later close send a reset and drop unsent data. m_reset
  // also tells Serve to skip the TLS goodbye.
  linger lg{1, 0};
  setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  m_reset = true;
  shutdown(m_fd, SHUT_RD);  // the descriptor is closed by the server thread after the handler
}

// Keeps the connection open without answering until the client closes, the time runs out or the
// server stops. Bytes that arrive are kept for a later ReadRequest.
void RawConnection::Hold(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (!Stopping() && std::chrono::steady_clock::now() < end) {
    int n = RecvSome(buf, sizeof(buf), 50);
    if (n == 0 || n == -1) return;
    if (n > 0) m_pending.append(buf, static_cast<size_t>(n));
  }
}

// ---- server ---------------------------------------------------------------

RawHttpServer::RawHttpServer(Handler handler) : m_handler(std::move(handler)) {}

RawHttpServer::~RawHttpServer() {
  Stop();
  if (m_ctx != nullptr) SSL_CTX_free(m_ctx);
}

bool RawHttpServer::UseTls(const std::string& certFile, const std::string& keyFile) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return false;
  // The old context is replaced only once the new one has loaded both files, so a failure leaves
  // the earlier setting. Call this before Start, since Serve reads m_ctx without a lock.
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    return false;
  }
  if (m_ctx != nullptr) SSL_CTX_free(m_ctx);
  m_ctx = ctx;
  return true;
}

bool RawHttpServer::Start() {
  m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(m_listenFd, 64) != 0 ||
      getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(m_listenFd);
    m_listenFd = -1;
    return false;
  }
  m_port = ntohs(addr.sin_port);
  m_acceptThread = std::thread([this] { AcceptLoop(); });
  return true;
}

std::string RawHttpServer::Url(const std::string& path) const {
  return std::string(m_ctx != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

bool RawHttpServer::SleepFor(std::chrono::milliseconds ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // True when the full time passed, false when Stop cut it short.
  return !m_wake.wait_for(lock, ms, [this] { return m_stop.load(); });
}

void RawHttpServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A repeated call returns here once the listener is closed.
    if (m_stop.exchange(true) && m_listenFd < 0) return;
    // Shut down, not closed: this wakes blocked reads and writes, while the descriptor still
    // belongs to its Serve thread.
    for (int fd : m_liveFds) shutdown(fd, SHUT_RDWR);
  }
  m_wake.notify_all();
  // Joined before the listener is closed and the threads are collected, because this thread uses
  // the one and adds to the other.
  if (m_acceptThread.joinable()) m_acceptThread.join();
  if (m_listenFd >= 0) {
    close(m_listenFd);
    m_listenFd = -1;
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Moved out so the joins run without the mutex, which Serve needs in order to finish.
    threads.swap(m_threads);
  }
  for (std::thread& t : threads) t.join();
}

void RawHttpServer::AcceptLoop() {
  while (!m_stop.load()) {
    pollfd p{m_listenFd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked again under the mutex: Stop may already have gone through m_liveFds and would miss a
    // connection added now.
    if (m_stop.load()) {
      close(fd);
      break;
    }
    ++m_accepted;
    m_liveFds.insert(fd);
    m_threads.emplace_back([this, fd] { Serve(fd); });
  }
}

void RawHttpServer::Serve(int fd) {
  SSL* ssl = nullptr;
  bool ready = true;
  if (m_ctx != nullptr) {
    // Limits a blocking read to 10 s, so a client that connects and stays silent cannot hold the
    // handshake forever.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ssl = SSL_new(m_ctx);
    SSL_set_fd(ssl, fd);
    ready = SSL_accept(ssl) == 1;
    if (ready && SSL_session_reused(ssl) == 0) ++m_fullHandshakes;
    // OpenSSL's error queue belongs to the thread, and leftovers would confuse a later
    // SSL_get_error.
    ERR_clear_error();
  }
  RawConnection conn(*this, fd, ssl);
  if (ready) m_handler(conn);
  if (ssl != nullptr) {
    if (ready && !conn.m_reset) SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // Erased and closed under one lock, so Stop cannot shut down a number the system has already
  // reused.
  m_liveFds.erase(fd);
  close(fd);
}

// ---- capture server -------------------------------------------------------

CaptureServer::CaptureServer()
    : m_server([this](RawConnection& conn) {
        RawRequest req;
        while (conn.ReadRequest(req)) {
          CaptureScript script;
          {
            // The request is recorded before any answer, so a client holding its reply will find
            // it in Requests. The script is copied so that sending runs without the lock. Each
            // mode returns, which ends the connection after one request.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(req);
            script = m_script;
          }
          switch (script.mode) {
            case CaptureScript::kStall:
              conn.Hold();
              return;
            case CaptureScript::kCloseAtOnce:
              return;
            case CaptureScript::kPartialReset:
              conn.Send(script.reply);
              conn.Reset();
              return;
            case CaptureScript::kAnswer:
              conn.SendThrottled(script.reply, script.dripBytesPerSec);
              return;
          }
        }
      }) {}

void CaptureServer::SetScript(const CaptureScript& script) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_script = script;
}

void CaptureServer::SetReply(const std::string& rawResponse) {
  // Starting from a fresh script puts an earlier mode or drip rate back to its default.
  CaptureScript script;
  script.reply = rawResponse;
  SetScript(script);
}

std::vector<RawRequest> CaptureServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

}  // namespace testsupport
