// Runs the built uploader as a child the way the launcher starts it, and the
// local S3 servers it talks to (the aws4-checking fake and s3rver).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include "Nimbrel/sqlitemanager.h"
#include "tests/support/child_process.h"

namespace nimbreltest {

using testsupport::Child;

// A node server started from tests/s3 that prints "listening on 127.0.0.1:<port>".
class NodeServer {
 public:
  bool Start(const std::vector<std::string>& argv, const std::string& workDir);
  int port() const { return m_port; }

 private:
  Child m_child;
  int m_port = 0;
};

struct FakeS3 {
  static constexpr const char* kKeyId = "AKIDNIMBRELTEST";
  static constexpr const char* kSecret = "nimbrel/test+secret";
  static constexpr const char* kRegion = "eu-central-1";
  std::string dir;  // store, log and rules live here
  std::string storeDir;
  std::string logPath;
  std::string rulesPath;
  NodeServer server;

  bool Start();
  std::string Endpoint() const;  // http://s3.localhost:<port>
  // {"<key substring>": {...}} rules; "" removes them.
  void SetRules(const std::string& json) const;
  std::vector<Json::Value> Requests() const;
  std::string Stored(const std::string& key) const;
};

std::string S3Dir();
std::string UploaderPath();

// AesCipher hex under the tests' deploy.conf key.
std::string Encipher(const std::string& plain);
extern const char* const kTestCipherKey;

struct StorageSection {
  std::string endpoint, accessKeyId, secretAccessKey, bucket, region;
};
// Writes a deploy.conf with the test key (unless withKey is false) and the
// two storage sections enciphered; returns its path.
std::string WriteDeployConf(const std::string& folder, const StorageSection& storage1, const StorageSection& storage2,
                            bool withKey = true);

// One uploader run in `cwd`, started with the launcher's arguments.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
RunResult RunUploader(const std::vector<std::string>& args, const std::string& cwd, const std::string& deployConf,
                      int timeoutMs = 30000);
// "--dump_path E(path) --oss_key E(key) --oss_type E("2")", as the launcher sends it.
std::vector<std::string> LauncherArgs(const std::string& dumpPath, const std::string& key);

// The rows of "<folder>/PcNimbrel.db", highest id first; none when the file is
// missing or cannot be opened. The manager's console lines are swallowed.
std::vector<NimbrelRecord> ReadQueue(const std::string& folder);

std::string Md5Hex(const std::string& bytes);

}  // namespace nimbreltest
