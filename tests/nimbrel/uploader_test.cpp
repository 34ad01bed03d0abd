// The built uploader against the aws4-checking fake S3: what lands in storage,
// what the console says, the exit code and the queue left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <string>
#include <vector>

#include "Nimbrel/sqlitemanager.h"
#include "tests/nimbrel/uploader_fixture.h"
#include "tests/support/temp_home.h"

namespace nimbreltest {
namespace {

// The prefix ends in a slash, so tests append a bare file name to get a whole storage key.
const std::string kKeyPrefix = "tool/pcgame/pclauncher_dmp/Quillmarch/32/20261217/1.6.0.0/";

// An empty part is found at position 0 of any text, so a table row that gives "" as its expected
// output matches whatever was printed.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts matches that do not overlap, since each search resumes part.size() characters later: "aa"
// is found twice in "aaaa". The part must not be empty, or the search would stay at the same
// position and the loop would not end.
int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Each test gets its own fake server, working folder, configuration and dump folder. Run and Queue
// read cwd and conf when called, so a test can reassign either one to redirect the runs and reads
// that follow.
class UploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to start first because the endpoint written into the configuration contains
    // its port. A fatal failure here also keeps the test body from running.
    ASSERT_TRUE(fake.Start()) << "fake S3 did not start (run scripts/setup for tests/s3/node_modules)";
    const StorageSection storage{fake.Endpoint(), FakeS3::kKeyId, FakeS3::kSecret, "dumps", FakeS3::kRegion};
    cwd = testsupport::MakeTempDir("launcher-cwd");
    // Both sections get the same values, so a run reaches this one fake whichever storage type it
    // selects.
    conf = WriteDeployConf(testsupport::MakeTempDir("conf"), storage, storage);
    dumps = testsupport::MakeTempDir("dump");
  }

  std::string Dump(const std::string& name, const std::string& bytes) {
    const std::string path = dumps + "/" + name;
    testsupport::WriteFile(path, bytes);
    return path;
  }
  RunResult Run(const std::vector<std::string>& args) { return RunUploader(args, cwd, conf); }
  std::vector<NimbrelRecord> Queue() { return ReadQueue(cwd); }
  // Queue() returns no rows both for an empty database and for a missing one. This check tells
  // them apart, which shows whether a run stopped before it created the file.
  bool QueueExists() {
    struct stat info {};
    return stat((cwd + "/PcNimbrel.db").c_str(), &info) == 0;
  }

  FakeS3 fake;
  std::string cwd, conf, dumps;
};

