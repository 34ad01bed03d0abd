// Small helpers for loopback network tests: a port with nothing listening,
// deadlines for bounded loops, descriptor counting.
//
//   int port = testsupport::ClosedLoopbackPort();   // connect -> refused (libcurl 7)
//   ASSERT_TRUE(testsupport::WaitUntil([&] { return done.load(); }, std::chrono::seconds(5)));
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// A 127.0.0.1 port that was just bound and closed: connecting to it is refused.
int ClosedLoopbackPort();

// A loopback port that takes connections into its backlog and never answers:
// a service that hangs (the client's own time-out ends the request).
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// A point on the steady clock, for bounded loops.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds budget) : m_end(std::chrono::steady_clock::now() + budget) {}
  bool Expired() const { return std::chrono::steady_clock::now() >= m_end; }
  std::chrono::milliseconds Remaining() const;

 private:
  std::chrono::steady_clock::time_point m_end;
};

// Calls pred every 5 ms until it is true or the timeout passes; returns its last value.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// Number of entries in /proc/self/fd (open descriptors of the process).
int CountOpenFds();

// Milliseconds elapsed since `start` on the steady clock.
long long MsSince(std::chrono::steady_clock::time_point start);

// "http://127.0.0.1:<port><path>" or "https://127.0.0.1:<port><path>" (the test
// server leaf carries IP:127.0.0.1 in its names).
std::string LoopbackUrl(bool tls, int port, const std::string& path = "/");

}  // namespace testsupport
