/*
 * Runs loggers on a fixed clock, temporary folders and sinks that store their lines in vectors, so
 * that file names and whole lines can be compared exactly. Concurrent writers number their lines,
 * and a parser then finds any line that is torn, lost or doubled. What belongs to a whole process,
 * such as being traced or the process-wide logger, is tested in a forked child that reports
 * through its exit code, a pipe or the log folder. The once-a-second cache of the traced state
 * also gets a counted probe and a clock moved by hand, so its limit is tested without waiting.
 */
#include "foundation/logger.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/debugoutput.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace {

// The first group is year, month, day, hour, minute, second and millisecond. Stamps pad it to
// "2024-01-05 09:05:03.  7", while the file name uses the bare numbers, "_2024_1_5.log".
const platform::FixedClock kJan5{{2024, 1, 5, 9, 5, 3, 7}, 1704445503007};

struct Captured {
  std::mutex mutex;
  std::vector<std::string> stdoutLines;
  std::vector<std::string> debuggerLines;
};

// The sinks keep the raw pointer, so the Captured must outlive the logger. The tests declare it
// first, which destroys it last.
LoggerOptions MakeOptions(const std::string& folder, int fileWanted, Captured* captured) {
  LoggerOptions options;
  options.logFolder = folder;
  options.fileLoggingWanted = fileWanted;
  options.clock = &kJan5;
  // The lock is needed because ThreadsWriteWholeLines logs from eight threads into one vector.
  options.stdoutSink = [captured](const std::string& line) {
    std::lock_guard<std::mutex> lock(captured->mutex);
    captured->stdoutLines.push_back(line);
  };
  options.debuggerSink = [captured](const std::string& line) {
    std::lock_guard<std::mutex> lock(captured->mutex);
    captured->debuggerLines.push_back(line);
  };
  return options;
}

// Log files are named after the running binary, so the expected name is read from the process
// itself and survives a renamed test program.
std::string ExeName() { return fs::read_symlink("/proc/self/exe").filename().string(); }

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets the result be compared with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Splits on CR LF; fails the test on a bare LF.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // The text after the last CR LF is an unfinished line. It is reported and left out of the
    // result.
    if (end == std::string::npos) {
      ADD_FAILURE() << "text does not end with CR LF";
      break;
    }
    std::string line = text.substr(start, end - start);
    // The split takes CR LF pairs only, so an LF without its CR would still be inside the line
    // here.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    lines.push_back(line);
    start = end + 2;
  }
  return lines;
}