TEST_F(UploaderTest, UploadsTheDumpUnderItsKeySignedWithAnUnsignedPayload) {
  const struct {
    const char* name;
    std::string file;
    // A std::string is needed for the embedded NUL in the first row: 4 letters, 4 control bytes
    // and 6 letters make the explicit length 14. Built from the literal alone, the string would
    // end after "MDMP".
    std::string bytes;
    std::string key;
  } rows[] = {
      {"launcher's key", "varnelmtolvane-v1.6.0.0-0A1B2C3D4E5F-0123-20261217-093012-1234-5678.dmp",
       std::string("MDMP\0\1\2\3binary", 14), kKeyPrefix + "varnelmtolvane-v1.6.0.0-0123.dmp"},
      {"non-ASCII dump path and key with blank, plus and tilde", "崩溃 dump.dmp", "crash bytes",
       kKeyPrefix + "崩溃 a+b~c.dmp"},
      {"zero-byte dump", "empty.dmp", "", kKeyPrefix + "empty.dmp"},
      {"3 MB dump, sent after Expect: 100-continue", "big.dmp", std::string(3 << 20, '\x5a'), kKeyPrefix + "big.dmp"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one server whose request log keeps growing, so each row compares against the
    // count taken just before its run.
    const size_t before = fake.Requests().size();
    const RunResult r = Run(LauncherArgs(Dump(row.file, row.bytes), row.key));
    // The uploader returns 1 for a dump that was sent; the refused and failed runs in these tests
    // return 0, the reverse of the usual convention.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(CountOf(r.out, "使用亚马逊"), 1);
    // The ETag is printed with its own quotes and must equal the MD5 of the body; for the
    // zero-byte row that is the MD5 of no bytes.
    EXPECT_TRUE(Contains(r.out, "OssTool::putObject success, ETag:\"" + Md5Hex(row.bytes) + "\"\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "数据库初始化成功: PcNimbrel.db\n")) << r.out;
    EXPECT_EQ(fake.Stored(row.key), row.bytes);

    const auto requests = fake.Requests();
    // This has to be a fatal check, since back() on an empty list is undefined. One more entry
    // than before also shows that the upload took a single attempt.
    ASSERT_EQ(requests.size(), before + 1);
    const Json::Value& request = requests.back();
    EXPECT_TRUE(request["sigOk"].asBool());
    EXPECT_EQ(request["key"].asString(), row.key);
    // The bucket goes into the host name as its first label, in front of the endpoint's host, and
    // not into the path.
    EXPECT_EQ(request["host"].asString(), "dumps.s3.localhost:" + std::to_string(fake.server.port()));
    const Json::Value& headers = request["headers"];
    // With this value the signature does not cover the body, so a valid signature says nothing
    // about the bytes sent; the comparison with the stored object does that.
    EXPECT_EQ(headers["x-amz-content-sha256"].asString(), "UNSIGNED-PAYLOAD");
    EXPECT_EQ(headers["content-type"].asString(), "binary/octet-stream");
    // For the 3 MB row this is 3 << 20, which is 3145728.
    EXPECT_EQ(headers["content-length"].asString(), std::to_string(row.bytes.size()));
    // Only the tail of the credential scope is compared, because the date in front of the region
    // changes from day to day.
    EXPECT_TRUE(Contains(headers["authorization"].asString(), std::string("/") + FakeS3::kRegion + "/s3/aws4_request"));
    for (const auto& name : headers.getMemberNames()) {
      // rfind with position 0 can match only at the start, so it works as a prefix test and
      // catches every x-amz-checksum variant.
      EXPECT_FALSE(name == "content-md5" || name.rfind("x-amz-checksum", 0) == 0 || name == "x-amz-security-token")
          << name;
    }
  }
  EXPECT_TRUE(Queue().empty());
}

// The fake checks signatures against its own secret, so a configuration with another secret yields
// a mismatch. The run must then report the service's message, queue the dump and exit with 0.
TEST_F(UploaderTest, RefusedUploadIsQueuedWithTheServicesMessage) {
  const StorageSection wrong{fake.Endpoint(), FakeS3::kKeyId, "not-the-secret", "dumps", FakeS3::kRegion};
  conf = WriteDeployConf(testsupport::MakeTempDir("conf"), wrong, wrong);
  const std::string dump = Dump("a.dmp", "A");
  const RunResult r = Run(LauncherArgs(dump, kKeyPrefix + "a.dmp"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Contains(r.out, "OssTool::putObject failed: The request signature we calculated does not match"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "Nimbrel记录插入成功\n"));
  EXPECT_TRUE(Contains(r.err, "dump文件发送失败"));
  // A signature refusal is final: one request, where a 503 gets further attempts.
  EXPECT_EQ(fake.Requests().size(), 1u);
  const auto rows = Queue();
  ASSERT_EQ(rows.size(), 1u);
  // The path and key were passed as cipher hex, but the row read back holds them as plain text.
  EXPECT_EQ(rows[0].dumpPath, dump);
  EXPECT_EQ(rows[0].ossPath, kKeyPrefix + "a.dmp");
  EXPECT_EQ(rows[0].status, 0);
  // No credential reaches the console.
  for (const std::string& secret : {std::string("not-the-secret"), std::string(FakeS3::kKeyId)}) {
    EXPECT_FALSE(Contains(r.out + r.err, secret));
  }
}

TEST_F(UploaderTest, TransientFailuresAreRetriedThreeTimesInAll) {
  // Rules match on a substring of the key. "flaky" fails twice and then succeeds, while "down" has
  // no limit and fails on each attempt.
  fake.SetRules(R"({"flaky": {"status": 503, "failFirst": 2}, "down": {"status": 503}})");
  const RunResult flaky = Run(LauncherArgs(Dump("flaky.dmp", "F"), "flaky.dmp"));
  EXPECT_EQ(flaky.exitCode, 1) << flaky.out << testsupport::ReadFile(fake.logPath);
  // The storage line appears once per upload, not once per attempt, although three requests were
  // made.
  EXPECT_EQ(CountOf(flaky.out, "使用亚马逊"), 1);
  EXPECT_EQ(fake.Requests().size(), 3u);

  const RunResult down = Run(LauncherArgs(Dump("down.dmp", "D"), "down.dmp"));
  EXPECT_EQ(down.exitCode, 0);
  EXPECT_TRUE(Contains(down.out, "OssTool::putObject failed: Rule 503"))
      << down.out << testsupport::ReadFile(fake.logPath);
  // Three requests from the first run plus three from this one. A fourth attempt would make it 7.
  EXPECT_EQ(fake.Requests().size(), 6u);
  ASSERT_EQ(Queue().size(), 1u);
  EXPECT_EQ(Queue()[0].ossPath, "down.dmp");
}

// Leaving the option out and giving it empty are different cases: the first selects Amazon, the
// second Aliyun. Any other value has to be cipher text, so a literal 2 is refused even though it
// names a type.
TEST_F(UploaderTest, StorageTypeComesFromTheOptionAsGiven) {
  const std::string dump = Dump("t.dmp", "T");
  const std::string key = "t.dmp";
  const struct {
    const char* name;
    std::vector<std::string> typeArgs;
    int exitCode;
    const char* out;
    const char* err;
    bool request;
    bool queued;
  } rows[] = {
      {"absent: Amazon", {}, 1, "使用亚马逊", "", true, false},
      {"given empty: Aliyun", {"--oss_type="}, 1, "使用阿里云", "", true, false},
      {"enciphered 1: Aliyun", {"--oss_type", Encipher("1")}, 1, "使用阿里云", "", true, false},
      {"enciphered 7: no credentials, queued",
       {"--oss_type", Encipher("7")},
       0,
       "Nimbrel记录插入成功",
       "dump文件发送失败",
       false,
       true},
      {"literal 2", {"--oss_type", "2"}, 0, "", "oss_type无效\n", false, false},
      {"enciphered garbage", {"--oss_type", Encipher("two")}, 0, "", "oss_type无效\n", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes the queue left by the previous row, so a leftover record is neither retried nor
    // counted in this one.
    unlink((cwd + "/PcNimbrel.db").c_str());
    // The arguments are put together by hand because LauncherArgs adds an --oss_type of its own,
    // which would rule out the row where it is absent.
    std::vector<std::string> args{"--dump_path", Encipher(dump), "--oss_key", Encipher(key)};
    args.insert(args.end(), row.typeArgs.begin(), row.typeArgs.end());
    const size_t before = fake.Requests().size();
    const RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, row.out)) << r.out;
    EXPECT_TRUE(Contains(r.err, row.err)) << r.err;
    EXPECT_EQ(fake.Requests().size(), before + (row.request ? 1 : 0));
    EXPECT_EQ(Queue().size(), row.queued ? 1u : 0u);
    // Rows with neither a request nor a record are those with an invalid type; they must end
    // before the database file is even created.
    if (!row.queued && !row.request) {
      EXPECT_FALSE(QueueExists());
    }
  }
}

TEST_F(UploaderTest, BadDumpsAndKeysStopBeforeAnyRequest) {
  // The folder and the fifo both carry the .dmp extension, so a check on the name alone would let
  // them through; only a check of the file kind stops them.
  const std::string folder = dumps + "/y.dmp";
  mkdir(folder.c_str(), 0700);
  const std::string fifo = dumps + "/f.dmp";
  // Opening a fifo for reading normally blocks until a writer appears. The uploader has to refuse
  // it before opening, or the run would hang until its timeout.
  mkfifo(fifo.c_str(), 0600);
  const std::string good = Dump("g.dmp", "G");
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* out;
    const char* err;
  } rows[] = {
      {"missing", LauncherArgs(dumps + "/missing.dmp", "k"), "当前Dump文件不存在", ""},
      {"upper-case extension", LauncherArgs(Dump("x.DMP", "X"), "k"), "非dmp文件不上传", ""},
      {"folder", LauncherArgs(folder, "k"), "当前Dump文件不存在", ""},
      {"fifo", LauncherArgs(fifo, "k"), "当前Dump文件不存在", ""},
      {"empty key", LauncherArgs(good, ""), "", "oss_key无效\n"},
      {"dot-dot key", LauncherArgs(good, "tool/../other.dmp"), "", "oss_key无效\n"},
      {"plain text instead of cipher text", {"--dump_path", good, "--oss_key", "k"}, "当前Dump文件不存在", ""},
      {"nothing given", {}, "", "错误: 必需参数 --dump_path 缺失\n错误: 必需参数 --oss_key 缺失\n参数解析失败"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const RunResult r = Run(row.args);
    EXPECT_EQ(r.exitCode, 0);
    // Output is compared whole here, not searched, so "" in a row means that the stream must be
    // completely silent.
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
  }
  EXPECT_TRUE(fake.Requests().empty());
  EXPECT_FALSE(QueueExists());
}

// The storage sections are valid and only the key is left out, so the refusal can come from
// nothing else. Standard error must name the missing setting.
TEST_F(UploaderTest, WithoutACipherKeyNothingIsDeciphered) {
  const StorageSection storage{fake.Endpoint(), FakeS3::kKeyId, FakeS3::kSecret, "dumps", FakeS3::kRegion};
  conf = WriteDeployConf(testsupport::MakeTempDir("conf"), storage, storage, /*withKey=*/false);
  const RunResult r = Run(LauncherArgs(Dump("k.dmp", "K"), "k.dmp"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Contains(r.err, "cipher_key")) << r.err;
  EXPECT_TRUE(fake.Requests().empty());
  EXPECT_FALSE(QueueExists());
}

TEST_F(UploaderTest, AGoodRunDrainsTheQueueNewestFirst) {
  // The rule matches any key that contains a slash, which covers all the q/ keys, so the first two
  // runs are refused and leave their dumps queued.
  fake.SetRules(R"({"/": {"status": 403}})");
  const std::string a = Dump("A.dmp", "AAA"), b = Dump("B.dmp", "BBB"), c = Dump("C.dmp", "CCC");
  EXPECT_EQ(Run(LauncherArgs(a, "q/A.dmp")).exitCode, 0);
  EXPECT_EQ(Run(LauncherArgs(b, "q/B.dmp")).exitCode, 0);
  // The second failed run adds its own row and leaves the first one in place.
  ASSERT_EQ(Queue().size(), 2u);
  fake.SetRules("");
  const size_t before = fake.Requests().size();
  const RunResult r = Run(LauncherArgs(c, "q/C.dmp"));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_EQ(CountOf(r.out, "使用亚马逊"), 3);
  const auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), before + 3);
  // The run sends its own dump first and then works through the queue from the highest id down: C,
  // then B, then A.
  EXPECT_EQ(requests[before]["key"].asString(), "q/C.dmp");
  EXPECT_EQ(requests[before + 1]["key"].asString(), "q/B.dmp");
  EXPECT_EQ(requests[before + 2]["key"].asString(), "q/A.dmp");
  EXPECT_EQ(fake.Stored("q/A.dmp"), "AAA");
  EXPECT_EQ(fake.Stored("q/B.dmp"), "BBB");
  EXPECT_TRUE(Queue().empty());
}

TEST_F(UploaderTest, RetryKeepsRowsWhoseFileStillExistsAndDropsTheRest) {
  const std::string kept = Dump("kept.dmp", "KEPT");
  const std::string notDump = Dump("private.txt", "do not send");
  {
    // Rows are written straight into the queue file to get entries that a normal run would not
    // produce. The inner scope ends the manager's life before the uploader opens the same file,
    // and the capture hides its console lines.
    SqliteManager queue;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(queue.init(cwd + "/PcNimbrel.db"));
    queue.insert(kept, "refused/kept.dmp");
    queue.insert(dumps + "/gone.dmp", "gone.dmp");
    queue.insert(notDump, "planted/private.txt");
    queue.insert(kept, "../escape.dmp");
    testing::internal::GetCapturedStdout();
  }
  fake.SetRules(R"({"refused": {"status": 403}})");
  const RunResult r = Run(LauncherArgs(Dump("now.dmp", "N"), "now.dmp"));
  // The exit code follows the run's own dump; the refused retry of an old row does not turn it
  // into a failure.
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  std::vector<std::string> keys;
  for (const auto& request : fake.Requests()) keys.push_back(request["key"].asString());
  // The gone file, the planted non-dump and the escaping key never reach the service.
  EXPECT_EQ(keys, (std::vector<std::string>{"now.dmp", "refused/kept.dmp"}));
  const auto rows = Queue();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ossPath, "refused/kept.dmp");
}

// A link named like a dump would send its target (any file the user can
// read): as the dump it ends the run, as a planted queue row it is dropped,
// each with a line on standard error and without a request.
TEST_F(UploaderTest, LinksAreRefusedAndNeverSent) {
  // The target has no .dmp extension but the link does, so a check on the link's name would accept
  // it.
  const std::string target = Dump("secret.bin", "private bytes");
  const std::string link = dumps + "/planted.dmp";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  const RunResult direct = Run(LauncherArgs(link, "direct.dmp"));
  EXPECT_EQ(direct.exitCode, 0);
  EXPECT_TRUE(Contains(direct.err, "拒绝上传: " + link)) << direct.err;
  // The queue is checked as well as the request log: a refused link must not be stored for a later
  // run.
  EXPECT_TRUE(fake.Requests().empty());
  EXPECT_FALSE(QueueExists());

  {
    SqliteManager queue;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(queue.init(cwd + "/PcNimbrel.db"));
    queue.insert(link, "planted/planted.dmp");
    testing::internal::GetCapturedStdout();
  }
  const RunResult r = Run(LauncherArgs(Dump("now.dmp", "N"), "now.dmp"));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "拒绝上传: " + link)) << r.err;
  std::vector<std::string> keys;
  for (const auto& request : fake.Requests()) keys.push_back(request["key"].asString());
  EXPECT_EQ(keys, std::vector<std::string>{"now.dmp"});
  EXPECT_TRUE(Queue().empty());
}

