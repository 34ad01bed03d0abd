#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "foundation/utils.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::wstring W(const std::string& s) { return Utf8ToUnicode(s); }

TEST(FindSubfolderPath, FindsFoldersOnlyIgnoringLetterCase) {
  const std::string root = testsupport::MakeTempDir("tree");
  fs::create_directories(root + "/a/b/VARNELPlatform64/inner");
  fs::create_directories(root + "/c/d");
  ASSERT_TRUE(testsupport::WriteFile(root + "/c/varnelplatform32", "a file, never a match"));
  ASSERT_TRUE(testsupport::WriteFile(root + "/c/d/VarnelPlatform32/x", "x"));

  EXPECT_EQ(FindSubfolderPath(L"varnelplatform64", W(root)), W(root + "/a/b/VARNELPlatform64"));
  EXPECT_EQ(FindSubfolderPath(L"VARNELPlatform32", W(root)), W(root + "/c/d/VarnelPlatform32"));
  EXPECT_EQ(FindSubfolderPath(L"inner", W(root + "/a")), W(root + "/a/b/VARNELPlatform64/inner"));
  EXPECT_EQ(FindSubfolderPath(L"missing", W(root)), L"");
  EXPECT_EQ(FindSubfolderPath(L"VARNELPlatform6", W(root)), L"");  // same prefix, shorter
  EXPECT_EQ(FindSubfolderPath(L"a", W(root + "/a")), L"");         // the folder itself is not an entry
}

TEST(FindSubfolderPath, LinkLoopsEndAndLinkedFoldersAreSearched) {
  const std::string root = testsupport::MakeTempDir("loop");
  fs::create_directories(root + "/top/mid");
  fs::create_directory_symlink(root + "/top", root + "/top/mid/back");  // to an ancestor
  fs::create_directory_symlink(root + "/top/mid", root + "/top/again");
  EXPECT_EQ(FindSubfolderPath(L"nowhere", W(root)), L"");

  const std::string other = testsupport::MakeTempDir("target");
  fs::create_directories(other + "/deep/Wanted");
  fs::create_directory_symlink(other, root + "/top/linked");
  EXPECT_EQ(FindSubfolderPath(L"wanted", W(root)), W(root + "/top/linked/deep/Wanted"));
}

TEST(FindSubfolderPath, UnlistableFolderGivesEmptyAndALine) {
  const std::string root = testsupport::MakeTempDir("bad");
  const std::string file = root + "/plain";
  ASSERT_TRUE(testsupport::WriteFile(file, "x"));
  for (const std::string& folder : {file, root + "/missing"}) {
    SCOPED_TRACE(folder);
    testing::internal::CaptureStderr();
    EXPECT_EQ(FindSubfolderPath(L"x", W(folder)), L"");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "无法访问文件夹: " + folder + "\n");
  }
}

TEST(FindSubfolderPath, UnlistableFolderBelowIsSkipped) {
  // A child that gives up root meets a folder it cannot list, in CI too.
  const std::string root = testsupport::MakeTempDir("skip");
  fs::create_directories(root + "/closed/inside");
  fs::create_directories(root + "/open/Wanted");
  if (geteuid() == 0) {
    // Only inside this test's own tree: never loosen folders above it.
    for (fs::path p = root; p.string().size() >= testsupport::TempRoot().size(); p = p.parent_path()) {
      struct stat st;
      if (stat(p.c_str(), &st) == 0 && (st.st_mode & 0001) == 0) chmod(p.c_str(), (st.st_mode & 07777) | 0001);
    }
    chmod((root + "/open").c_str(), 0755);
    chmod((root + "/open/Wanted").c_str(), 0755);
  }
  ASSERT_EQ(chmod((root + "/closed").c_str(), 0), 0);
  // The child's standard error goes to a file made here, writable by it.
  const std::string errors = testsupport::MakeTempDir("errors") + "/stderr.txt";
  ASSERT_TRUE(testsupport::WriteFile(errors, ""));
  ASSERT_EQ(chmod(errors.c_str(), 0666), 0);
  chmod(fs::path(errors).parent_path().c_str(), 0755);
  const int errorsFd = open(errors.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(errorsFd, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (dup2(errorsFd, 2) < 0) _exit(4);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    // Found whichever way readdir orders the two; the full walk meets the closed one.
    const std::string found = UnicodeToUtf8(FindSubfolderPath(L"wanted", W(root)));
    if (found != root + "/open/Wanted") _exit(1);
    if (!FindSubfolderPath(L"absent", W(root)).empty()) _exit(2);
    _exit(0);
  }
  close(errorsFd);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod((root + "/closed").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not found, 2: found absent, 3: could not drop root";
  const std::string line = "无法访问文件夹: " + root + "/closed\n";
  const std::string written = testsupport::ReadFile(errors);
  EXPECT_TRUE(written == line || written == line + line) << written;
}

// A child process started from an executable we own, killed and reaped at the end.
class Child {
 public:
  explicit Child(const std::string& program) {
    std::string arg0 = program;
    std::string arg1 = "30";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) m_pid = 0;
  }
  ~Child() { Stop(); }
  pid_t pid() const { return m_pid; }
  void Stop() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
      m_pid = 0;
    }
  }

 private:
  pid_t m_pid = 0;
};

