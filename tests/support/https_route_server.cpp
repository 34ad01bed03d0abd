/*
 * Binds first, so the port is known, then runs the blocking accept loop on a thread that Stop ends
 * and joins.
 */
#include "tests/support/https_route_server.h"

#include "tests/support/net_util.h"
#include "tests/support/test_pki.h"

namespace testsupport {

HttpsRouteServer::HttpsRouteServer() : HttpsRouteServer(GetTestPki().serverCert, GetTestPki().serverKey) {}

HttpsRouteServer::HttpsRouteServer(const std::string& certFile, const std::string& keyFile)
    : m_server(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())) {
  m_server->set_write_timeout(120, 0);
}

HttpsRouteServer::~HttpsRouteServer() { Stop(); }

bool HttpsRouteServer::Start() {
  // False when the certificate or key could not be loaded.
  if (!m_server->is_valid()) return false;
  m_port = m_server->bind_to_any_port("127.0.0.1");
  if (m_port <= 0) return false;
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  // Returns once the loop is running, so a true result means clients may connect.
  return WaitUntil([this] { return m_server->is_running(); }, std::chrono::seconds(5));
}

void HttpsRouteServer::Stop() {
  // Lets Stop run before Start or twice, as when the destructor follows an explicit call.
  if (m_thread.joinable()) {
    m_server->stop();
    m_thread.join();
  }
}

std::string HttpsRouteServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

}  // namespace testsupport
