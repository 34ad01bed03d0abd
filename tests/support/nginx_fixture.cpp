/*
 * Runs a real nginx as a child process with a configuration written for the test. Start makes up
 * to three tries through StartOnce, which picks ports, writes the configuration, spawns the
 * program and polls until both ports take connections. m_pid is above 0 only while there is a
 * child to stop and reap, and Stop relies on that. The URLs are meaningful after Start has
 * succeeded, since the ports are chosen there.
 */
#include "tests/support/nginx_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/net_util.h"
#include "tests/support/test_pki.h"

extern char** environ;

namespace testsupport {
namespace fs = std::filesystem;

std::string FindNginx() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

namespace {

// Tells whether something listens on the port by connecting and closing again without sending a
// byte.
bool CanConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

}  // namespace

NginxFixture::NginxFixture(std::string rootFolder) : m_root(std::move(rootFolder)) {}

NginxFixture::NginxFixture(std::string rootFolder, std::string certFile, std::string keyFile, int tlsPort)
    : m_root(std::move(rootFolder)),
      m_certFile(std::move(certFile)),
      m_keyFile(std::move(keyFile)),
      m_fixedPort(tlsPort) {}

NginxFixture::~NginxFixture() {
  Stop();
  if (!m_dir.empty()) {
    // The error code overload keeps a failed removal from throwing out of the destructor. Stop
    // comes first so that nginx no longer writes into the folder.
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
}

std::string NginxFixture::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string NginxFixture::PlainUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_plainPort) + path;
}

bool NginxFixture::Start() {
  if (FindNginx().empty()) {
    m_error = "nginx is not installed";
    return false;
  }
  // Another process can take a port between its choice and nginx binding it, so a new try picks
  // new ones; a fixed TLS port stays the same and only the plain one changes. After three failures
  // m_error holds the last reason.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (StartOnce()) return true;
  }
  return false;
}

bool NginxFixture::StartOnce() {
  // Later tries reuse the folder. mkdtemp overwrites the XXXXXX in pattern, so m_dir is taken from
  // it only afterwards.
  if (m_dir.empty()) {
    std::string pattern = (fs::temp_directory_path() / "varnel-nginx-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      m_error = "cannot create the nginx folder";
      return false;
    }
    m_dir = pattern;
    fs::create_directories(m_dir + "/tmp");
  }
  const std::string cert = m_certFile.empty() ? GetTestPki().serverCert : m_certFile;
  const std::string key = m_keyFile.empty() ? GetTestPki().serverKey : m_keyFile;
  m_port = m_fixedPort != 0 ? m_fixedPort : ClosedLoopbackPort();
  m_plainPort = ClosedLoopbackPort();
  const std::string conf = m_dir + "/nginx.conf";
  const std::string errlog = m_dir + "/error.log";
  {
    // The block closes the stream, so the whole configuration is written out before nginx reads
    // it.
    std::ofstream out(conf, std::ios::trunc);
    // Started as root, nginx would otherwise run its workers as an unprivileged user, who cannot
    // enter the 0700 folder that mkdtemp makes.
    if (geteuid() == 0) out << "user root;\n";
    // With "daemon off" the master stays our direct child, so the spawned pid is the one to signal
    // and wait for.
    out << "daemon off;\nmaster_process on;\nworker_processes 1;\n"
        << "pid " << m_dir << "/nginx.pid;\n"
        << "error_log " << errlog << " warn;\n"
        << "events { worker_connections 256; }\n"
        << "http {\n"
        << (m_connectionLog.empty() ? std::string("  access_log off;\n")
                                    : "  log_format conn '$connection';\n  access_log " + m_connectionLog + " conn;\n")
        << "  default_type application/octet-stream;\n"
        << "  sendfile on;\n"
        << "  client_body_temp_path " << m_dir << "/tmp/body;\n"
        << "  proxy_temp_path " << m_dir << "/tmp/proxy;\n"
        << "  fastcgi_temp_path " << m_dir << "/tmp/fastcgi;\n"
        << "  uwsgi_temp_path " << m_dir << "/tmp/uwsgi;\n"
        << "  scgi_temp_path " << m_dir << "/tmp/scgi;\n"
        << "  server {\n"
        << "    listen 127.0.0.1:" << m_port << " ssl http2;\n"
        << "    listen 127.0.0.1:" << m_plainPort << ";\n"
        << "    ssl_certificate " << cert << ";\n"
        << "    ssl_certificate_key " << key << ";\n"
        << "    root " << m_root << ";\n"
        << "    location = /status/404 { return 404 \"status 404\\n\"; }\n"
        << "    location = /status/500 { return 500 \"status 500\\n\"; }\n"
        << "    location = /status/503 { return 503 \"status 503\\n\"; }\n"
        << "    location /limited/ { alias " << m_root << "/; limit_rate 20m; }\n"
        << "  }\n"
        << "}\n";
  }
  std::string program = FindNginx();
  std::vector<std::string> args{program, "-p", m_dir, "-c", conf, "-e", errlog};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
  // list ends with a null pointer.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    m_error = "cannot start nginx";
    return false;
  }
  m_pid = pid;
  Deadline deadline(std::chrono::seconds(10));
  while (!deadline.Expired()) {
    int status = 0;
    // An early exit, such as a port already in use, is reaped here. m_pid is cleared so that Stop
    // cannot signal a pid the system has since given to another process, and the error log becomes
    // the message.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      std::ifstream in(errlog);
      m_error.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      return false;
    }
    if (CanConnect(m_port) && CanConnect(m_plainPort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  m_error = "nginx did not start listening";
  Stop();
  return false;
}

void NginxFixture::Stop() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  Deadline deadline(std::chrono::seconds(5));
  int status = 0;
  // Zero means the child still runs. After 5 s it is killed, and the blocking wait then reaps it
  // so no zombie remains.
  while (waitpid(m_pid, &status, WNOHANG) == 0) {
    if (deadline.Expired()) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m_pid = -1;
}

}  // namespace testsupport