std::string ExeOf(uint32_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

TEST(IsProcessRunning, MatchesFullPathLinkedPathAndBaseName) {
  // A uniquely named copy of sleep, so no other process on the machine matches.
  const std::string dir = testsupport::MakeTempDir("proc");
  const std::string name = "VarnelSleep" + std::to_string(getpid());
  const std::string program = dir + "/" + name;
  fs::copy_file("/bin/sleep", program);
  fs::create_symlink(program, dir + "/linked");
  Child child(program);
  ASSERT_GT(child.pid(), 0);
  // exec may still be under way: wait until /proc shows the new image.
  for (int i = 0; i < 500 && ExeOf(static_cast<uint32_t>(child.pid())) != program; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto expected = static_cast<uint32_t>(child.pid());
  const std::wstring cases[] = {
      W(program), W(dir + "//" + name), W(dir + "/linked"), W(name), W("varnelsleep" + std::to_string(getpid())),
  };
  for (const auto& target : cases) {
    SCOPED_TRACE(UnicodeToUtf8(target));
    EXPECT_EQ(IsProcessRunning(target), expected);
  }
  EXPECT_EQ(IsProcessRunning(W(dir + "/other/" + name)), 0u);
  child.Stop();
  EXPECT_EQ(IsProcessRunning(W(program)), 0u);
  EXPECT_EQ(IsProcessRunning(W(name)), 0u);
  EXPECT_EQ(IsProcessRunning(L""), 0u);
}

TEST(IsProcessRunning, BinPathFindsTheResolvedImage) {
  Child child("/bin/sleep");
  ASSERT_GT(child.pid(), 0);
  std::string real = fs::canonical("/bin/sleep").string();
  for (int i = 0; i < 500 && ExeOf(static_cast<uint32_t>(child.pid())) != real; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const uint32_t found = IsProcessRunning(L"/bin/sleep");
  ASSERT_NE(found, 0u);
  EXPECT_EQ(ExeOf(found), real);  // another sleep may come first; it is still a sleep
}

// PATH leads to recording stand-ins for xdg-open and x-www-browser: each call
// writes its argument count and arguments to a file of its own.
class OpenUrlTest : public testing::Test {
 protected:
  void SetUp() override {
    m_bin = testsupport::MakeTempDir("bin");
    m_calls = testsupport::MakeTempDir("calls");
    const char* path = getenv("PATH");
    m_oldPath = path ? path : "";
    setenv("PATH", m_bin.c_str(), 1);
  }
  void TearDown() override { setenv("PATH", m_oldPath.c_str(), 1); }

  void InstallRecorder(const std::string& name) {
    const std::string script = m_bin + "/" + name;
    ASSERT_TRUE(testsupport::WriteFile(
        script, "#!/bin/sh\nprintf '%s\\n' \"" + name + "\" \"$#\" \"$@\" > \"" + m_calls + "/call.$$\"\n"));
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  }

  // The recorded calls once `count` of them are there (at most 5 s), each as
  // "program|argc|arg".
  std::multiset<std::string> WaitForCalls(size_t count) {
    std::multiset<std::string> calls;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      calls.clear();
      for (const auto& entry : fs::directory_iterator(m_calls)) {
        std::string text = testsupport::ReadFile(entry.path().string());
        if (text.empty() || text.back() != '\n') break;  // still being written
        text.pop_back();
        for (auto& c : text) {
          if (c == '\n') c = '|';
        }
        calls.insert(text);
      }
      if (calls.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return calls;
  }

  std::string m_bin;
  std::string m_calls;
  std::string m_oldPath;
};

TEST_F(OpenUrlTest, OpensOnlyWebUrlsAndFoldersAsOneArgument) {
  InstallRecorder("xdg-open");
  const std::string folder = testsupport::MakeTempDir("open me");
  const std::string tricky = "https://a.example/x y?q=\"';$(touch pwned)&b=`id`";
  // Refused first, so a wrongly started one would be recorded before the last wait ends.
  const std::wstring refused[] = {
      L"",           L"file:///etc/passwd",  L"javascript:alert(1)", L"steam://run/6828",
      L"/bin/sleep", W(folder + "/missing"), L"httpx://a.example",   L"http:/a.example",
  };
  for (const auto& url : refused) OpenUrl(url);
  OpenUrl(L"http://a.example/p?x=1");
  OpenUrl(L"HTTPS://A.example");
  OpenUrl(W(tricky));
  OpenUrl(W(folder));
  const std::multiset<std::string> expected = {
      "xdg-open|1|http://a.example/p?x=1",
      "xdg-open|1|HTTPS://A.example",
      "xdg-open|1|" + tricky,
      "xdg-open|1|" + folder,
  };
  EXPECT_EQ(WaitForCalls(expected.size()), expected);
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(OpenUrlTest, FolderNamedLikeAnOptionAndBrowserFallback) {
  InstallRecorder("x-www-browser");  // no xdg-open on PATH
  const std::string root = testsupport::MakeTempDir("cwd");
  fs::create_directory(root + "/-n");
  const fs::path old = fs::current_path();
  fs::current_path(root);
  OpenUrl(L"-n");
  fs::current_path(old);
  OpenUrl(L"https://b.example/");
  const std::multiset<std::string> expected = {"x-www-browser|1|./-n", "x-www-browser|1|https://b.example/"};
  EXPECT_EQ(WaitForCalls(expected.size()), expected);
}

// The handler is not waited for by the caller, yet leaves no zombie behind.
TEST_F(OpenUrlTest, HandlerIsReapedOnceItEnds) {
  InstallRecorder("xdg-open");
  OpenUrl(L"https://c.example/");
  ASSERT_EQ(WaitForCalls(1).size(), 1u);
  const std::string file = fs::directory_iterator(m_calls)->path().filename().string();
  const pid_t pid = static_cast<pid_t>(std::stol(file.substr(file.find('.') + 1)));
  // A zombie still answers kill(pid, 0); a reaped child does not.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(kill(pid, 0), 0) << "handler " << pid << " was not reaped";
}

}  // namespace