TEST(Logger, DailyFileWithStampedCrLfLinesAndNoProbeLeft) {
  const std::string folder = testsupport::MakeTempDir("LauncherLog") + "/";
  // A file that was already in the folder must survive the logger's write probe, both in name and
  // in content.
  ASSERT_TRUE(testsupport::WriteFile(folder + "debug.txt", "the user's own file"));
  Captured captured;
  CLogger logger(MakeOptions(folder, 1, &captured));
  ASSERT_TRUE(logger.IsEnabled());
  // The mask is 0x15 whenever these tests check a logger that has a file, and 0x16 for the one
  // made without a folder.
  EXPECT_EQ(logger.SinkMask(), 0x15);
  EXPECT_EQ(logger.FileName(), folder + ExeName() + "_2024_1_5.log");

  logger.Write(2, "/build/src/gamelauncher/main.cpp", 42, "wWinMain", "Log Start");
  // The wide text must arrive as UTF-8 in the file and in both sinks.
  logger.WriteW(2, "main.cpp", 7, "CGameLauncherWnd::InitWindow", L"语言 ok");
  // Level 3 must reach none of the three outputs, while levels 2 and 1 reach them all. The
  // expected lists below therefore hold three lines for four calls.
  logger.Write(3, "main.cpp", 8, "f", "above every sink's maximum");
  logger.Write(1, "main.cpp", 9, "f", "level one");

  const std::string first = "2024-01-05 09:05:03.  7 [main.cpp<42>wWinMain] : Log Start";
  const std::string second = "2024-01-05 09:05:03.  7 [main.cpp<7>CGameLauncherWnd::InitWindow] : 语言 ok";
  const std::string third = "2024-01-05 09:05:03.  7 [main.cpp<9>f] : level one";
  EXPECT_EQ(testsupport::ReadFile(logger.FileName()), first + "\r\n" + second + "\r\n" + third + "\r\n");
  EXPECT_EQ(captured.stdoutLines, (std::vector<std::string>{first, second, third}));
  EXPECT_EQ(captured.debuggerLines, (std::vector<std::string>{first, second, third}));

  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"debug.txt", ExeName() + "_2024_1_5.log"}));
  EXPECT_EQ(testsupport::ReadFile(folder + "debug.txt"), "the user's own file");
  // Owner read and write alone, 0600: other users of the machine cannot read the log.
  EXPECT_EQ(fs::status(logger.FileName()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Logger, TimeStampsPadMillisecondsWithSpaces) {
  // The milliseconds fill three places with spaces, not zeros: 7 gives ".  7", 45 gives ". 45" and
  // 999 gives ".999". The other fields are padded with zeros.
  const struct {
    platform::LocalTime time;
    const char* stamp;
  } cases[] = {
      {{2024, 1, 5, 9, 5, 3, 7}, "2024-01-05 09:05:03.  7"},
      {{2024, 12, 31, 23, 59, 59, 999}, "2024-12-31 23:59:59.999"},
      {{2025, 6, 1, 0, 0, 0, 0}, "2025-06-01 00:00:00.  0"},
      {{2025, 6, 1, 0, 0, 0, 45}, "2025-06-01 00:00:00. 45"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CLogger::TimeStamp(platform::FixedClock(c.time, 0)), c.stamp);
  }
}

TEST(Logger, SourceNameIsThePartAfterTheLastSeparator) {
  // Both slash kinds count as separators. One at index 0 is not cut, so "/main.cpp" stays whole,
  // while "src/" ends in its separator and leaves an empty name.
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/home/dev/varnel/foundation/logger.cpp", "logger.cpp"},
      {"gamelauncher/main.cpp", "main.cpp"},
      {"main.cpp", "main.cpp"},
      {"/main.cpp", "/main.cpp"},  // the only separator is the first character
      {"\\main.cpp", "\\main.cpp"},
      {"C:\\src\\Launcher\\main.cpp", "main.cpp"},
      {"src/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CLogger::SourceName(c.path), c.name) << c.path;
  EXPECT_EQ(CLogger::SourceName(nullptr), "");
}

TEST(Logger, UnwritableFolderFallsBackToTheDocumentsRoot) {
  const std::string documents = testsupport::TempHome() + "/Documents";
  fs::create_directories(documents);
  // A regular file where the folder is expected blocks it even for root.
  const std::string blocker = testsupport::TempRoot() + "/Launcher";
  ASSERT_TRUE(testsupport::WriteFile(blocker, "not a folder"));
  Captured captured;
  // The wanted folder lies below a regular file, so it cannot be created and the logger has to
  // move on to Documents.
  LoggerOptions options = MakeOptions(blocker + "/LauncherLog/", 1, &captured);
  CLogger logger(options);
  ASSERT_TRUE(logger.IsEnabled());
  EXPECT_EQ(logger.SinkMask(), 0x15);
  EXPECT_EQ(logger.FileName(), documents + "/" + ExeName() + "_2024_1_5.log");
  logger.Write(2, "a.cpp", 1, "F", "in Documents");
  EXPECT_NE(testsupport::ReadFile(logger.FileName()).find("in Documents\r\n"), std::string::npos);
  EXPECT_EQ(Entries(documents).size(), 1u) << "no probe file left behind";
}

TEST(Logger, NoWritableFolderLeavesTheLoggerDisabled) {
  const std::string blocker = testsupport::TempRoot() + "/blocker";
  ASSERT_TRUE(testsupport::WriteFile(blocker, "x"));
  // Documents is a file too, so neither probe can succeed.
  ASSERT_TRUE(testsupport::WriteFile(testsupport::TempHome() + "/Documents", "x"));
  // Taken after both blockers exist, so any difference afterwards would come from the logger.
  const auto before = Entries(testsupport::TempRoot());
  Captured captured;
  CLogger logger(MakeOptions(blocker + "/", 1, &captured));
  // With no folder to write to, the whole logger is off: the two sinks get nothing either. A log
  // file that merely fails to open is treated differently, as
  // UnopenableLogFileLosesOnlyTheFileLines shows.
  EXPECT_FALSE(logger.IsEnabled());
  logger.Write(2, "a.cpp", 1, "F", "dropped");
  logger.WriteW(2, "a.cpp", 1, "F", L"dropped");
  EXPECT_TRUE(captured.stdoutLines.empty());
  EXPECT_TRUE(captured.debuggerLines.empty());
  EXPECT_EQ(Entries(testsupport::TempRoot()), before);
}

TEST(Logger, LoggerMadeBeforeTheFolderIsSetWritesNoFile) {
  const std::string cwd = testsupport::MakeTempDir("cwd");
  const fs::path previous = fs::current_path();
  // A name built from an empty folder would be relative and land in the current folder, so the
  // test moves into an empty one where any stray file shows up. The current folder belongs to the
  // whole process and is put back below for the tests that follow.
  fs::current_path(cwd);
  {
    // The inner block destroys the logger before the folder is listed, so a file left at
    // destruction would be found too.
    Captured captured;
    CLogger logger(MakeOptions("", 0, &captured));
    EXPECT_TRUE(logger.IsEnabled());
    EXPECT_EQ(logger.SinkMask(), 0x16);
    logger.Write(2, "a.cpp", 3, "F", "console only");
    EXPECT_EQ(captured.stdoutLines.size(), 1u);
    EXPECT_EQ(captured.debuggerLines.size(), 1u);
  }
  fs::current_path(previous);
  EXPECT_TRUE(Entries(cwd).empty()) << "neither a log file nor a probe may be left in the current folder";
}

TEST(Logger, UnopenableLogFileLosesOnlyTheFileLines) {
  const std::string folder = testsupport::MakeTempDir("LauncherLog") + "/";
  // The folder itself is writable, so the logger's probe succeeds. Only opening the log file
  // fails, because a directory already has its name.
  fs::create_directories(folder + ExeName() + "_2024_1_5.log");  // a folder where the file should be
  Captured captured;
  CLogger logger(MakeOptions(folder, 1, &captured));
  EXPECT_TRUE(logger.IsEnabled());
  logger.Write(2, "a.cpp", 1, "F", "still on the console");
  EXPECT_EQ(captured.stdoutLines.size(), 1u);
  EXPECT_EQ(captured.debuggerLines.size(), 1u);
}

// Parses "<prefix><tag> <writer> line <index> xxx...x"; false for a broken line.
bool ParseCountedLine(const std::string& line, const std::string& tag, size_t padding, int& writer, size_t& index) {
  const std::string prefix = "2024-01-05 09:05:03.  7 [t.cpp<1>W] : " + tag + " ";
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  std::istringstream rest(line.substr(prefix.size()));
  std::string word, tail;
  if (!(rest >> writer >> word >> index >> tail) || word != "line") return false;
  std::string more;
  // The last word must be the full padding with nothing after it. A line cut short or mixed with
  // another writer's fails here.
  return tail == std::string(padding, 'x') && !(rest >> more);
}

// Every line of the file must be one whole line of some writer, each counted.
void ExpectWholeCountedLines(const std::string& text, const std::string& tag, size_t padding, size_t writers,
                             size_t perWriter) {
  // For each writer, one mark per line index. The order of lines between writers is left open.
  std::map<int, std::vector<bool>> seen;
  for (const std::string& l : CrLfLines(text)) {
    int writer = 0;
    size_t index = 0;
    // A failed ASSERT leaves this helper only; the calling test goes on with its next statement.
    ASSERT_TRUE(ParseCountedLine(l, tag, padding, writer, index)) << "broken line: " << l;
    auto& marks = seen[writer];
    marks.resize(perWriter);
    // Must come before marks is indexed, since a damaged number could point past its end.
    ASSERT_LT(index, perWriter);
    EXPECT_FALSE(marks[index]) << "line written twice";
    marks[index] = true;
  }
  // A writer with no line at all has no entry in the map, so the loop below could not miss it;
  // this count does.
  EXPECT_EQ(seen.size(), writers);
  for (auto& [writer, marks] : seen) {
    EXPECT_EQ(std::count(marks.begin(), marks.end(), true), static_cast<long>(perWriter)) << "writer " << writer;
  }
}

TEST(Logger, ThreadsWriteWholeLines) {
  const std::string folder = testsupport::MakeTempDir("LauncherLog") + "/";
  Captured captured;
  CLogger logger(MakeOptions(folder, 1, &captured));
  // Long lines make it likelier that writes without proper locking would show as torn ones.
  const std::string padding(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied because the loop changes it while threads run. The rest is
    // captured by reference, which holds because all threads are joined before those objects go
    // away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        logger.Write(2, "t.cpp", 1, "W", "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding);
      }
    });
  }
  // The file and the vector are read without a lock below, so every writer must have finished.
  for (auto& thread : threads) thread.join();
  ExpectWholeCountedLines(testsupport::ReadFile(logger.FileName()), "thread", padding.size(), 8, 1000);
  EXPECT_EQ(captured.stdoutLines.size(), 8000u);
}

