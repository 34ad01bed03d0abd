// Crashes of a child program with the launcher's handler: the dump file, its
// streams, the uploader's arguments and the crash event, for each kind of
// fault; then the variants (debugger, no uploader, untrusted uploader, no
// key, two crashes, a hanging event).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/aescipher.h"
#include "tests/crash/minidump_reader.h"
#include "tests/support/child_process.h"
#include "tests/support/listing.h"
#include "tests/support/mock_collector.h"
#include "tests/support/sysfs_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_deploy_conf.h"

namespace {

// Copies the crasher and a stub uploader into a fresh folder, lets the crasher die and checks what
// it leaves behind. Crash goes through Run, which starts the child and waits for it; the tests
// then read the dump folder, the uploader's record and event.json. The record may come late and is
// polled for, while the other files are read once the child has ended, so run.exited is asserted
// first. This key goes into deploy.conf for the crasher and into Decipher for the test, so both
// sides must use the same one.
const char kKey[] = "TestCipherKey-16";

// The defaults also stand for a child that could not be started, so asserting exited catches both
// that and an overrun deadline. The status means something only when exited is true.
struct RunResult {
  pid_t pid = -1;
  int status = 0;
  bool exited = false;  // within the deadline
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The mode is set by chmod after the write because chmod, unlike file creation, is not narrowed by
// the umask. The uploader tests depend on the exact write bits.
bool CopyExecutable(const std::string& from, const std::string& to, mode_t mode) {
  if (!testsupport::WriteFile(to, testsupport::ReadFile(from))) return false;
  return chmod(to.c_str(), mode) == 0;
}

std::string Decipher(const std::string& hex) {
  AesCipher cipher(kKey);
  std::string plain;
  cipher.DecryptString(hex, plain);
  return plain;
}

// Empty text gives false, so a caller that allows an empty field has to test for that itself, as
// ParseDumpName does for the MAC.
bool AllOf(const std::string& text, const char* allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

// Checks "varnelmtolvane-v<a.b.c.d>-<12 hex>-<32 hex>-<8 digits>-<6 digits>-<pid>-<tid>.dmp";
// gives the date and the tid.
bool ParseDumpName(const std::string& name, pid_t pid, std::string& date, uint32_t& tid) {
  const std::string prefix = "varnelmtolvane-v";
  const std::string suffix = ".dmp";
  // The length test stands before the suffix comparison: on a shorter name the subtraction would
  // wrap around and compare would throw. It also keeps prefix and suffix from sharing characters.
  if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  std::vector<std::string> parts;
  std::istringstream in(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
  for (std::string part; std::getline(in, part, '-');) parts.push_back(part);
  // getline keeps empty fields in the middle, so a name starting "varnelmtolvane-v--" still gives
  // seven parts, the first two empty. An empty last field is dropped, so a name without a tid
  // gives six and is refused. The indexes below rely on this count.
  if (parts.size() != 7) return false;
  std::vector<std::string> version;
  std::istringstream v(parts[0]);
  for (std::string number; std::getline(v, number, '.');) version.push_back(number);
  const char* digits = "0123456789";
  const char* hex = "0123456789ABCDEF";
  // Version and MAC are empty when the program has no version or the machine no adapter.
  bool ok = version.empty() || version.size() == 4;
  for (const std::string& number : version) ok = ok && AllOf(number, digits);
  ok = ok && (parts[1].empty() || (parts[1].size() % 2 == 0 && AllOf(parts[1], hex)));
  ok = ok && parts[2].size() == 32 && AllOf(parts[2], hex);
  ok = ok && parts[3].size() == 8 && AllOf(parts[3], digits) && parts[4].size() == 6 && AllOf(parts[4], digits);
  ok = ok && parts[5] == std::to_string(pid) && AllOf(parts[6], digits);
  if (!ok) return false;
  // The outputs are written only once every field has passed, so a refused name leaves the
  // caller's values as they were. The digit check also keeps stoul from seeing text that is not a
  // number.
  date = parts[3];
  tid = static_cast<uint32_t>(std::stoul(parts[6]));
  return true;
}

class CrashTest : public ::testing::Test {
 protected:
  // m_folder ends in a slash and file names are appended directly, while m_work has none. Keeping
  // the two apart lets a test tell the inherited working directory from the program's own folder.
  void SetUp() override {
    m_folder = testsupport::MakeTempDir("launcher") + "/";
    m_work = testsupport::MakeTempDir("work");
    ASSERT_TRUE(CopyExecutable(VARNEL_CRASHER, m_folder + "Launcher", 0755));
    ASSERT_TRUE(CopyExecutable(VARNEL_STUB_UPLOADER, m_folder + "PcGameNimbrel32", 0755));
    WriteDeployConf(true);
  }

  // Without the key the section is still written, only with no cipher_key in it. ASSERT_TRUE needs
  // a void function, and a failure leaves this helper, not the test that called it.
  void WriteDeployConf(bool withKey) {
    ASSERT_TRUE(
        testsupport::WriteFile(m_folder + "deploy.conf",
                               std::string("[SECRETS]\n") + (withKey ? "cipher_key=" + std::string(kKey) : "") + "\n"));
  }

  // Runs the crasher from the work folder; waits up to timeoutSeconds.
  RunResult Run(const std::vector<std::string>& args, int timeoutSeconds = 30,
                const std::vector<std::string>& env = {}) {
    testsupport::Child::Options options;
    options.cwd = m_work;
    for (const std::string& assignment : env) {
      // Splits at the first '=': "CRASHER_EVENT=hang" has it at index 13 and gives "CRASHER_EVENT"
      // and "hang". Later '=' signs stay in the value, and an entry without one gets an empty
      // value.
      const size_t equals = assignment.find('=');
      options.env[assignment.substr(0, equals)] = equals == std::string::npos ? "" : assignment.substr(equals + 1);
    }
    // Set after the caller's entries, so these two win. ASan must leave the fault signals to the
    // launcher's handler, and with abort_on_error its own findings end in SIGABRT, which the
    // handler sees too.
    options.env["ASAN_OPTIONS"] = "handle_segv=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0:abort_on_error=1";
    options.env["VARNEL_DEPLOY_CONF"] = m_folder + "deploy.conf";
    testsupport::Child child;
    RunResult result;
    if (!child.Start(args, options)) return result;
    child.Wait(timeoutSeconds * 1000);
    result.pid = child.pid();
    result.status = child.status();
    result.exited = child.exited();
    return result;
  }

  RunResult Crash(const std::string& mode, const std::vector<std::string>& env = {}) {
    return Run({m_folder + "Launcher", mode}, 30, env);
  }

  std::string DumpFolder() const { return m_folder + "LauncherLog/dump"; }
  std::vector<std::string> Dumps() const { return testsupport::ListFolder(DumpFolder()); }

  // The uploader's record, waited for up to 10 s; "" when it never came.
  std::string UploaderRecord(int waitMs = 10000) const {
    // Polls because the uploader runs on its own and may write after the crasher has ended. With
    // waitMs 500 the file is looked for 26 times, at 0, 20 and so on up to 500; tests that expect
    // no uploader pass this short wait, as they always use it up.
    const std::string path = m_folder + "uploader_args.txt";
    for (int waited = 0; waited <= waitMs; waited += 20) {
      if (access(path.c_str(), F_OK) == 0) return testsupport::ReadFile(path);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }

  std::string m_folder;
  std::string m_work;
};

struct FaultRow {
  const char* mode;
  int signalNumber;
};

class CrashKinds : public CrashTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(CrashKinds, LeavesOneDumpStartsTheUploaderAndSendsTheEventLast) {
  const FaultRow row = GetParam();
  const RunResult run = Crash(row.mode);
  ASSERT_TRUE(run.exited);
  // The process has to die by the signal itself. A crasher whose fault never came would return 3
  // from main and fail here.
  ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
  EXPECT_EQ(WTERMSIG(run.status), row.signalNumber);

  const std::vector<std::string> dumps = Dumps();
  ASSERT_EQ(dumps.size(), 1u);
  std::string day;
  uint32_t tid = 0;
  ASSERT_TRUE(ParseDumpName(dumps[0], run.pid, day, tid)) << dumps[0];
  // On Linux the main thread's id equals the process id, so the two differ only in the mode that
  // faults in a second thread.
  if (std::string(row.mode) != "thread")
    EXPECT_EQ(tid, static_cast<uint32_t>(run.pid));
  else
    EXPECT_NE(tid, static_cast<uint32_t>(run.pid));

  const std::string dumpPath = DumpFolder() + "/" + dumps[0];
  // The folder and the dump must be open to their owner alone, since a dump holds memory of the
  // process.
  struct stat info {};
  ASSERT_EQ(stat(DumpFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(dumpPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const Minidump dump = ReadMinidump(testsupport::ReadFile(dumpPath));
  ASSERT_TRUE(dump.valid);
  // Only the low 16 bits are the format's version; the high half is left to whoever writes the
  // file.
  EXPECT_EQ(dump.version & 0xFFFF, 0xA793u);
  for (uint32_t stream : {3u, 4u, 5u, 6u, 7u, 0x47670004u, 0x47670009u})
    EXPECT_TRUE(dump.streams.count(stream)) << stream;
  EXPECT_EQ(dump.exceptionCode, static_cast<uint32_t>(row.signalNumber));
  EXPECT_EQ(dump.exceptionThreadId, tid);
  EXPECT_EQ(dump.threadCount, 1u);
  EXPECT_EQ(dump.threadId, tid);
  EXPECT_GT(dump.stackBytes, 0u);
  // The copied stack is capped at 64 KiB. The "overflow" row puts this to the test, as its
  // recursion uses at least 1 KiB per call until the stack is used up.
  EXPECT_LE(dump.stackBytes, 64u * 1024u);
  EXPECT_EQ(dump.architecture, 9);
  EXPECT_EQ(dump.platformId, 0x8201u);
  // abort and raise fault inside libc; the others in the crasher itself.
  if (row.signalNumber != SIGABRT) {
    // Stays false when the crasher is missing from the module list, so that fails as well. The
    // range is half open: an address equal to base + size already lies outside the module.
    bool inCrasher = false;
    for (const MinidumpModule& module : dump.modules) {
      if (module.name == m_folder + "Launcher") {
        inCrasher = dump.rip >= module.base && dump.rip < module.base + module.size;
        EXPECT_EQ(module.buildIdHex.size(), 40u);
      }
    }
    EXPECT_TRUE(inCrasher) << std::hex << dump.rip;
  }

  const std::vector<std::string> record = Lines(UploaderRecord());
  // Asserted, not just expected, because the fixed indexes below would otherwise run past the end.
  ASSERT_EQ(record.size(), 10u) << "six arguments, ppid, cwd, fds, blocked signals";
  EXPECT_EQ(record[0], "--dump_path");
  EXPECT_EQ(record[2], "--oss_key");
  EXPECT_EQ(record[4], "--oss_type");
  // An AES block is 16 bytes, or 32 hex digits, so each enciphered value is a whole number of
  // blocks. An empty value would pass here but fails the comparisons after it.
  for (int i : {1, 3, 5}) EXPECT_EQ(record[i].size() % 32, 0u) << record[i];
  EXPECT_EQ(Decipher(record[1]), dumpPath);
  EXPECT_EQ(Decipher(record[3]), "tool/pcgame/pclauncher_dmp/Quillmarch/32/" + day + "/1.6.0.0/" + dumps[0]);
  EXPECT_EQ(Decipher(record[5]), "2");
  // The parent is still the crashed process, so that process was alive when the uploader wrote its
  // record. It would be another pid had the process died first.
  EXPECT_EQ(record[6], "ppid=" + std::to_string(run.pid));
  EXPECT_EQ(record[7], "cwd=" + m_work);
  EXPECT_EQ(record[8], "fds=0,1,2,");
  EXPECT_EQ(record[9], "sigblk=0000000000000000") << "the handler's blocked signal must not reach the uploader";

  // The report process writes this line itself and looks for the dump just before, so dump_exists
  // being true shows the dump came before the event. The last check refuses a negative cost, which
  // a start time later than now would give.
  const std::string event = testsupport::ReadFile(m_folder + "event.json");
  EXPECT_NE(event.find("\"filename\":\"" + dumpPath + "\""), std::string::npos) << event;
  EXPECT_NE(event.find("\"dump_exists\":true"), std::string::npos);
  EXPECT_EQ(event.find("\"cost\":-"), std::string::npos);
}

// The mode becomes the end of the test's name, so it has to be unique and made of letters and
// digits. The "overflow" row can only pass if the handler runs on a stack of its own, the normal
// one being used up.
INSTANTIATE_TEST_SUITE_P(Faults, CrashKinds,
                         ::testing::Values(FaultRow{"null", SIGSEGV}, FaultRow{"abort", SIGABRT},
                                           FaultRow{"fpe", SIGFPE}, FaultRow{"overflow", SIGSEGV},
                                           FaultRow{"thread", SIGSEGV}),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.mode); });

TEST_F(CrashTest, LldbNamesTheCrashingFunction) {
  const RunResult run = Crash("null");
  ASSERT_TRUE(run.exited);
  const std::vector<std::string> dumps = Dumps();
  ASSERT_EQ(dumps.size(), 1u);
  const std::string out = m_work + "/lldb.txt";
  // lldb gets an empty input so it cannot wait for a command, and timeout returns a non-zero
  // status if it hangs, which fails the assertion. The output goes to a file so that a failure can
  // show it.
  const std::string command =
      "timeout 60 lldb --batch -c '" + DumpFolder() + "/" + dumps[0] + "' -o bt </dev/null >'" + out + "' 2>&1";
  ASSERT_EQ(system(command.c_str()), 0) << testsupport::ReadFile(out);
  const std::string text = testsupport::ReadFile(out);
  EXPECT_NE(text.find("CrashByNullWrite"), std::string::npos) << text;
  EXPECT_NE(text.find("crasher.cpp"), std::string::npos) << text;
}

TEST_F(CrashTest, UnderADebuggerNoDumpIsWritten) {
  // gdb is told to hand SIGSEGV on without stopping, so the program receives the signal as it
  // would without gdb. The pid and status in run belong to gdb here, so only the files tell what
  // the launcher did.
  const RunResult run = Run({"gdb", "-batch", "-nx", "-ex", "handle SIGSEGV nostop noprint pass", "-ex", "run",
                             "--args", m_folder + "Launcher", "null"},
                            60);
  ASSERT_TRUE(run.exited);
  EXPECT_TRUE(Dumps().empty());
  EXPECT_EQ(access((m_folder + "event.json").c_str(), F_OK), -1);
}

TEST_F(CrashTest, WithoutAnUploaderTheDumpStaysAndTheEventIsSent) {
  ASSERT_EQ(unlink((m_folder + "PcGameNimbrel32").c_str()), 0);
  ASSERT_TRUE(Crash("null").exited);
  EXPECT_EQ(Dumps().size(), 1u);
  EXPECT_NE(testsupport::ReadFile(m_folder + "event.json").find("\"filename\""), std::string::npos);
}

TEST_F(CrashTest, AnUploaderOthersMayWriteIsNotStarted) {
  // Differs from SetUp's 0755 only in the group's write bit, so that bit alone must stop the
  // start. The crasher's report process waits 3 s by default for a record while an executable
  // uploader is present, and this counts towards the 30 s limit.
  ASSERT_EQ(chmod((m_folder + "PcGameNimbrel32").c_str(), 0775), 0);
  ASSERT_TRUE(Crash("null").exited);
  EXPECT_EQ(Dumps().size(), 1u);
  EXPECT_EQ(UploaderRecord(500), "");
  EXPECT_NE(testsupport::ReadFile(m_folder + "event.json").find("\"filename\""), std::string::npos);
}

TEST_F(CrashTest, AnUploaderThatIsALinkIsNotStarted) {
  const std::string otherFolder = testsupport::MakeTempDir("elsewhere");
  const std::string elsewhere = otherFolder + "/PcGameNimbrel32";
  // The file moved is the same one SetUp made, with its mode unchanged, so only the link can be
  // the reason for the refusal. A stub started through the link might record itself in either
  // folder, so both are checked.
  ASSERT_EQ(rename((m_folder + "PcGameNimbrel32").c_str(), elsewhere.c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (m_folder + "PcGameNimbrel32").c_str()), 0);
  ASSERT_TRUE(Crash("null").exited);
  EXPECT_EQ(Dumps().size(), 1u);
  EXPECT_EQ(UploaderRecord(500), "");
  EXPECT_EQ(access((otherFolder + "/uploader_args.txt").c_str(), F_OK), -1);
  EXPECT_NE(testsupport::ReadFile(m_folder + "event.json").find("\"filename\""), std::string::npos);
}

// No version record and no Ethernet adapter: those fields of the name stay
// empty, as the names' readers expect, instead of made-up zeros.
TEST_F(CrashTest, UnknownVersionAndMacLeaveTheirFieldsEmpty) {
  ASSERT_TRUE(CopyExecutable(VARNEL_CRASHER_WITHOUT_VERSION, m_folder + "Launcher", 0755));
  testsupport::SysfsFixture sysfs;
  // The loopback interface is the only one the crasher finds, because CRASHER_SYSFS makes it read
  // this tree instead of the machine's own.
  sysfs.AddInterface({"lo", 772, "00:00:00:00:00:00", 1});
  const RunResult run = Crash("null", {"CRASHER_SYSFS=" + sysfs.root()});
  ASSERT_TRUE(run.exited);
  const std::vector<std::string> dumps = Dumps();
  ASSERT_EQ(dumps.size(), 1u);
  const std::string prefix = "varnelmtolvane-v--";
  EXPECT_EQ(dumps[0].compare(0, prefix.size(), prefix), 0) << dumps[0];
  std::string day;
  uint32_t tid = 0;
  EXPECT_TRUE(ParseDumpName(dumps[0], run.pid, day, tid)) << dumps[0];
  const std::vector<std::string> record = Lines(UploaderRecord());
  ASSERT_EQ(record.size(), 10u);
  // The empty version leaves its place in the path, hence the two slashes after the day.
  EXPECT_EQ(Decipher(record[3]), "tool/pcgame/pclauncher_dmp/Quillmarch/32/" + day + "//" + dumps[0]);
}

TEST_F(CrashTest, WithoutACipherKeyTheUploaderIsNotStarted) {
  // Replaces the file from SetUp before the crasher starts. The dump and the event must not depend
  // on the key, so both are still expected.
  WriteDeployConf(false);
  ASSERT_TRUE(Crash("null").exited);
  EXPECT_EQ(Dumps().size(), 1u);
  EXPECT_EQ(UploaderRecord(500), "");
  EXPECT_NE(testsupport::ReadFile(m_folder + "event.json").find("\"filename\""), std::string::npos);
}

TEST_F(CrashTest, TwoCrashesInOneSecondWriteTwoFiles) {
  // With no uploader the report process skips its wait, so the two runs follow each other closely.
  // Equal date and time fields must then not lead to one name, which the pid field prevents.
  ASSERT_EQ(unlink((m_folder + "PcGameNimbrel32").c_str()), 0);
  ASSERT_TRUE(Crash("null").exited);
  ASSERT_TRUE(Crash("null").exited);
  EXPECT_EQ(Dumps().size(), 2u);
}

TEST_F(CrashTest, ACrashingEventProcessLeavesOneDumpAndTheOriginalSignal) {
  ASSERT_EQ(unlink((m_folder + "PcGameNimbrel32").c_str()), 0);
  // The two faults differ on purpose: the launcher aborts while its report process dies of
  // SIGSEGV. Ending with SIGABRT therefore shows that the first signal was kept.
  const RunResult run = Crash("abort", {"CRASHER_EVENT=fault"});
  ASSERT_TRUE(run.exited);
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
  EXPECT_EQ(Dumps().size(), 1u);  // the report process writes none of its own
  // The report process faults before it gets to writing the event, so no file may appear.
  EXPECT_EQ(access((m_folder + "event.json").c_str(), F_OK), -1);
}

TEST_F(CrashTest, AHangingEventEndsWithTheWatchdogAndTheOriginalSignal) {
  const auto start = std::chrono::steady_clock::now();
  // The report process pauses forever, so only the watchdog, set to 1 s, can end the wait. The 10
  // s bound lies well below Run's own 30 s, so the run must have ended by itself and not by the
  // test's deadline.
  const RunResult run = Crash("null", {"CRASHER_EVENT=hang", "CRASHER_WATCHDOG=1"});
  ASSERT_TRUE(run.exited);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  EXPECT_EQ(Dumps().size(), 1u);
}

TEST_F(CrashTest, ACrashDuringExitAfterTheKeyWasWipedStartsNoUploader) {
  // main returns 0 in this mode and the fault comes from an atexit function, so the handler must
  // still work while the process is being torn down.
  const RunResult run = Crash("exit");
  ASSERT_TRUE(run.exited);
  ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
  EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
  EXPECT_EQ(Dumps().size(), 1u);
  // Arguments enciphered with a wiped key could never be read back.
  EXPECT_EQ(UploaderRecord(500), "");
  EXPECT_NE(testsupport::ReadFile(m_folder + "event.json").find("\"filename\""), std::string::npos);
}

// Crashes while the crashing thread holds a lock the event path would need
// (the logger's; the heap's): the event still reaches the collector, from the
// crash-report process, and the process still ends by its own signal.
TEST_F(CrashTest, FaultsUnderTheLoggerOrHeapLockStillReachTheCollector) {
  // The other tests' deploy.conf names no collector, so their report process stops after
  // event.json. Here it gets a base URL and goes on to the real send.
  testsupport::MockCollector collector("test-app-id", "test-topic-id");
  ASSERT_TRUE(collector.Start());
  // Its cipher key is kKey.
  ASSERT_TRUE(testsupport::WriteTestDeployConf(m_folder + "deploy.conf", collector.BaseUrl()));
  const FaultRow rows[] = {{"log", SIGSEGV}, {"heap", SIGABRT}};
  // Both rows use the same folder and nothing is removed from it, so the count must be 1 after the
  // first and 2 after the second.
  size_t expectedDumps = 0;
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.mode);
    // Otherwise the second row would find the first row's record and pass without an uploader. The
    // result is ignored because the first row has no file to remove.
    unlink((m_folder + "uploader_args.txt").c_str());
    // Under ASan the damaged heap is ASan's finding; it aborts into our handler.
    const RunResult run = Crash(row.mode, {"CRASHER_WATCHDOG=20"});
    ASSERT_TRUE(run.exited);
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
    EXPECT_EQ(WTERMSIG(run.status), row.signalNumber);
    ASSERT_EQ(Dumps().size(), ++expectedDumps);
    EXPECT_NE(UploaderRecord().find("--dump_path"), std::string::npos);
    // The collector keeps the bodies of both rows, so the event must carry this run's pid. Both
    // texts have to be in the same body; found in two separate ones they prove nothing.
    bool delivered = false;
    for (const std::string& body : collector.DeliveredBodies()) {
      delivered = delivered || (body.find("generate_mini_dump.api") != std::string::npos &&
                                body.find(std::to_string(run.pid)) != std::string::npos);
    }
    EXPECT_TRUE(delivered) << "no crash event for pid " << run.pid;
  }
  // The id is set in the crashing program but sent by another process, so finding it shows that it
  // was handed over.
  for (const std::string& body : collector.DeliveredBodies()) {
    EXPECT_NE(body.find("00112233445566778899AABBCCDDEEFF"), std::string::npos) << "the crashed run's trace id";
  }
}

}  // namespace
