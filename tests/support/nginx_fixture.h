// nginx on loopback with the test PKI, HTTP/1.1 and HTTP/2 over TLS, serving
// one folder (for HTTP/2 cases and benchmarks).
//
//   testsupport::NginxFixture nginx(rootFolder);      // serves rootFolder at "/"
//   if (!nginx.Start()) GTEST_SKIP() << nginx.error();
//   std::string url = nginx.Url("/big.bin");          // https://127.0.0.1:<port>/big.bin
//   std::string plain = nginx.PlainUrl("/big.bin");   // http://127.0.0.1:<plainPort>/big.bin
//
// Config, pid, logs and temp folders live in a private temporary folder removed
// by the destructor, which also stops nginx. "/status/404", "/status/500" and
// "/status/503" answer that code with a short body (error-page tests);
// "/limited/<path>" serves the same files at 20 MB/s per connection (limit_rate).
// Ports: bind 0, close, start; up to 3 tries when nginx cannot bind.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class NginxFixture {
 public:
  explicit NginxFixture(std::string rootFolder);
  // With another server leaf (PEM files) on a given TLS port (0: any), e.g.
  // behind a URL handed out before nginx starts.
  NginxFixture(std::string rootFolder, std::string certFile, std::string keyFile, int tlsPort);
  ~NginxFixture();
  NginxFixture(const NginxFixture&) = delete;
  NginxFixture& operator=(const NginxFixture&) = delete;

  // Before Start: log each request's connection serial number ($connection)
  // to this file, one per line, so a caller can count the connections used.
  void SetConnectionLog(std::string path) { m_connectionLog = std::move(path); }

  bool Start();
  void Stop();
  int port() const { return m_port; }
  int plainPort() const { return m_plainPort; }
  std::string Url(const std::string& path) const;
  std::string PlainUrl(const std::string& path) const;
  const std::string& error() const { return m_error; }

 private:
  bool StartOnce();
  std::string m_root;
  std::string m_certFile, m_keyFile;
  int m_fixedPort = 0;
  std::string m_dir;
  std::string m_error;
  std::string m_connectionLog;
  int m_port = 0;
  int m_plainPort = 0;
  pid_t m_pid = -1;
};

// Absolute path of the nginx program, "" when not installed.
std::string FindNginx();

}  // namespace testsupport
