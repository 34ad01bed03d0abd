/*
 * Loads deploy files through DeployConfig and checks the values, the count of refused ones and
 * what is printed meanwhile. A refused value reads as empty, is counted once and is logged by
 * section and key, not by content. The last test follows the configuration into the process-wide
 * lookup and the cipher that takes its key from there.
 */
#include "foundation/deployconfig.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

#include "foundation/aescipher.h"

#include "sourcetree.h"
#include "tests/foundation/stdout_capture.h"
#include "tests/support/temp_home.h"

namespace {

// The search resumes one byte after a hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(DeployConfig, ExampleLoadsWithoutErrors) {
  StdoutCapture log;
  const DeployConfig config = DeployConfig::Load(std::string(VARNEL_SOURCE_DIR) + "/deploy.conf.example");
  EXPECT_EQ(log.Take(), "");
  EXPECT_TRUE(config.IsLoaded());
  EXPECT_EQ(config.RefusedCount(), 0);
  for (const char* key : {"api_host_1", "api_host_2", "api_host_3", "feature_flag_host", "netcheck_host",
                          "sdk_api_host", "web_host", "collector_base_url"}) {
    EXPECT_NE(config.Get("SERVICE", key), "") << key;
  }
  // The table in the next test accepts these same lengths and refuses 31, 15 and 36.
  EXPECT_EQ(config.Get("SECRETS", "signing_value").size(), 32u);
  EXPECT_EQ(config.Get("SECRETS", "cipher_key").size(), 16u);
  EXPECT_EQ(config.Get("SECRETS", "netcheck_pass_phrase").size(), 37u);
  EXPECT_NE(config.Get("TELEMETRY", "app_id"), "");
  EXPECT_NE(config.Get("TELEMETRY", "topic_id"), "");
  EXPECT_EQ(config.Get("TLS", "ca_file"), "");
  for (const char* storage : {"STORAGE_1", "STORAGE_2"}) {
    for (const char* key : {"endpoint", "region", "bucket", "access_key_id", "secret_access_key"}) {
      EXPECT_NE(config.Get(storage, key), "") << storage << " " << key;
    }
  }
}

TEST(DeployConfig, ChecksEachValueAndNeverLogsOne) {
  const std::string caFile = testsupport::MakeTempDir("ca") + "/ca.pem";
  // The opening PEM line is enough here: the accepted ca_file row needs an existing file, not a
  // whole certificate.
  testsupport::WriteFile(caFile, "-----BEGIN CERTIFICATE-----\n");
  struct Row {
    const char* section;
    const char* key;
    std::string value;
    bool accepted;
  };
  // Ports 0 and 99999 lie outside 1 to 65535, and the short secrets lack one character. The cipher
  // key with a control byte still has 7 + 1 + 8 = 16 characters, so that byte alone refuses it.
  // Its literal is split because \x01 followed by c would be read as one longer hex escape; the
  // same goes for \x7f.
  const Row rows[] = {
      {"SERVICE", "api_host_1", "localhost", true},
      {"SERVICE", "api_host_2", "127.0.0.1:8443", true},
      {"SERVICE", "web_host", "[::1]:443", true},
      {"SERVICE", "api_host_1", "https://hostwithscheme", false},
      {"SERVICE", "api_host_2", "host/withpath", false},
      {"SERVICE", "api_host_3", "user@hostwithuser", false},
      {"SERVICE", "feature_flag_host", "host withblank", false},
      {"SERVICE", "netcheck_host", "hostport:0", false},
      {"SERVICE", "sdk_api_host", "hostport:99999", false},
      {"SERVICE", "collector_base_url", "https://collector:8443", true},
      {"SERVICE", "collector_base_url", "http://plaincollector", false},
      {"SERVICE", "collector_base_url", "https://slashcollector/", false},
      {"SECRETS", "signing_value", "fedcba9876543210fedcba9876543210", true},
      {"SECRETS", "signing_value", "0123456789ABCDEF0123456789ABCDEF", false},
      {"SECRETS", "signing_value", "0123456789abcdef0123456789abcde", false},
      {"SECRETS", "cipher_key", "Sixteen-chars-ok", true},
      {"SECRETS", "cipher_key", "Fifteen-chars-x", false},
      {"SECRETS", "cipher_key",
       "Sixteen\x01"
       "chars-ok",
       false},
      {"SECRETS", "netcheck_pass_phrase", std::string(37, 'p'), true},
      {"SECRETS", "netcheck_pass_phrase", std::string(36, 'q'), false},
      {"TELEMETRY", "app_id", "", false},
      {"TELEMETRY", "topic_id",
       "topic\x7f"
       "control",
       false},
      {"TLS", "ca_file", caFile, true},
      {"TLS", "ca_file", "/nonexistent/varnel-ca.pem", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.section) + " " + row.key + " " + (row.accepted ? "accepted" : "refused"));
    const std::string path = testsupport::MakeTempDir("deploy") + "/deploy.conf";
    std::string text = std::string("[") + row.section + "]\r\n" + row.key + "=" + row.value + "\r\n";
    // Both telemetry values are supplied where the row does not set them, so the refused count of
    // 0 or 1 reflects the row alone. A row about one of them gets the other appended under the
    // header that is already open.
    if (std::string(row.section) != "TELEMETRY") text += "[TELEMETRY]\r\napp_id=a\r\ntopic_id=t\r\n";
    if (std::string(row.key) == "app_id") text += "topic_id=t\r\n";
    if (std::string(row.key) == "topic_id") text += "app_id=a\r\n";
    testsupport::WriteFile(path, text);

    StdoutCapture capture;
    const DeployConfig config = DeployConfig::Load(path);
    const std::string log = capture.Take();
    EXPECT_EQ(config.Get(row.section, row.key), row.accepted ? row.value : "");
    EXPECT_EQ(config.RefusedCount(), row.accepted ? 0 : 1);
    if (row.accepted) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(std::string(row.section) + " " + row.key), std::string::npos) << log;
      // Searching for an empty string succeeds at position 0 in any log, so the empty app_id row
      // would fail this check.
      if (!row.value.empty()) {
        EXPECT_EQ(log.find(row.value), std::string::npos) << log;
      }
    }
  }
}

