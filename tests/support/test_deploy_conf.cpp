/*
 * Builds the whole configuration text in memory, section by section, then hands it to WriteFile in
 * one call whose result goes back to the caller.
 */
#include "tests/support/test_deploy_conf.h"

#include "tests/support/temp_home.h"
#include "tests/support/test_pki.h"

namespace testsupport {

bool WriteTestDeployConf(const std::string& path, const std::string& collectorBaseUrl,
                         const std::vector<std::string>& apiHosts) {
  std::string text = "[SERVICE]\ncollector_base_url=" + collectorBaseUrl + "\n";
  for (size_t i = 0; i < apiHosts.size(); ++i) text += "api_host_" + std::to_string(i + 1) + "=" + apiHosts[i] + "\n";
  // GetTestPki() makes the PKI on first use, so ca_file names a certificate that exists before
  // this file does.
  text +=
      "[SECRETS]\ncipher_key=TestCipherKey-16\n"
      "signing_value=0123456789abcdef0123456789abcdef\n"
      "[TELEMETRY]\napp_id=test-app-id\ntopic_id=test-topic-id\n"
      "[TLS]\nca_file=" +
      GetTestPki().caCert + "\n";
  return WriteFile(path, text);
}

}  // namespace testsupport
