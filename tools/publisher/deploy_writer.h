// Writes a deploy.conf for the launcher that points at a running stand-in
// publisher: the template's [SECRETS], [TELEMETRY] and storage sections kept,
// [SERVICE] hosts and [TLS] ca_file set to the publisher's.
#pragma once

#include <string>

namespace publisher {

struct DeployTargets {
  int apiPorts[3] = {0, 0, 0};
  int flagsPort = 0, netcheckPort = 0, sdkApiPort = 0, webPort = 0, collectorPort = 0;
  std::string caFile;
};

// The template's text with the [SERVICE] and [TLS] values replaced.
std::string RenderDeployConf(const std::string& templateText, const DeployTargets& targets);

// Writes the rendered file to outPath atomically with mode 0600. Refuses
// (false, reason) a path that is the template itself.
bool WriteDeployConf(const std::string& templatePath, const std::string& outPath, const DeployTargets& targets,
                     std::string& error);

// [section] key of an INI text ("" when missing).
std::string IniValue(const std::string& text, const std::string& section, const std::string& key);

}  // namespace publisher