TEST(Logger, TwoProcessesAppendToOneDaysFile) {
  const std::string folder = testsupport::MakeTempDir("LauncherLog") + "/";
  const std::string padding(300, 'x');
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Captured captured;
      LoggerOptions options = MakeOptions(folder, 1, &captured);
      // The child has its own copy of the memory, so the parent could not see lines captured here.
      // Empty sinks avoid storing them.
      options.stdoutSink = [](const std::string&) {};
      options.debuggerSink = [](const std::string&) {};
      CLogger logger(options);
      for (int i = 0; i < 2000; ++i) {
        logger.Write(2, "t.cpp", 1, "W", "process " + std::to_string(p) + " line " + std::to_string(i) + " " + padding);
      }
      // _exit skips destructors and the test framework's own shutdown. The lines must therefore
      // have left the process by the time Write returns, or the parent's count would fall short.
      _exit(logger.IsEnabled() ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Both children append to the same file, so it must hold 2 x 2000 = 4000 whole lines, with no
  // writer overwriting the other's.
  ExpectWholeCountedLines(testsupport::ReadFile(folder + ExeName() + "_2024_1_5.log"), "process", padding.size(), 2,
                          2000);
}

// The steady clock does not jump when the system time is set, so the waits below measure real time
// passed.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The traced state is read at most once a second: a tracer that arrives is
// seen by the first line of the next second, not by every line.
TEST(DebuggerOutput, ReachesStandardErrorWhileTracedSeenOnceASecond) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Standard error becomes the pipe, which lets the parent read exactly what the debugger output
    // wrote.
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    // Taken before the first output call, so the time since it is at least the age of the cached
    // state. Under 800 ms the cache is surely still fresh; after 1100 ms it has expired, with 100
    // ms to spare for the gap between the two moments.
    const int64_t first = SteadyMs();
    // Must write nothing, and leaves "not traced" in the cache for the next second.
    platform::OutputDebugString("untraced\r\n");
    if (platform::IsDebuggerAttached()) _exit(2);
    // The parent becomes this process's tracer.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
    // This query has to see the new tracer at once, so it cannot share the answer that the output
    // call keeps for a second.
    if (!platform::IsDebuggerAttached()) _exit(4);
    // Still the state read a moment ago (when the moment was short enough to tell).
    if (SteadyMs() - first < 800) platform::OutputDebugString("same second\r\n");
    while (SteadyMs() - first < 1100) usleep(20 * 1000);
    // The kept state is now too old, so this call reads it again, finds the tracer and writes the
    // one line the parent expects.
    platform::OutputDebugString("traced\r\n");
    _exit(0);
  }
  // The parent's copy of the write end must go, or the read loop would never see the end of the
  // pipe after the child exits.
  close(pipeFds[1]);
  std::string received;
  char buffer[256];
  ssize_t got;
  while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "2: tracer seen untraced, 3: ptrace refused, 4: tracer not seen";
  EXPECT_EQ(received, "traced\r\n");
}

