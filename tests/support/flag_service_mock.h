// Mock feature-flag service: HTTPS (test PKI) on 127.0.0.1, GET
// /sdk-hot-deploy/featureFlag/client/config. Records the raw request target and
// the headers of every request; answers the scripted status and body after the
// scripted delay. A stall holds the request until Stop.
//
//   testsupport::FlagServiceMock flags;
//   flags.SetReply(200, R"({"data":{"dataMap":{}}})");
//   ASSERT_TRUE(flags.Start());
//   options.host = flags.HostPort();   // "127.0.0.1:<port>"
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/https_route_server.h"

namespace testsupport {

class FlagServiceMock {
 public:
  struct Received {
    std::string target;  // path and query exactly as sent
    std::map<std::string, std::string> headers;
  };

  FlagServiceMock();  // test PKI's server leaf
  // Serves with this leaf (PEM files) instead.
  FlagServiceMock(const std::string& certFile, const std::string& keyFile);
  ~FlagServiceMock();

  // The underlying server, for extra routes or a logger before Start.
  HttpsRouteServer& routeServer() { return m_server; }
  bool Start();
  void Stop();
  std::string HostPort() const;

  void SetReply(int status, const std::string& body);
  void SetDelay(std::chrono::milliseconds delay);
  void SetStall(bool stall);

  std::vector<Received> Requests() const;
  // Requests whose query keys were not in ascending byte order.
  int QueryOrderFailures() const;

 private:
  void Mount();
  HttpsRouteServer m_server;
  mutable std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_stopping = false;
  int m_status = 200;
  std::string m_body = "{}";
  std::chrono::milliseconds m_delay{0};
  bool m_stall = false;
  std::vector<Received> m_requests;
};

}  // namespace testsupport
