// Shared pieces of the stand-in publisher's tests: the sample game made once
// per build tree, a libcurl client with the publisher's CA, and a fixture that
// starts a publisher in-process.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/publisher/publisher.h"

namespace publishertest {

// The sample game under the build tree, generated on first use (under a lock,
// so parallel test processes share it).
const std::string& SharedSampleGame();
publisher::SampleGameOptions SampleOptions(const std::string& outDir);

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"; "Name:" removes a libcurl default
  std::string body;
  std::string range;
  long timeoutMs = 10000;
  bool headOnly = false;
};

struct Reply {
  int code = -1;                               // libcurl result
  long status = 0;                             // HTTP status
  std::string body;                            // bytes received (also for a cut transfer)
  std::map<std::string, std::string> headers;  // lower-case names
  double seconds = 0;
};

// Through libcurl with ApplyCurlBaseline and the CA set by SetCurlCaFile.
Reply Fetch(const Request& request);
Json::Value ParseJson(const std::string& text);

// The sign of an SDK form, computed with EVP here (never the code under test):
// MD5 of the percent-encoded joined values followed by the signing value.
std::string TestSign(const std::string& joined, const std::string& signing);

// Headers of the launcher's SDK form requests.
std::vector<std::string> FormHeaders();

class PublisherTest : public ::testing::Test {
 protected:
  // templateText "" = the repository's deploy.conf.example.
  void StartPublisher(const std::string& templateText = "", publisher::PublisherOptions options = {});
  void TearDown() override;
  std::string Url(const std::string& listener, const std::string& path) const;
  Json::Value Admin(const std::string& path);
  void SetScenario(const std::string& json);

  std::unique_ptr<publisher::Publisher> m_publisher;
  std::string m_template;
};

}  // namespace publishertest
