// dlget as a separate process, killed at random moments: the resume index must
// never claim bytes that are not in the temp file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "downloader_net_util.h"
#include "tests/support/net_util.h"

// Runs the dlget program as a child process, kills it with SIGKILL and starts it again, then
// compares the target with the bytes served. A run leaves only the temp file and the index beside
// the target for the next one, and those two must agree whenever the kill lands. Each round goes
// from spawning through waiting for a visible sign of progress to killing and reaping the child,
// and a last undisturbed run must exit with 0.
extern char** environ;

namespace {

pid_t SpawnDlget(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = DLGET_PATH;
  argv.push_back(prog.data());
  // posix_spawn takes writable char pointers, so the arguments are copied. The copy is complete
  // before any pointer is taken and lives until the spawn has returned; growing it in between
  // could leave argv dangling.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn returns the error number itself instead of setting errno. The pid has no defined
  // value after a failure, so it is put back to -1 for the callers' check.
  if (posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Follows the shell's convention: a child that exits gives its own code, one ended by a signal
// gives 128 plus the signal, so SIGKILL (9) gives 137. It also reaps the child, so it can be
// called once per pid.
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

  // Each round begins by deleting the index, otherwise the wait below would be satisfied by the
  // previous round's file. The final run therefore resumes from the last killed run alone.
  for (int kill = 0; kill < 3; ++kill) {
    SCOPED_TRACE(kill);
    ::unlink((target + ".dlindex").c_str());
    pid_t pid = SpawnDlget(args);
    ASSERT_GT(pid, 0);
    bool indexed =
        testsupport::WaitUntil([&] { return dltest::Exists(target + ".dlindex"); }, std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(extraMs(rng)));
    ::kill(pid, SIGKILL);
    // The child is reaped before the assertion, which may leave the test at once.
    int code = WaitExit(pid);
    ASSERT_TRUE(indexed);
    if (code == 0) break;  // finished before the kill landed
    EXPECT_EQ(code, 128 + SIGKILL);
  }
  server.Configure([](testsupport::DownloadServer::Options& o) { o.throttleBytesPerSec = 0; });
  pid_t pid = SpawnDlget(args);  // no expected hash: only the index vouches for the bytes
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid), 0);
  // Comparing inside EXPECT_TRUE keeps a failure from printing 64 MiB of data.
  EXPECT_TRUE(testsupport::ReadFile(target) == data) << "target differs from the served file";
  EXPECT_FALSE(dltest::Exists(target + ".tmp"));
}

namespace {

// A resume index over `size` bytes as a run would have saved it.
void WriteIndex(const std::string& target, const std::string& url, int64_t size, const nlohmann::json& slices,
                int64_t updateTime) {
  nlohmann::json index = {{"content_md5", ""},
                          {"file_size", size},
                          {"redirect_url", ""},
                          {"slices", slices},
                          {"target_tmp_file_path", target + ".tmp"},
                          {"update_time", updateTime},
                          {"url", url}};
  // The JSON follows the marker directly, and the keys must be those the loader reads, or the test
  // would meet a refusal of another kind than the one it wants.
  testsupport::WriteFile(target + ".dlindex", "DOWNLOADER:SLICED-FILE-RESUME(1.0)" + index.dump());
}

}  // namespace

// A run that re-creates the temp file over a refused or dropped plan is killed
// as soon as its new request reaches the server; the next plain run must not
// take the old index's word for bytes that were zeroed.
TEST(DlE2eCrash, KillRightAfterTheTempFileIsRecreatedNeverGivesAWrongFile) {
  const int64_t size = 200000;
  const std::string data = testsupport::MakeTestBytes(size, 21);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  struct Row {
    const char* name;
    std::function<void(const std::string& target, const std::string& url)> prepare;
    std::vector<std::string> firstArgs;
    std::function<void(testsupport::DownloadServer::Options&)> firstServer;
    // An index refused for its age costs no request, so the first GET already belongs to the new
    // plan. When the server ignores ranges, the first GET belongs to the resumed plan and the
    // second to the new one.
    int getsAtKill;
  } rows[] = {
      {"index refused as too old",
       [&](const std::string& target, const std::string& url) {
         // The old index claims all 200000 bytes and the temp file really holds them until the
         // first run zeroes it. The index is an hour old against a limit of 60 seconds, but the
         // second run sets no limit, so an index left behind could be accepted over zeros.
         testsupport::WriteFile(target + ".tmp", data);
         WriteIndex(target, url, size, {{{"begin", 0}, {"capacity", size}, {"end", -1}}}, now - 3600);
       },
       {"--expire", "60"},
       [](testsupport::DownloadServer::Options& o) { o.stallAfterHeaders = true; },
       1},
      {"server ignores ranges",
       [&](const std::string& target, const std::string& url) {
         // Bytes 0 to 99999 are real and claimed as stored; the two slices from 100000 and 150000
         // are empty and still need a request.
         testsupport::WriteFile(target + ".tmp", data.substr(0, size / 2) + std::string(size / 2, '\0'));
         WriteIndex(target, url, size,
                    {{{"begin", 0}, {"capacity", size / 2}, {"end", size / 2 - 1}},
                     {{"begin", size / 2}, {"capacity", 0}, {"end", size * 3 / 4 - 1}},
                     {{"begin", size * 3 / 4}, {"capacity", 0}, {"end", -1}}},
                    now);
       },
       {},
       [](testsupport::DownloadServer::Options& o) {
         o.ignoreRange = true;
         // At this rate 200000 bytes take about ten seconds, which leaves time to kill the run
         // before it finishes.
         o.throttleBytesPerSec = 20000;
       },
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::DownloadServer server;
    server.AddFile("f.bin", data);
    ASSERT_TRUE(server.Start());
    const std::string url = server.FileUrl("f.bin");
    const std::string target = testsupport::MakeTempDir("recreate") + "/f.bin";
    row.prepare(target, url);
    server.Configure(row.firstServer);
    std::vector<std::string> args = row.firstArgs;
    args.push_back(url);
    args.push_back(target);
    pid_t pid = SpawnDlget(args);
    ASSERT_GT(pid, 0);
    // The new plan's request is made after the temp file was re-created.
    bool reached =
        testsupport::WaitUntil([&] { return server.CountRequests("GET") >= row.getsAtKill; }, std::chrono::seconds(20));
    ::kill(pid, SIGKILL);
    // Requires death by the signal: a run that ended by itself before the kill would prove
    // nothing.
    EXPECT_EQ(WaitExit(pid), 128 + SIGKILL);
    ASSERT_TRUE(reached);

    // Assigning fresh options clears the stall, the ignored ranges and the throttle together, so
    // the second run meets an ordinary server.
    server.Configure([](testsupport::DownloadServer::Options& o) { o = testsupport::DownloadServer::Options(); });
    pid = SpawnDlget({url, target});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 0);
    EXPECT_TRUE(testsupport::ReadFile(target) == data) << "target differs from the served file";
  }
}
