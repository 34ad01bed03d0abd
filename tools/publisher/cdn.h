// Content host and its mirror: the test kit's DownloadServer over the same
// folder (the sample game's CDN root), HTTPS with the publisher's leaf or
// plain HTTP, each with its own misbehaviour rules and request log.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/download_server.h"
#include "tools/publisher/scenario.h"

namespace publisher {

class Cdn {
 public:
  // certFile/keyFile empty: plain HTTP.
  Cdn(const std::string& root, const std::string& certFile, const std::string& keyFile);
  bool Start();
  void Stop();
  int cdnPort() const { return m_cdn.port(); }
  int mirrorPort() const { return m_mirror.port(); }
  std::string cdnBase() const;
  std::string mirrorBase() const;
  // Replaces the rules of both listeners from the scenario's.
  void ApplyRules(const std::vector<CdnRule>& rules);
  void ClearLog();
  // Both logs as JSON entries ("listener" first), in start order.
  Json::Value LogJson() const;

 private:
  testsupport::DownloadServer m_cdn, m_mirror;
  bool m_tls = false;
};

}  // namespace publisher
