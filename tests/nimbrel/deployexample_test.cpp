// The example deploy.conf carries storage values the uploader can use.
#include <gtest/gtest.h>

#include "Nimbrel/s3request.h"
#include "foundation/aescipher.h"
#include "foundation/deployconfig.h"

namespace {

// Reads the example configuration, deciphers five values from each of the two storage sections
// with the key in SECRETS, and puts the results through the uploader's own credential checks.
TEST(DeployExample, StorageSectionsDecipherToWorkingCredentials) {
  const DeployConfig config = DeployConfig::Load(std::string(VARNEL_SOURCE_DIR) + "/deploy.conf.example");
  ASSERT_TRUE(config.IsLoaded());
  AesCipher cipher(config.Get("SECRETS", "cipher_key"));
  auto decipher = [&](const std::string& section, const char* key) {
    const std::string hex = config.Get(section, key);
    // A non-fatal check, so one missing value still lets the others be tried, and the message
    // names the section and key.
    EXPECT_FALSE(hex.empty()) << section << " " << key;
    std::string plain;
    cipher.DecryptString(hex, plain);
    return plain;
  };
  for (const std::string section : {"STORAGE_1", "STORAGE_2"}) {
    SCOPED_TRACE(section);
    StorageCredentials credentials;
    credentials.endpoint = decipher(section, "endpoint");
    credentials.accessKeyId = decipher(section, "access_key_id");
    credentials.secretAccessKey = decipher(section, "secret_access_key");
    credentials.bucket = decipher(section, "bucket");
    credentials.region = decipher(section, "region");
    EXPECT_EQ(s3request::CheckCredentials(credentials), "");
    // Checked apart from the credentials because BuildObjectUrl also accepts other bucket names
    // and then switches to path style.
    EXPECT_TRUE(s3request::IsDnsCompatibleBucket(credentials.bucket));
  }
}

}  // namespace