TEST(DeployConfig, MissingFileGivesEmptyValuesAndOneLogLine) {
  const std::string path = testsupport::MakeTempDir("deploy") + "/absent.conf";
  StdoutCapture capture;
  const DeployConfig config = DeployConfig::Load(path);
  const std::string log = capture.Take();
  EXPECT_FALSE(config.IsLoaded());
  EXPECT_EQ(config.Get("SECRETS", "cipher_key"), "");
  EXPECT_EQ(config.Get("SERVICE", "api_host_1"), "");
  // One line in all: the values that stay unset because the file is absent add no lines of their
  // own.
  EXPECT_EQ(CountOf(log, "\n"), 1u) << log;
  EXPECT_NE(log.find(path), std::string::npos);
}

TEST(DeployConfig, PathComesFromTheEnvironmentOrBesideTheProgram) {
  setenv("VARNEL_DEPLOY_CONF", "/somewhere/test-deploy.conf", 1);
  EXPECT_EQ(DeployConfig::DefaultPath(), "/somewhere/test-deploy.conf");
  // Unset again so that the second call reaches the fallback beside the program and later tests do
  // not inherit the path.
  unsetenv("VARNEL_DEPLOY_CONF");
  const std::string beside = DeployConfig::DefaultPath();
  EXPECT_EQ(beside, std::string(VARNEL_BIN_DIR) + "/deploy.conf");
}

TEST(DeployConfig, ProcessConfigurationHandsTheCipherKeyOver) {
  const std::string example = std::string(VARNEL_SOURCE_DIR) + "/deploy.conf.example";
  const std::string key = DeployConfig::Load(example).Get("SECRETS", "cipher_key");
  ASSERT_EQ(key.size(), 16u);
  std::string expected;
  // The reference is made with the key passed in; comparing it later works because equal key and
  // text give equal output.
  ASSERT_TRUE(AesCipher(key).EncryptString("record text", expected));
  // The process-wide configuration loads once, so it is checked in a child process.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("VARNEL_DEPLOY_CONF", example.c_str(), 1);
    // The environment must be set before this first lookup, since the configuration loads then and
    // is not read again. The lookup comes before the cipher check because loading is what hands
    // the key over.
    const bool hostRead = GetDeployValue("SERVICE", "api_host_1") != "";
    std::string enciphered;
    const bool keyed = AesCipher::HasConfiguredKey() && AesCipher().EncryptString("record text", enciphered);
    // A failed expectation in the child would not reach the parent's test result, so the outcome
    // travels in the exit code.
    _exit(hostRead && keyed && enciphered == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
