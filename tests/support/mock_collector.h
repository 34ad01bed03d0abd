// Mock telemetry collector: HTTPS (test PKI) on 127.0.0.1, POST
// /collector/api/report. Each request is checked: Content-Type
// "application/json", the expected "L-App-Id" and "L-Topic-Id", and "L-Sign" ==
// Base64(SHA-256(raw body)) computed here with OpenSSL EVP; a mismatch answers
// 400 and counts a sign failure. Otherwise the answer is the next scripted
// status (then the default), after the scripted delay.
//
//   testsupport::MockCollector collector("app", "topic");
//   collector.ScriptStatuses({500, 500});   // then the default 200
//   ASSERT_TRUE(collector.Start());
//   options.collectors = {collector.BaseUrl()};
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/https_route_server.h"

namespace testsupport {

// Standard Base64 of the SHA-256 of bytes, through OpenSSL EVP.
std::string EvpSha256Base64(const std::string& bytes);

class MockCollector {
 public:
  struct Received {
    std::string body;
    std::map<std::string, std::string> headers;  // as received (names as sent)
    int status = 0;                              // what was answered
  };

  MockCollector(std::string appId, std::string topicId);  // test PKI's server leaf
  // Serves with this leaf (PEM files) instead.
  MockCollector(std::string appId, std::string topicId, const std::string& certFile, const std::string& keyFile);
  // Releases delayed requests, then stops the server.
  ~MockCollector();

  // The underlying server, for extra routes or a logger before Start.
  HttpsRouteServer& routeServer() { return m_server; }
  bool Start();
  void Stop();
  // "https://127.0.0.1:<port>" (no trailing "/").
  std::string BaseUrl() const;

  // Answers used one per request in order, then the default.
  void ScriptStatuses(const std::vector<int>& statuses);
  void SetDefaultStatus(int status);
  // A 200 answer carries this many bytes, its length announced (0: the short JSON answer).
  void SetAnswerBytes(uint64_t bytes);
  // Every request waits this long before answering (released early by Stop).
  void SetDelay(std::chrono::milliseconds delay);

  std::vector<Received> Requests() const;            // answered requests, in answer order
  std::vector<std::string> DeliveredBodies() const;  // bodies answered 200
  int RequestCount() const;
  int SignFailures() const { return m_signFailures.load(); }
  int MaxConcurrent() const { return m_maxConcurrent.load(); }
  // Waits until at least n requests were answered.
  bool WaitForRequests(int n, std::chrono::milliseconds timeout) const;
  // Waits until at least n requests have arrived (answered or still waiting).
  bool WaitForArrivals(int n, std::chrono::milliseconds timeout) const;

 private:
  void Mount();
  std::string m_appId, m_topicId;
  HttpsRouteServer m_server;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::deque<int> m_script;
  int m_defaultStatus = 200;
  std::atomic<uint64_t> m_answerBytes{0};
  std::chrono::milliseconds m_delay{0};
  bool m_released = false;
  std::vector<Received> m_requests;
  int m_arrivals = 0;
  std::atomic<int> m_signFailures{0};
  std::atomic<int> m_concurrent{0};
  std::atomic<int> m_maxConcurrent{0};
};

}  // namespace testsupport
