// LoadUploaderSettings over the process's DeployConfig.
#include "Nimbrel/uploadersettings.h"

#include <string>

#include "Nimbrel/osstool.h"
#include "foundation/aescipher.h"
#include "foundation/curlbase.h"
#include "foundation/deployconfig.h"

// Hands the CA file and both storage sections of the process-wide configuration to the curl and
// storage helpers, leaving the credentials enciphered, and reports whether a cipher key exists to
// decipher them.
bool LoadUploaderSettings() {
  const DeployConfig& config = DeployConfig::Instance();
  SetCurlCaFile(config.Get("TLS", "ca_file"));
  for (int type = 1; type <= 2; ++type) {
    const std::string section = "STORAGE_" + std::to_string(type);
    StorageCredentials enciphered;
    enciphered.endpoint = config.Get(section, "endpoint");
    enciphered.accessKeyId = config.Get(section, "access_key_id");
    enciphered.secretAccessKey = config.Get(section, "secret_access_key");
    enciphered.bucket = config.Get(section, "bucket");
    enciphered.region = config.Get(section, "region");
    SetEncipheredStorageSettings(type, enciphered);
  }
  // Both the cipher and the configuration must hold a key; the settings above are handed over even
  // when this is false.
  return AesCipher::HasConfiguredKey() && !config.Get("SECRETS", "cipher_key").empty();
}
