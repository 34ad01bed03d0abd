// Child processes, node servers and deploy.conf files for the uploader tests.
#include "tests/nimbrel/uploader_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/aescipher.h"
#include "tests/support/temp_home.h"

namespace nimbreltest {

// Sets up what an uploader test needs: server processes, a configuration file, a command line and
// a way to run the program and read what it left behind. The configuration values and the launcher
// arguments are enciphered with this one key, which WriteDeployConf also puts into the file, so
// the uploader can read both. RunUploader passes the file's path through the environment.
// FakeS3::Start has to run before the other FakeS3 methods, since it sets the paths and the port
// they use.
const char* const kTestCipherKey = "NimbrelTestKey16";

std::string S3Dir() { return VARNEL_S3_DIR; }
std::string UploaderPath() { return std::string(VARNEL_BIN_DIR) + "/PcGameNimbrel32"; }

bool NodeServer::Start(const std::vector<std::string>& argv, const std::string& workDir) {
  if (!m_child.Start(argv, workDir, {}, workDir + "/server")) return false;
  const std::string listening = "listening on 127.0.0.1:";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The port is known only once the server has printed it, so the output is read again every 20 ms
  // until the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string out = m_child.Out();
    const auto at = out.find(listening);
    const auto digits = at == std::string::npos ? at : at + listening.size();
    const auto end = digits == std::string::npos ? digits : out.find_first_not_of("0123456789", digits);
    // A character after the digits is required: output read halfway could show "80" of "8012", and
    // the number counts as complete only when something follows it.
    if (end != std::string::npos && end > digits) {
      m_port = std::stoi(out.substr(digits, end - digits));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool FakeS3::Start() {
  dir = testsupport::MakeTempDir("fakes3");
  storeDir = dir + "/store";
  logPath = dir + "/requests.jsonl";
  rulesPath = dir + "/rules.json";
  // env looks node up in PATH; the arguments after the script are positional, so their order
  // matters.
  return server.Start(
      {"/usr/bin/env", "node", S3Dir() + "/fakes3.js", kKeyId, kSecret, kRegion, storeDir, logPath, rulesPath}, dir);
}

std::string FakeS3::Endpoint() const { return "http://s3.localhost:" + std::to_string(server.port()); }

void FakeS3::SetRules(const std::string& json) const {
  // Empty text removes the file instead of leaving an empty one, which would not be valid JSON.
  if (json.empty()) {
    unlink(rulesPath.c_str());
  } else {
    testsupport::WriteFile(rulesPath, json);
  }
}

std::vector<Json::Value> FakeS3::Requests() const {
  std::vector<Json::Value> requests;
  std::istringstream lines(testsupport::ReadFile(logPath));
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(lines, line)) {
    Json::Value value;
    std::string errors;
    std::istringstream in(line);
    // Each line is parsed by itself, and one that does not parse, such as a line still being
    // written, is left out.
    if (Json::parseFromStream(builder, in, &value, &errors)) requests.push_back(value);
  }
  return requests;
}

std::string FakeS3::Stored(const std::string& key) const { return testsupport::ReadFile(storeDir + "/" + key); }

std::string Encipher(const std::string& plain) {
  AesCipher cipher(kTestCipherKey);
  std::string hex;
  cipher.EncryptString(plain, hex);
  return hex;
}

std::string WriteDeployConf(const std::string& folder, const StorageSection& storage1, const StorageSection& storage2,
                            bool withKey) {
  std::ostringstream conf;
  conf << "[SECRETS]\n";
  // Without the key line the values below are still enciphered, which gives a test a file whose
  // contents cannot be deciphered from what it holds.
  if (withKey) conf << "cipher_key=" << kTestCipherKey << "\n";
  conf << "[TELEMETRY]\napp_id=test-app\ntopic_id=test-topic\n";
  const StorageSection* sections[] = {&storage1, &storage2};
  for (int i = 0; i < 2; ++i) {
    const StorageSection& s = *sections[i];
    conf << "[STORAGE_" << (i + 1) << "]\n"
         << "endpoint=" << Encipher(s.endpoint) << "\n"
         << "access_key_id=" << Encipher(s.accessKeyId) << "\n"
         << "secret_access_key=" << Encipher(s.secretAccessKey) << "\n"
         << "bucket=" << Encipher(s.bucket) << "\n"
         << "region=" << Encipher(s.region) << "\n";
  }
  const std::string path = folder + "/deploy.conf";
  testsupport::WriteFile(path, conf.str());
  // The mode is set explicitly because that of a new file depends on the umask.
  chmod(path.c_str(), 0600);
  return path;
}

RunResult RunUploader(const std::vector<std::string>& args, const std::string& cwd, const std::string& deployConf,
                      int timeoutMs) {
  // Counts runs across the whole test program, so that each run writes its output under a name of
  // its own.
  static int runs = 0;
  std::vector<std::string> argv{UploaderPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child;
  RunResult result;
  if (!child.Start(argv, cwd, {{"VARNEL_DEPLOY_CONF", deployConf}},
                   testsupport::TempRoot() + "/uploader-run-" + std::to_string(++runs))) {
    return result;
  }
  // Waiting comes first, so that the output is read after the child has had its time to finish.
  result.exitCode = child.Wait(timeoutMs);
  result.out = child.Out();
  result.err = child.Err();
  return result;
}

// Even the storage type "2" is enciphered, so the uploader gets no plain value on this command
// line.
std::vector<std::string> LauncherArgs(const std::string& dumpPath, const std::string& key) {
  // The launcher's "--dump_path %s  --oss_key %s --oss_type %s", split on blanks.
  return {"--dump_path", Encipher(dumpPath), "--oss_key", Encipher(key), "--oss_type", Encipher("2")};
}

std::vector<NimbrelRecord> ReadQueue(const std::string& folder) {
  const std::string path = folder + "/PcNimbrel.db";
  struct stat info {};
  // Checked before init, which would create the database and hide that the uploader never made
  // one.
  if (stat(path.c_str(), &info) != 0) return {};
  SqliteManager queue;
  // These captures keep init's messages out of the test log. Google Test allows one capture per
  // stream at a time, so a caller must not be capturing already.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const bool ok = queue.init(path);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return ok ? queue.getAll() : std::vector<NimbrelRecord>{};
}

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  // Room for two hex digits and the terminating zero; the 16 bytes of an MD5 give 32 digits.
  char buffer[3];
  for (unsigned int i = 0; i < length; ++i) {
    snprintf(buffer, sizeof buffer, "%02x", digest[i]);
    hex += buffer;
  }
  return hex;
}

}  // namespace nimbreltest
