// Loading and checking deploy.conf.
#include "foundation/deployconfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "foundation/aescipher.h"
#include "foundation/configfile.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "platform/lifetime.h"

namespace {

// The loop variable is unsigned so that bytes from 0x80 up compare as large values and are
// refused. Empty text passes, so a form that demands text has to test for that itself.
bool IsPrintableAscii(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool IsHostChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

// At most five digits reach strtol, so it cannot overflow. "0" and "65536" are refused, while
// "00080" passes as 80.
bool IsPort(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  for (unsigned char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const long port = std::strtol(text.c_str(), nullptr, 10);
  return port >= 1 && port <= 65535;
}

// host[:port], host a name, an IPv4 address or a bracketed IPv6 address.
bool IsHostAndPort(const std::string& text) {
  std::string host;
  std::string rest;
  if (!text.empty() && text[0] == '[') {
    // In "[::1]:8443" the bracket closes at index 4, which leaves ":8443" as rest. "[]" closes at
    // index 1 and is refused as an empty address. Only the characters are checked, not the address
    // structure.
    const auto close = text.find(']');
    if (close == std::string::npos || close == 1) return false;
    for (size_t i = 1; i < close; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (!(std::isxdigit(c) || c == ':' || c == '.')) return false;
    }
    rest = text.substr(close + 1);
  } else {
    // Splits at the first colon, so an IPv6 address without brackets fails: "::1" gives an empty
    // host, and "fe80::1" leaves "::1", whose port part ":1" is not a number.
    const auto colon = text.find(':');
    host = text.substr(0, colon);
    if (host.empty()) return false;
    for (unsigned char c : host) {
      if (!IsHostChar(c)) return false;
    }
    rest = colon == std::string::npos ? std::string() : text.substr(colon);
  }
  if (rest.empty()) return true;
  // A colon demands a port: "host:" fails because IsPort refuses empty text.
  return rest[0] == ':' && IsPort(rest.substr(1));
}

bool IsLowerHex(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (unsigned char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsReadableFile(const std::string& path) {
  // Opening the file tests the real read permission, and fstat then looks at the very file that
  // was opened. A directory can be opened read-only too, hence the regular-file test.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  return regular;
}

enum class Form { Host, HttpsOrigin, SigningValue, CipherKey, PassPhrase, NonEmptyPrintable, CaFile };

struct CheckedKey {
  const char* section;
  const char* key;
  Form form;
};

// Load walks this table and clears a listed value that its form refuses. A key without a row here
// is taken as it stands.
const CheckedKey kCheckedKeys[] = {
    {"SERVICE", "api_host_1", Form::Host},
    {"SERVICE", "api_host_2", Form::Host},
    {"SERVICE", "api_host_3", Form::Host},
    {"SERVICE", "feature_flag_host", Form::Host},
    {"SERVICE", "netcheck_host", Form::Host},
    {"SERVICE", "sdk_api_host", Form::Host},
    {"SERVICE", "web_host", Form::Host},
    {"SERVICE", "collector_base_url", Form::HttpsOrigin},
    {"SECRETS", "signing_value", Form::SigningValue},
    {"SECRETS", "cipher_key", Form::CipherKey},
    {"SECRETS", "netcheck_pass_phrase", Form::PassPhrase},
    {"TELEMETRY", "app_id", Form::NonEmptyPrintable},
    {"TELEMETRY", "topic_id", Form::NonEmptyPrintable},
    {"TLS", "ca_file", Form::CaFile},
};

// Empty values mean "not configured" except where the form demands text.
bool Accepts(Form form, const std::string& value) {
  switch (form) {
    case Form::Host:
      return value.empty() || IsHostAndPort(value);
    case Form::HttpsOrigin: {
      static const std::string scheme = "https://";
      return value.empty() ||
             (value.compare(0, scheme.size(), scheme) == 0 && IsHostAndPort(value.substr(scheme.size())));
    }
    case Form::SigningValue:
      return value.empty() || IsLowerHex(value, 32);
    case Form::CipherKey:
      return value.empty() || (value.size() == 16 && IsPrintableAscii(value));
    case Form::PassPhrase:
      return value.empty() || (value.size() == 37 && IsPrintableAscii(value));
    // The one form that refuses empty text, so an empty app_id or topic_id is logged and counted
    // in m_refused.
    case Form::NonEmptyPrintable:
      return !value.empty() && IsPrintableAscii(value);
    case Form::CaFile:
      return value.empty() || IsReadableFile(value);
  }
  // Each Form returns inside the switch; a value outside the enumeration is refused.
  return false;
}

}  // namespace

DeployConfig DeployConfig::Load(const std::string& path) {
  DeployConfig config;
  config.m_path = path;
  if (path.empty()) {
    VLOGA("[deploy] no deployment file named: every deployment value is empty");
    return config;
  }
  CConfigFile store(Utf8ToUnicode(path));  // getters only: never saved
  if (!store.IsLoaded()) {
    VLOGA("[deploy] cannot read the deployment file " + path + ": every deployment value is empty");
    return config;
  }
  config.m_loaded = true;
  for (const auto& check : kCheckedKeys) {
    const std::string& value = store.GetSection(check.section)[check.key];
    if (!Accepts(check.form, value)) {
      // Names the section and key but not the value, which may be a secret.
      VLOGA(std::string("[deploy] refused the malformed value of ") + check.section + " " + check.key + " in " + path);
      ++config.m_refused;
      // Once cleared, the value is skipped by the copy loop below, so a refused setting reads the
      // same as one that was not configured.
      store.GetSection(check.section)[check.key].clear();
    }
  }
  // Sections of other features (the uploader's storage, for one) are taken unchecked.
  for (const auto& [sectionName, keys] : store.Sections()) {
    for (const auto& [key, value] : keys) {
      // Empty values are left out of m_values; Get answers "" for an absent key, so callers see no
      // difference.
      if (!value.empty()) config.m_values[sectionName][key] = value;
    }
  }
  return config;
}

std::string DeployConfig::DefaultPath() {
  // A non-empty environment variable wins over the file beside the program; one set to "" counts
  // as unset.
  const char* fromEnvironment = std::getenv("VARNEL_DEPLOY_CONF");
  if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
  return UnicodeToUtf8(GetExeDirectory()) + "deploy.conf";
}

const DeployConfig& DeployConfig::Instance() {
  // The static's initialiser runs once, and threads arriving meanwhile wait for it. Nothing called
  // inside may call Instance() again, since re-entering the initialisation is undefined; the key
  // is therefore read through config itself.
  static const DeployConfig& instance = []() -> const DeployConfig& {
    auto config = std::make_unique<DeployConfig>(Load(DefaultPath()));
    const std::string key = config->Get("SECRETS", "cipher_key");
    // The key is handed over before Instance() first returns, so a caller that needs the
    // configured cipher key calls Instance() first.
    if (!key.empty()) AesCipher::SetConfiguredKey(key);
    return platform::KeepUntilExit(std::move(config));  // threads may read it during exit
  }();
  return instance;
}

// Looks up with find because operator[] would insert missing entries and cannot be used on a const
// map. An unknown section, an unknown key and a refused value all give "".
std::string DeployConfig::Get(const std::string& section, const std::string& key) const {
  const auto found = m_values.find(section);
  if (found == m_values.end()) return "";
  const auto value = found->second.find(key);
  return value == found->second.end() ? "" : value->second;
}

// The first call may read the file and write log lines; later calls only search the loaded values.
std::string GetDeployValue(const std::string& section, const std::string& key) {
  return DeployConfig::Instance().Get(section, key);
}
