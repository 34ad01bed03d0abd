// Deployment values from deploy.conf: the publisher's hosts, the signing value,
// the cipher key and pass phrase, the telemetry ids, the CA file and the
// uploader's storage credentials. Nothing of this is compiled in.
//
// The file is INI (read with CConfigFile, never written). A missing file is
// logged once and every value is then "". A malformed value is refused with a
// log line naming its key (never the value) and reads as "". Values are never
// logged, shown or sent by this code.
#pragma once

#include <map>
#include <string>

class DeployConfig {
 public:
  DeployConfig() = default;

  // Reads and checks the file at path.
  static DeployConfig Load(const std::string& path);
  // The process's configuration, loaded once on first use (thread-safe) from
  // DefaultPath(); hands SECRETS cipher_key to AesCipher::SetConfiguredKey.
  static const DeployConfig& Instance();
  // $VARNEL_DEPLOY_CONF when set and not empty, else <exe dir>deploy.conf.
  static std::string DefaultPath();

  // The value, or "" when missing, empty or refused.
  std::string Get(const std::string& section, const std::string& key) const;
  // True when the file was read.
  bool IsLoaded() const { return m_loaded; }
  // How many values were refused as malformed.
  int RefusedCount() const { return m_refused; }
  const std::string& Path() const { return m_path; }

 private:
  std::map<std::string, std::map<std::string, std::string>> m_values;
  std::string m_path;
  bool m_loaded = false;
  int m_refused = 0;
};

// Shorthand for DeployConfig::Instance().Get(section, key).
std::string GetDeployValue(const std::string& section, const std::string& key);