TEST_F(UploaderTest, QueueThatCannotBeOpenedFailsTheRunAfterAGoodUpload) {
  // A folder with the database's name makes opening it fail. The upload has already succeeded by
  // then, yet the exit code is still 0.
  mkdir((cwd + "/PcNimbrel.db").c_str(), 0700);
  const RunResult r = Run(LauncherArgs(Dump("q.dmp", "Q"), "q.dmp"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(Contains(r.out, "OssTool::putObject success"));
  EXPECT_TRUE(Contains(r.err, "SqliteManager初始化失败")) << r.err;
}

TEST_F(UploaderTest, UnreadableDumpIsQueuedWithoutARequest) {
  // Root reads every file, so the uploader runs as nobody over a tree it owns.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the uploader as nobody";
  const uid_t nobody = 65534;
  // mkdtemp writes the generated name over the X characters in place, so it needs the string's own
  // writable buffer.
  std::string tree = "/tmp/nimbrel-nobody-XXXXXX";
  ASSERT_NE(mkdtemp(tree.data()), nullptr);
  // The destructor removes the tree on every way out of the test, including the early return of a
  // failed ASSERT.
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{tree};
  const std::string treeCwd = tree + "/cwd", runtime = tree + "/runtime", program = tree + "/PcGameNimbrel32";
  const std::string dump = tree + "/locked.dmp", treeConf = tree + "/deploy.conf";
  mkdir(treeCwd.c_str(), 0700);
  mkdir(runtime.c_str(), 0700);
  std::filesystem::copy_file(UploaderPath(), program);
  std::filesystem::copy_file(conf, treeConf);
  testsupport::WriteFile(dump, "secret crash");
  // Mode 0 denies reading even to the owner, unless that is root. The file can still be found and
  // examined, so the run fails only on opening it, and the dump is queued instead of being
  // rejected as missing.
  chmod(dump.c_str(), 0);
  chmod(tree.c_str(), 0755);
  // Ownership changes last, after root has filled the tree. The uploader needs to write its queue
  // into the working folder as nobody.
  for (const std::string& path : {tree, treeCwd, runtime, program, dump, treeConf}) {
    ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0) << path;
  }

  // Child is used directly because RunUploader has no parameter for the user id.
  Child child;
  std::vector<std::string> argv{program};
  for (const auto& arg : LauncherArgs(dump, "locked.dmp")) argv.push_back(arg);
  ASSERT_TRUE(child.Start(argv, treeCwd,
                          {{"VARNEL_DEPLOY_CONF", treeConf}, {"XDG_RUNTIME_DIR", runtime}, {"HOME", tree}},
                          testsupport::TempRoot() + "/nobody", nobody));
  EXPECT_EQ(child.Wait(20000), 0) << child.Out() << child.Err();
  EXPECT_TRUE(Contains(child.Err(), "Error: open file: " + dump + "\n")) << child.Err();
  EXPECT_TRUE(Contains(child.Err(), "dump文件发送失败"));
  EXPECT_TRUE(fake.Requests().empty());
  // Queue() reads from cwd, so it is pointed at the folder this uploader ran in.
  cwd = treeCwd;
  ASSERT_EQ(Queue().size(), 1u);
  EXPECT_EQ(Queue()[0].dumpPath, dump);
}

TEST_F(UploaderTest, OneUploaderPerLauncher) {
  // The delay keeps the first uploader busy for 1.5 seconds, which is the time the second one has
  // to start and find it running.
  fake.SetRules(R"({"slow": {"delayMs": 1500}})");
  Child first;
  ASSERT_TRUE(
      first.Start({UploaderPath(), "--dump_path", Encipher(Dump("slow.dmp", "S")), "--oss_key", Encipher("slow.dmp")},
                  cwd, {{"VARNEL_DEPLOY_CONF", conf}}, testsupport::TempRoot() + "/first"));
  // The first holds the lock once its request has reached the fake.
  for (int i = 0; i < 500 && fake.Requests().empty(); ++i) usleep(10 * 1000);
  ASSERT_EQ(fake.Requests().size(), 1u);
  const RunResult second = Run(LauncherArgs(Dump("other.dmp", "O"), "other.dmp"));
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, "程序已在运行，退出...\n");
  EXPECT_EQ(first.Wait(20000), 1) << first.Out() << first.Err();
  // Still the first run's request alone: the second one left without sending its dump.
  EXPECT_EQ(fake.Requests().size(), 1u);
}

}  // namespace
}  // namespace nimbreltest
