// The deploy.conf a launcher or crash-report program under test reads:
// telemetry to a mock collector (app "test-app-id", topic "test-topic-id"),
// the test cipher key and signing value, TLS against the test PKI, and the
// version service's hosts when given.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Writes it to path; false when it could not be written. apiHosts are
// "host:port" for api_host_1, api_host_2, ... (none: the keys are left out).
bool WriteTestDeployConf(const std::string& path, const std::string& collectorBaseUrl,
                         const std::vector<std::string>& apiHosts = {});

}  // namespace testsupport
