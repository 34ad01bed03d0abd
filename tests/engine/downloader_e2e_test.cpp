// dlget as a separate process, killed at random moments: the resume index must
// never claim bytes that are not in the temp file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "downloader_net_util.h"
#include "tests/support/net_util.h"

extern char** environ;

namespace {

pid_t SpawnDlget(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = DLGET_PATH;
  argv.push_back(prog.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TEST(DlE2eCrash, KilledRunsResumeToAnIdenticalFile) {
  const size_t size = 64u << 20;
  const std::string data = testsupport::MakeTestBytes(size, 11);
  testsupport::DownloadServer server;
  server.AddFile("big.bin", data);
  server.Configure([](testsupport::DownloadServer::Options& o) { o.throttleBytesPerSec = 3u << 20; });
  ASSERT_TRUE(server.Start());
  const std::string target = testsupport::MakeTempDir("crash") + "/big.bin";
  const std::vector<std::string> args{"--threads", "4", server.FileUrl("big.bin"), target};
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> extraMs(0, 1500);

  for (int kill = 0; kill < 3; ++kill) {
    SCOPED_TRACE(kill);
    ::unlink((target + ".dlindex").c_str());
    pid_t pid = SpawnDlget(args);
    ASSERT_GT(pid, 0);
    bool indexed = testsupport::WaitUntil([&] { return dltest::Exists(target + ".dlindex"); }, std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(extraMs(rng)));
    ::kill(pid, SIGKILL);
    int code = WaitExit(pid);
    ASSERT_TRUE(indexed);
    if (code == 0) break;  // finished before the kill landed
    EXPECT_EQ(code, 128 + SIGKILL);
  }
  server.Configure([](testsupport::DownloadServer::Options& o) { o.throttleBytesPerSec = 0; });
  pid_t pid = SpawnDlget(args);  // no expected hash: only the index vouches for the bytes
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid), 0);
  EXPECT_TRUE(testsupport::ReadFile(target) == data) << "target differs from the served file";
  EXPECT_FALSE(dltest::Exists(target + ".tmp"));
}
