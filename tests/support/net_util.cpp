/*
 * Gives network tests loopback ports and waits bounded by the steady clock. Both socket helpers
 * bind port 0, so the kernel picks a free port, and read the number back with getsockname; one
 * keeps the socket listening, the other closes it.
 */
#include "tests/support/net_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/support/listing.h"

namespace testsupport {

SilentListener::SilentListener() {
  m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // Nothing calls accept: the kernel completes connections into the backlog by itself. On failure
  // m_fd returns to -1, so the destructor closes nothing, and port() stays 0.
  if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(m_fd, 64) != 0 ||
      getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(m_fd);
    m_fd = -1;
    return;
  }
  m_port = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
  if (m_fd >= 0) close(m_fd);
}

int ClosedLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // Port 1 is the fallback when no port could be bound.
  int port = 1;
  socklen_t len = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

std::chrono::milliseconds Deadline::Remaining() const {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now());
  // Never negative, and cut to whole milliseconds: with 0.9 ms left this gives 0 although Expired
  // is still false.
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  Deadline deadline(timeout);
  while (!pred()) {
    // One last call, so a condition that came true during the final sleep still counts.
    if (deadline.Expired()) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int CountOpenFds() { return static_cast<int>(OpenFds().size()); }

long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::string LoopbackUrl(bool tls, int port, const std::string& path) {
  return std::string(tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port) + path;
}

}  // namespace testsupport