// At namespace scope because the probe and clock lambdas below capture nothing.
int g_probes = 0;
int64_t g_fakeNowMs = 0;

TEST(DebuggerOutput, TracedStateCacheAsksItsProbeOnceASecond) {
  g_probes = 0;
  g_fakeNowMs = 5000;
  // The probe answers true on odd calls and false on even ones, so the value returned also tells
  // which call it came from.
  platform::TracedStateCache cache([] { return ++g_probes % 2 == 1; }, [] { return g_fakeNowMs; });
  for (int line = 0; line < 10000; ++line) EXPECT_TRUE(cache.Get());
  EXPECT_EQ(g_probes, 1);
  // At 5999 the answer is 999 ms old and still kept. One more millisecond makes it 1000, and the
  // probe is asked again.
  g_fakeNowMs += 999;
  EXPECT_TRUE(cache.Get());
  EXPECT_EQ(g_probes, 1);
  g_fakeNowMs += 1;
  EXPECT_FALSE(cache.Get());  // the second read's answer
  EXPECT_EQ(g_probes, 2);
}

// Runs only in a child started by the test below: the process-wide logger
// made from the process settings on first use.
TEST(LoggerProcess, DISABLED_ChildLogsThroughTheProcessSettings) {
  const char* folder = std::getenv("VARNEL_LOGGER_CHILD_FOLDER");
  ASSERT_NE(folder, nullptr);
  // Both settings must come before the first log macro, which makes the process-wide logger from
  // them.
  SetLogFolder(folder);
  SetFileLoggingWanted(1);
  VLOG(L"Log Start");
  VLOGA(std::string("narrow"));
  VLOGF("wWinMain", L"explicit function");
}

