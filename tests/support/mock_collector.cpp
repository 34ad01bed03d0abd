/*
 * Answers report posts over HTTPS and records them with the status they were given, so a test can
 * steer the answers and inspect what arrived. The constructors register the route through Mount;
 * its handler then meets the test's setters and getters under m_mutex, while the counters and the
 * answer size are atomics. m_changed is signalled when a request arrives, when it is recorded and
 * when Stop releases the delay, which wakes the waiting methods and delayed handlers.
 */
#include "tests/support/mock_collector.h"

#include <openssl/evp.h>

#include "tests/support/net_util.h"
#include "tests/support/sized_answer.h"

namespace testsupport {

std::string EvpSha256Base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 turns 3 bytes into 4 characters, the last group padded, and EVP_EncodeBlock adds a NUL:
  // for 64 bytes, 4 * 22 + 1 = 89. SHA-256's 32 bytes fill 44, and the returned count leaves out
  // the NUL.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<size_t>(written));
}

MockCollector::MockCollector(std::string appId, std::string topicId)
    : m_appId(std::move(appId)), m_topicId(std::move(topicId)) {
  Mount();
}

MockCollector::MockCollector(std::string appId, std::string topicId, const std::string& certFile,
                             const std::string& keyFile)
    : m_appId(std::move(appId)), m_topicId(std::move(topicId)), m_server(certFile, keyFile) {
  Mount();
}

void MockCollector::Mount() {
  m_server.server().Post("/collector/api/report", [this](const httplib::Request& request, httplib::Response& response) {
    const int now = ++m_concurrent;
    int seen = m_maxConcurrent.load();
    // A failed exchange reloads seen, so the loop ends once this value is stored or another thread
    // has stored one at least as high.
    while (now > seen && !m_maxConcurrent.compare_exchange_weak(seen, now)) {
    }
    Received received;
    received.body = request.body;
    for (const auto& header : request.headers) received.headers[header.first] = header.second;
    const bool signedRight = request.get_header_value("Content-Type") == "application/json" &&
                             request.get_header_value("L-App-Id") == m_appId &&
                             request.get_header_value("L-Topic-Id") == m_topicId &&
                             request.get_header_value("L-Sign") == EvpSha256Base64(request.body);
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      ++m_arrivals;
      m_changed.notify_all();
      // The wait gives up the mutex, so other requests can arrive and be counted meanwhile.
      if (m_delay.count() > 0) m_changed.wait_for(lock, m_delay, [this] { return m_released; });
      // A mismatch leaves the script untouched: with {500, 200} scripted, a badly signed request
      // gets 400 and the next good one still gets 500.
      if (!signedRight) {
        ++m_signFailures;
        received.status = 400;
      } else if (!m_script.empty()) {
        received.status = m_script.front();
        m_script.pop_front();
      } else {
        received.status = m_defaultStatus;
      }
      m_requests.push_back(received);
      m_changed.notify_all();
    }
    // Lowered before the answer goes out, so a client that sends its next request after reading
    // this answer is not counted as overlapping.
    --m_concurrent;
    response.status = received.status;
    const uint64_t answerBytes = m_answerBytes.load();
    if (received.status == 200 && answerBytes > 0) {
      ServeSizedAnswer(response, answerBytes, false, "{\"code\":0}");
      return;
    }
    response.set_content(received.status == 200 ? "{\"code\":0}" : "{\"code\":1}", "application/json");
  });
}

MockCollector::~MockCollector() { Stop(); }

bool MockCollector::Start() { return m_server.Start(); }

void MockCollector::Stop() {
  {
    // Set under the mutex so a handler about to sleep cannot miss the wake-up. The flag is not
    // cleared again, so later delays end at once too.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
  }
  m_changed.notify_all();
  m_server.Stop();
}

std::string MockCollector::BaseUrl() const { return m_server.Url(""); }

void MockCollector::ScriptStatuses(const std::vector<int>& statuses) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_script.assign(statuses.begin(), statuses.end());
}

void MockCollector::SetAnswerBytes(uint64_t bytes) { m_answerBytes = bytes; }

void MockCollector::SetDefaultStatus(int status) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_defaultStatus = status;
}

void MockCollector::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_delay = delay;
}

std::vector<MockCollector::Received> MockCollector::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

std::vector<std::string> MockCollector::DeliveredBodies() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> bodies;
  for (const auto& request : m_requests) {
    if (request.status == 200) bodies.push_back(request.body);
  }
  return bodies;
}

int MockCollector::RequestCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<int>(m_requests.size());
}

bool MockCollector::WaitForRequests(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return static_cast<int>(m_requests.size()) >= n; });
}

bool MockCollector::WaitForArrivals(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_arrivals >= n; });
}

}  // namespace testsupport
