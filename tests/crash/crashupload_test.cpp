// The crash road end to end: a launcher-like program crashes, writes its
// minidump beside itself and starts the real uploader, which sends the dump to
// the aws4-checking fake S3 or, with storage down, queues it in the launcher's
// current folder until a later crash's upload succeeds.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/crash/minidump_reader.h"
#include "tests/nimbrel/uploader_fixture.h"
#include "tests/support/listing.h"
#include "tests/support/temp_home.h"

namespace nimbreltest {
namespace {

constexpr int kWaitMs = 20000;

bool CopyExecutable(const std::string& from, const std::string& to) {
  return testsupport::WriteFile(to, testsupport::ReadFile(from)) && chmod(to.c_str(), 0755) == 0;
}

// Children of this process named PcGameNimbrel32 (running or ended).
std::vector<pid_t> UploaderChildren() {
  std::vector<pid_t> pids;
  for (const std::string& name : testsupport::ListFolder("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testsupport::ReadFile("/proc/" + name + "/stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (stat.substr(open + 1, close - open - 1) == "PcGameNimbrel32" && ppid == getpid()) {
      pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return pids;
}

// The uploader the crashed program left behind is ours to reap (we are the
// subreaper): its exit code, or -1 when none ended within the wait.
int ReapOrphanedUploader() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  std::vector<pid_t> seen;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = UploaderChildren();
    for (pid_t pid : seen) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (pid_t pid : seen) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return -1;
}

// A loopback port nobody listens on.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

struct Crash {
  int signalNumber = 0;  // that ended the program
  int uploaderExit = -1;
  std::string dumpPath;
  std::string dumpBytes;
  std::string key;  // the object key the dump belongs under
};

class CrashUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_TRUE(fake.Start()) << "fake S3 did not start (run scripts/setup for tests/s3/node_modules)";
    folder = testsupport::MakeTempDir("launcher");
    work = testsupport::MakeTempDir("launcher-cwd");
    ASSERT_TRUE(CopyExecutable(VARNEL_CRASHER, folder + "/Launcher"));
    ASSERT_TRUE(CopyExecutable(UploaderPath(), folder + "/PcGameNimbrel32"));
    PointStorageAt(fake.Endpoint());
  }

  void PointStorageAt(const std::string& endpoint) {
    const StorageSection storage{endpoint, FakeS3::kKeyId, FakeS3::kSecret, "dumps", FakeS3::kRegion};
    conf = WriteDeployConf(folder, storage, storage);
  }

  std::string DumpFolder() const { return folder + "/LauncherLog/dump"; }

  // Runs the launcher stand-in from its current folder until it faults, then
  // reaps the uploader it started.
  Crash CrashOnce() {
    static int runs = 0;
    const std::vector<std::string> listed = testsupport::ListFolder(DumpFolder());
    const std::set<std::string> before(listed.begin(), listed.end());
    Crash crash;
    Child launcher;
    const std::map<std::string, std::string> env{
        {"VARNEL_DEPLOY_CONF", conf},
        {"ASAN_OPTIONS", "handle_segv=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0"},
        {"CRASHER_UPLOADER_WAIT_MS", "200"}};
    if (!launcher.Start({folder + "/Launcher", "null"}, work, env,
                        testsupport::TempRoot() + "/crasher-" + std::to_string(++runs))) {
      return crash;
    }
    launcher.Wait(kWaitMs);
    crash.signalNumber = launcher.termSignal();
    crash.uploaderExit = ReapOrphanedUploader();
    for (const std::string& name : testsupport::ListFolder(DumpFolder())) {
      if (before.count(name) != 0) continue;
      crash.dumpPath = DumpFolder() + "/" + name;
      crash.dumpBytes = testsupport::ReadFile(crash.dumpPath);
      // varnelmtolvane-v<version>-<MAC>-<GUID>-<YYYYMMDD>-<HHMMSS>-<pid>-<tid>.dmp
      std::vector<std::string> parts;
      std::istringstream fields(name);
      for (std::string part; std::getline(fields, part, '-');) parts.push_back(part);
      if (parts.size() == 8) crash.key = "tool/pcgame/pclauncher_dmp/Quillmarch/32/" + parts[4] + "/1.6.0.0/" + name;
    }
    return crash;
  }

  FakeS3 fake;
  std::string folder, work, conf;
};

TEST_F(CrashUploadTest, TheDumpLandsInStorageUnderItsKey) {
  const Crash crash = CrashOnce();
  EXPECT_EQ(crash.signalNumber, SIGSEGV);
  ASSERT_FALSE(crash.key.empty()) << "no dump in " << DumpFolder();
  EXPECT_EQ(crash.uploaderExit, 1);

  const std::vector<Json::Value> requests = fake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"].asString(), "PUT");
  EXPECT_EQ(requests[0]["key"].asString(), crash.key);
  EXPECT_TRUE(requests[0]["sigOk"].asBool());
  const std::string stored = fake.Stored(crash.key);
  EXPECT_EQ(stored, crash.dumpBytes);
  const Minidump dump = ReadMinidump(stored);
  EXPECT_TRUE(dump.valid);
  EXPECT_EQ(dump.exceptionCode, static_cast<uint32_t>(SIGSEGV));

  // The dump stays; the queue opened after the upload is in the launcher's
  // current folder, empty, and none is made beside the launcher.
  EXPECT_EQ(testsupport::ReadFile(crash.dumpPath), crash.dumpBytes);
  struct stat info {};
  EXPECT_EQ(stat((work + "/PcNimbrel.db").c_str(), &info), 0);
  EXPECT_TRUE(ReadQueue(work).empty());
  EXPECT_NE(stat((folder + "/PcNimbrel.db").c_str(), &info), 0);
}

TEST_F(CrashUploadTest, ADumpQueuedWhileStorageIsDownGoesOutAfterTheNextCrash) {
  PointStorageAt("http://s3.localhost:" + std::to_string(ClosedPort()));
  const Crash first = CrashOnce();
  ASSERT_FALSE(first.key.empty());
  EXPECT_EQ(first.uploaderExit, 0);
  const std::vector<NimbrelRecord> queued = ReadQueue(work);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].dumpPath, first.dumpPath);
  EXPECT_EQ(queued[0].ossPath, first.key);
  EXPECT_EQ(queued[0].status, 0);
  EXPECT_TRUE(fake.Requests().empty());

  PointStorageAt(fake.Endpoint());
  const Crash second = CrashOnce();
  ASSERT_FALSE(second.key.empty());
  ASSERT_NE(second.key, first.key);
  EXPECT_EQ(second.uploaderExit, 1);

  // This crash's dump first, then the queued one.
  std::vector<std::string> keys;
  for (const Json::Value& request : fake.Requests()) {
    EXPECT_TRUE(request["sigOk"].asBool());
    keys.push_back(request["key"].asString());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{second.key, first.key}));
  EXPECT_EQ(fake.Stored(second.key), second.dumpBytes);
  EXPECT_EQ(fake.Stored(first.key), first.dumpBytes);
  EXPECT_TRUE(ReadQueue(work).empty());
}

}  // namespace
}  // namespace nimbreltest