TEST(LoggerProcess, GetInstanceUsesTheSettingsMadeBeforeFirstUse) {
  const std::string folder = testsupport::MakeTempDir("LauncherLog") + "/";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child starts the program afresh instead of just going on after the fork, because it would
  // otherwise inherit a process-wide logger that an earlier test may have made.
  if (pid == 0) {
    setenv("VARNEL_LOGGER_CHILD_FOLDER", folder.c_str(), 1);
    freopen("/dev/null", "w", stdout);
    execl("/proc/self/exe", "foundation_tests", "--gtest_also_run_disabled_tests",
          "--gtest_filter=LoggerProcess.DISABLED_ChildLogsThroughTheProcessSettings", static_cast<char*>(nullptr));
    // Reached only if execl fails; the status check in the parent then fails.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto names = Entries(folder);
  ASSERT_EQ(names.size(), 1u);
  // The child uses the real clock, so the date in the name is not known here. Searching backwards
  // from position 0 checks that the name starts with the program's name.
  EXPECT_EQ(names[0].rfind(ExeName() + "_", 0), 0u) << names[0];
  const auto lines = CrLfLines(testsupport::ReadFile(folder + names[0]));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(" [logger_test.cpp<"), std::string::npos) << lines[0];
  // Google Test puts a test's code in a method called TestBody, which is the function name the
  // plain macro records. The third line carries the name passed by hand instead.
  EXPECT_NE(lines[0].find(">TestBody] : Log Start"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("] : narrow"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(">wWinMain] : explicit function"), std::string::npos) << lines[2];
}

}  // namespace
