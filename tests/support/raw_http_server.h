// Raw HTTP/1.1 test server over POSIX sockets, plain or TLS (OpenSSL, no ALPN,
// so libcurl speaks HTTP/1.1). One thread per connection runs the handler; the
// handler decides every byte, so it can answer odd status lines, stall, drip
// or reset on purpose. Stop (or the destructor) shuts every socket down and
// joins every thread.
//
//   testsupport::RawHttpServer server([](testsupport::RawConnection& c) {
//     testsupport::RawRequest req;
//     if (c.ReadRequest(req)) c.Send("HTTP/1.1 204 No Content\r\n\r\n");
//   });
//   server.UseTls(pki.serverCert, pki.serverKey);   // optional, before Start
//   ASSERT_TRUE(server.Start());                     // 127.0.0.1, ephemeral port
//   std::string url = server.Url("/x");
//
// CaptureServer (below) is the scripted form: it records the exact request
// bytes and answers with one of a few misbehaviours.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace testsupport {

struct RawRequest {
  std::string head;  // request line and header lines exactly as received, through the blank line
  std::string body;  // Content-Length bytes after the head
  std::string method, target;
  // Value of the first header with this name (case-insensitive), "" when absent.
  std::string Header(const std::string& name) const;
  // Header lines in order, without line ends (request line excluded).
  std::vector<std::string> HeaderLines() const;
};

class RawHttpServer;

// One accepted connection; used only on its handler thread.
class RawConnection {
 public:
  RawConnection(RawHttpServer& server, int fd, SSL* ssl) : m_server(server), m_fd(fd), m_ssl(ssl) {}
  // Reads one request (head + Content-Length body). False on end of stream,
  // error, server stop or timeout.
  bool ReadRequest(RawRequest& out, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends every byte; false when the peer is gone or the server stops.
  bool Send(const std::string& bytes);
  // Sends at about bytesPerSecond (small chunks, sleeps that end on stop).
  // Returns false when cut short. Bytes actually sent are added to *sent when given.
  bool SendThrottled(const std::string& bytes, size_t bytesPerSecond, int64_t* sent = nullptr);
  // Closes with a TCP reset (SO_LINGER 0) now.
  void Reset();
  // A send that cannot progress for this long fails (SO_SNDTIMEO), with a small
  // send buffer so a client that stops reading is noticed soon: an idle timeout.
  void SetSendTimeout(std::chrono::milliseconds timeout);
  // Waits until the server stops, the peer closes, or the timeout passes.
  void Hold(std::chrono::milliseconds timeout = std::chrono::minutes(5));
  bool Stopping() const;
  bool WasReset() const { return m_reset; }

 private:
  int RecvSome(char* buf, size_t len, int waitMs);
  RawHttpServer& m_server;
  int m_fd;
  SSL* m_ssl;
  std::string m_pending;
  bool m_reset = false;
  friend class RawHttpServer;
};

class RawHttpServer {
 public:
  using Handler = std::function<void(RawConnection&)>;
  explicit RawHttpServer(Handler handler);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  // TLS with this leaf (PEM files); call before Start. False when OpenSSL refuses them.
  bool UseTls(const std::string& certFile, const std::string& keyFile);
  // Binds 127.0.0.1 on an ephemeral port and starts accepting.
  bool Start();
  void Stop();
  int port() const { return m_port; }
  bool tls() const { return m_ctx != nullptr; }
  // "http(s)://127.0.0.1:<port><path>"
  std::string Url(const std::string& path) const;
  // Connections accepted so far.
  int AcceptedCount() const { return m_accepted.load(); }
  // TLS handshakes that did not resume a session.
  int FullHandshakeCount() const { return m_fullHandshakes.load(); }

  // Interruptible sleep: false when the server stops meanwhile.
  bool SleepFor(std::chrono::milliseconds ms);
  bool stopping() const { return m_stop.load(); }

 private:
  void AcceptLoop();
  void Serve(int fd);

  Handler m_handler;
  SSL_CTX* m_ctx = nullptr;
  int m_listenFd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  std::atomic<int> m_fullHandshakes{0};
  std::thread m_acceptThread;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<std::thread> m_threads;
  std::set<int> m_liveFds;
};

// Scripted capture server: records every request's exact bytes and answers
// each with the current script.
struct CaptureScript {
  enum Mode {
    kAnswer,        // send `reply` (at dripBytesPerSec when not 0), then close
    kStall,         // read the request, never answer (holds until stop)
    kPartialReset,  // send `reply`, then reset the connection
    kCloseAtOnce,   // read the request, close without a byte
  };
  Mode mode = kAnswer;
  std::string reply;
  size_t dripBytesPerSec = 0;
};

class CaptureServer {
 public:
  CaptureServer();
  // Same as RawHttpServer's.
  bool UseTls(const std::string& certFile, const std::string& keyFile) { return m_server.UseTls(certFile, keyFile); }
  bool Start() { return m_server.Start(); }
  void Stop() { m_server.Stop(); }
  std::string Url(const std::string& path) const { return m_server.Url(path); }
  int port() const { return m_server.port(); }
  void SetScript(const CaptureScript& script);
  // Shorthand: answer with these raw bytes.
  void SetReply(const std::string& rawResponse);
  std::vector<RawRequest> Requests() const;

 private:
  mutable std::mutex m_mutex;
  CaptureScript m_script;
  std::vector<RawRequest> m_requests;
  RawHttpServer m_server;
};

}  // namespace testsupport
