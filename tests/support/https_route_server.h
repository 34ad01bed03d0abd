// HTTPS route server for service mocks: cpp-httplib's SSLServer with the test
// PKI's server leaf, on 127.0.0.1 and an ephemeral port, served on its own
// thread, stopped and joined by the destructor. Long write timeout (120 s) so
// throttled replies are never cut.
//
//   testsupport::HttpsRouteServer server;            // uses GetTestPki()
//   server.server().Post("/collector/api/report", [](const httplib::Request& q, httplib::Response& r) {
//     r.set_content("{}", "application/json");
//   });
//   ASSERT_TRUE(server.Start());
//   std::string url = server.Url("/collector/api/report");
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace testsupport {

class HttpsRouteServer {
 public:
  HttpsRouteServer();  // test PKI's server leaf
  HttpsRouteServer(const std::string& certFile, const std::string& keyFile);
  ~HttpsRouteServer();
  HttpsRouteServer(const HttpsRouteServer&) = delete;
  HttpsRouteServer& operator=(const HttpsRouteServer&) = delete;

  // Add routes before Start.
  httplib::SSLServer& server() { return *m_server; }
  bool Start();
  void Stop();
  int port() const { return m_port; }
  std::string Url(const std::string& path) const;

 private:
  std::unique_ptr<httplib::SSLServer> m_server;
  std::thread m_thread;
  int m_port = 0;
};

}  // namespace testsupport
