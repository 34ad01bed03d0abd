/*
 * Scripts one HTTPS route: handlers run on the server's threads while the test thread sets the
 * reply and reads the records, all under one mutex. Each request is stored first, then held if a
 * stall or delay is set, then answered. Routes are mounted on construction, so callers can script
 * replies before or after Start.
 */
#include "tests/support/flag_service_mock.h"

namespace testsupport {

namespace {

// True when the query's keys stand in strictly ascending byte order.
bool QueryKeysOrdered(const std::string& target) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return true;
  std::string previous;
  bool first = true;
  size_t start = q + 1;
  while (start <= target.size()) {
    size_t end = target.find('&', start);
    if (end == std::string::npos) end = target.size();
    const std::string pair = target.substr(start, end - start);
    const std::string key = pair.substr(0, pair.find('='));
    // Strict comparison makes a repeated key fail too: "?a=1&b=2" passes, while "?a=1&a=2" and
    // "?b=1&a=2" fail.
    if (!first && !(previous < key)) return false;
    previous = key;
    first = false;
    start = end + 1;
  }
  return true;
}

}  // namespace

FlagServiceMock::FlagServiceMock() { Mount(); }

FlagServiceMock::FlagServiceMock(const std::string& certFile, const std::string& keyFile)
    : m_server(certFile, keyFile) {
  Mount();
}

int FlagServiceMock::QueryOrderFailures() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  int n = 0;
  for (const Received& r : m_requests) n += QueryKeysOrdered(r.target) ? 0 : 1;
  return n;
}

void FlagServiceMock::Mount() {
  m_server.server().Get("/sdk-hot-deploy/featureFlag/client/config",
                        [this](const httplib::Request& request, httplib::Response& response) {
                          Received received;
                          received.target = request.target;
                          // A header sent twice keeps only the value iterated last.
                          for (const auto& header : request.headers) received.headers[header.first] = header.second;
                          std::unique_lock<std::mutex> lock(m_mutex);
                          // Recorded before any wait, so Requests() already shows a request that
                          // is still held.
                          m_requests.push_back(received);
                          if (m_stall) {
                            // Waiting releases the mutex, so setters and other requests proceed.
                            // Only m_stopping ends the stall; SetStall(false) affects later
                            // requests alone.
                            m_released.wait(lock, [this] { return m_stopping; });
                          } else if (m_delay.count() > 0) {
                            m_released.wait_for(lock, m_delay, [this] { return m_stopping; });
                          }
                          // Read after the wait with the lock held again, so a SetReply made
                          // during the delay changes this answer.
                          response.status = m_status;
                          response.set_content(m_body, "application/json");
                        });
}

FlagServiceMock::~FlagServiceMock() { Stop(); }

bool FlagServiceMock::Start() { return m_server.Start(); }

void FlagServiceMock::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  // Wakes held handlers before the server stops; otherwise its join would wait on a stalled one.
  m_released.notify_all();
  m_server.Stop();
}

std::string FlagServiceMock::HostPort() const { return "127.0.0.1:" + std::to_string(m_server.port()); }

void FlagServiceMock::SetReply(int status, const std::string& body) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_status = status;
  m_body = body;
}

void FlagServiceMock::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_delay = delay;
}

void FlagServiceMock::SetStall(bool stall) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stall = stall;
}

std::vector<FlagServiceMock::Received> FlagServiceMock::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

}  // namespace testsupport
