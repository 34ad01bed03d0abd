// Slice plans, the byte-exact resume index, its refusals, hand-out and finish.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <nlohmann/json.hpp>

#include "downloader_test_util.h"
#include "file_util.h"
#include "platform/clock.h"
#include "slice.h"
#include "slice_manager.h"
#include "target_file.h"

using namespace DOWNLOADER;

namespace {

using Plan = std::vector<std::pair<int64_t, int64_t>>;

// Tests SliceManager directly, without a server: how it cuts a file into slices, hands them out,
// saves and reloads the resume index, and turns the temp file into the target. The usual order is
// to set the file size, call createSlices, write into the slices, and then call saveIndex or
// finish; a resume calls loadIndex on a new manager instead. Plan tests compare begin and end
// pairs taken by this helper. Index tests start from a valid index and damage one thing, so that
// each refusal has a single cause.
Plan PlanOf(const SliceManager& mgr) {
  Plan plan;
  for (const auto& s : mgr.slices()) plan.emplace_back(s->begin(), s->end());
  return plan;
}

// The marker is 34 characters long, which is why other tests cut the file at 34 to reach the JSON
// and change character 33 to spoil its last one.
const char kMarker[] = "DOWNLOADER:SLICED-FILE-RESUME(1.0)";

}  // namespace

TEST(DownloaderPlan, LayoutsByPolicyAndSize) {
  // A count fixes the slice length by whole division, and the remainder becomes a slice of its
  // own. Count 4 on 10 bytes gives length 2, four slices up to byte 7 and a fifth from 8. Count 6
  // gives length 1 and a seventh slice for bytes 6 to 9. Count 20 would give length 0, so 1 is
  // used and ten slices result.
  struct Row {
    const char* name;
    SlicePolicy policy;
    int64_t value;
    int64_t size;
    bool ranges;
    // An end of -1 means up to the end of the file. The last slice has it in every plan, as does
    // the single slice used when the size is unknown or ranges are not supported.
    Plan plan;
  } rows[] = {
      {"auto 20 MiB", SLICE_AUTO, 0, 20971520, true, {{0, 10485759}, {10485760, -1}}},
      {"auto exactly 15 MiB", SLICE_AUTO, 0, 15728640, true, {{0, -1}}},
      {"count 4 on 10", SLICE_FIXED_COUNT, 4, 10, true, {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, -1}}},
      {"count 6 on 10", SLICE_FIXED_COUNT, 6, 10, true, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, -1}}},
      {"count 20 on 10",
       SLICE_FIXED_COUNT,
       20,
       10,
       true,
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, -1}}},
      {"fixed size 4 on 10", SLICE_FIXED_SIZE, 4, 10, true, {{0, 3}, {4, 7}, {8, -1}}},
      {"unknown size", SLICE_FIXED_COUNT, 4, -1, true, {{0, -1}}},
      {"no ranges", SLICE_FIXED_COUNT, 4, 10, false, {{0, -1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto ctx = dltest::MakeContext();
    ctx->slicePolicy = row.policy;
    ctx->slicePolicyValue = row.value;
    auto mgr = std::make_shared<SliceManager>(ctx.get(), "");
    mgr->setFileSize(row.size);
    ASSERT_EQ(mgr->createSlices(row.ranges), SUCCESSED);
    EXPECT_EQ(PlanOf(*mgr), row.plan);
    struct stat st {};
    ASSERT_EQ(::stat((ctx->targetFilePath + ".tmp").c_str(), &st), 0);
    // The temp file gets its full length when the plan is made, before any byte arrives; with an
    // unknown size it starts empty.
    EXPECT_EQ(st.st_size, row.size > 0 ? row.size : 0);
    EXPECT_EQ(mgr->slices().front()->index(), 0);
  }
}

// Lengths near INT64_MAX: slice ends that would pass it, and plans of more
// slices than a plan can hold. The temp file is sparse, on tmpfs, where a
// file of 8 EiB can be made.
TEST(DownloaderPlan, HugeSizesNeitherOverflowNorExplode) {
  if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no writable /dev/shm";
  // mkdtemp writes the final name into this buffer, so it has to be an array and not a pointer to
  // a literal.
  char folder[] = "/dev/shm/varnel-plan-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const int64_t max = INT64_MAX;
  // Just over half of the maximum, so that begin plus length of the second slice, half + half,
  // would pass INT64_MAX.
  const int64_t half = (max / 2) + 2;
  // INT64_MAX divided by 3 leaves 1, so count 3 ends with a fourth slice of a single byte.
  // Automatic slices of 10 MiB would come to more than 800 thousand million, and a count of
  // INT64_MAX to one per byte; both must be refused before such a list is built, leaving no slices
  // at all.
  struct Row {
    const char* name;
    SlicePolicy policy;
    int64_t value;
    Result result;
    Plan plan;
  } rows[] = {
      {"two slices of 2^62+2", SLICE_FIXED_SIZE, half, SUCCESSED, {{0, half - 1}, {half, -1}}},
      {"count 3 on INT64_MAX",
       SLICE_FIXED_COUNT,
       3,
       SUCCESSED,
       {{0, max / 3 - 1}, {max / 3, 2 * (max / 3) - 1}, {2 * (max / 3), 3 * (max / 3) - 1}, {3 * (max / 3), -1}}},
      {"automatic slices", SLICE_AUTO, 0, CREATE_TARGET_FILE_FAILED, {}},
      {"a count past the bound", SLICE_FIXED_COUNT, max, CREATE_TARGET_FILE_FAILED, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto ctx = dltest::MakeContext();
    ctx->targetFilePath = std::string(folder) + "/big.bin";
    ctx->slicePolicy = row.policy;
    ctx->slicePolicyValue = row.value;
    auto mgr = std::make_shared<SliceManager>(ctx.get(), "");
    mgr->setFileSize(max);
    ASSERT_EQ(mgr->createSlices(true), row.result);
    EXPECT_EQ(PlanOf(*mgr), row.plan);
    mgr.reset();
    // rmdir removes only an empty folder, so each row has to take its own file away.
    unlink((ctx->targetFilePath + ".tmp").c_str());
  }
  rmdir(folder);
}

TEST(DownloaderPlan, NextSliceHandsOutInOrderOnce) {
  auto ctx = dltest::MakeContext();
  ctx->slicePolicy = SLICE_FIXED_COUNT;
  ctx->slicePolicyValue = 5;
  auto mgr = std::make_shared<SliceManager>(ctx.get(), "");
  // Fifty bytes in five slices gives ten bytes each, beginning at 0, 10, 20, 30 and 40.
  mgr->setFileSize(50);
  ASSERT_EQ(mgr->createSlices(true), SUCCESSED);
  for (int64_t begin : {0, 10, 20}) {
    auto s = mgr->nextSlice(false, nullptr);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->begin(), begin);
    // Status 1 marks a slice as handed out, which keeps the next call from returning it again.
    EXPECT_EQ(s->status(), 1);
  }
  // Filling the slice at 30 before it is handed out makes the next call go straight to 40. After
  // that nothing is left and the result is null.
  mgr->slices()[3]->write(std::string(10, 'x').data(), 10);  // finished: skipped
  EXPECT_EQ(mgr->nextSlice(false, nullptr)->begin(), 40);
  EXPECT_FALSE(mgr->nextSlice(false, nullptr));
}

TEST(DownloaderIndex, GoldenBytes) {
  auto ctx = dltest::MakeContext();
  ctx->url = "http://h/f/a \"q\".bin";
  ctx->slicePolicy = SLICE_FIXED_COUNT;
  ctx->slicePolicyValue = 2;
  auto mgr = std::make_shared<SliceManager>(ctx.get(), "http://r/é");
  mgr->setFileSize(10);
  mgr->setContentMd5("AbC");
  ASSERT_EQ(mgr->createSlices(true), SUCCESSED);
  // Count 2 on 10 bytes gives 0 to 4 and 5 to the end, and these three bytes appear as capacity 3:
  // capacity is the number of bytes stored, not the slice's length.
  mgr->slices()[0]->write("xyz", 3);
  // The save stamps the current time, so the test can only bracket it between two readings. All
  // other bytes are compared exactly, including the alphabetical key order that nlohmann::json
  // produces.
  const long long before = std::time(nullptr);
  ASSERT_TRUE(mgr->saveIndex());
  const long long after = std::time(nullptr);

  std::string bytes = testsupport::ReadFile(ctx->targetFilePath + ".dlindex");
  std::string expectedHead =
      std::string(kMarker) +
      "{\"content_md5\":\"AbC\",\"file_size\":10,\"redirect_url\":\"http://r/é\","
      "\"slices\":[{\"begin\":0,\"capacity\":3,\"end\":4},{\"begin\":5,\"capacity\":0,\"end\":-1}],"
      "\"target_tmp_file_path\":\"" +
      ctx->targetFilePath + ".tmp\",\"update_time\":";
  // This has to stop the test on failure, since cutting a shorter file at this length would throw.
  ASSERT_EQ(bytes.substr(0, expectedHead.size()), expectedHead);
  std::string tail = bytes.substr(expectedHead.size());
  long long stamp = std::stoll(tail);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  // stoll stops at the comma, and the number's own digit count tells how much of the tail to skip.
  EXPECT_EQ(tail.substr(std::to_string(stamp).size()), ",\"url\":\"http://h/f/a \\\"q\\\".bin\"}");
}

// The index holds the URL with its query (often an access token): owner only,
// also when an older run left a wider file behind.
TEST(DownloaderIndex, IsReadableByItsOwnerOnly) {
  // With this mask a file created in the ordinary way would be 0644, so 0600 can only come from
  // the save itself.
  const mode_t oldMask = ::umask(022);
  for (bool leftBehind : {false, true}) {
    SCOPED_TRACE(leftBehind ? "an old 0644 index" : "a new index");
    auto ctx = dltest::MakeContext();
    ctx->url = "https://cdn.example/f.bin?token=secret";
    const std::string indexPath = ctx->targetFilePath + ".dlindex";
    if (leftBehind) {
      ASSERT_TRUE(testsupport::WriteFile(indexPath, "old"));
      ASSERT_EQ(::chmod(indexPath.c_str(), 0644), 0);
    }
    auto mgr = std::make_shared<SliceManager>(ctx.get(), "");
    mgr->setFileSize(10);
    ASSERT_EQ(mgr->createSlices(true), SUCCESSED);
    ASSERT_TRUE(mgr->saveIndex());
    struct stat st {};
    ASSERT_EQ(::stat(indexPath.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(testsupport::ReadFile(indexPath).find("token=secret"), std::string::npos);
  }
  ::umask(oldMask);
}

// A save is written beside the index and renamed over it: a reader holding the
// old index keeps it whole, nothing is left beside it, and a link planted at
// the side file is removed, not written through.
TEST(DownloaderIndex, SaveReplacesTheIndexWholeThroughARename) {
  auto ctx = dltest::MakeContext();
  const std::string indexPath = ctx->targetFilePath + ".dlindex";
  const std::string victim = testsupport::MakeTempDir("victim") + "/precious";
  ASSERT_TRUE(testsupport::WriteFile(victim, "precious"));
  ASSERT_EQ(::symlink(victim.c_str(), (indexPath + ".part").c_str()), 0);
  auto mgr = std::make_shared<SliceManager>(ctx.get(), "");
  mgr->setFileSize(10);
  mgr->setContentMd5("first");
  ASSERT_EQ(mgr->createSlices(true), SUCCESSED);
  ASSERT_TRUE(mgr->saveIndex());
  const std::string first = testsupport::ReadFile(indexPath);
  ASSERT_NE(first.find("\"first\""), std::string::npos);
  // An open stream stays with the old file after a rename has given its name to the new one. Had
  // the save rewritten the index in place, this reader would see the changed bytes.
  FILE* held = std::fopen(indexPath.c_str(), "rb");
  ASSERT_NE(held, nullptr);

  mgr->setContentMd5("second");
  ASSERT_TRUE(mgr->saveIndex());
  EXPECT_NE(testsupport::ReadFile(indexPath).find("\"second\""), std::string::npos);
  // The buffer has 16 bytes to spare, so a longer text would also be noticed: the second index is
  // one character longer than the first.
  std::string seen(first.size() + 16, '\0');
  seen.resize(std::fread(&seen[0], 1, seen.size(), held));
  std::fclose(held);
  EXPECT_EQ(seen, first);
  EXPECT_NE(::access((indexPath + ".part").c_str(), F_OK), 0);
  EXPECT_EQ(testsupport::ReadFile(victim), "precious");
}

TEST(DownloaderIndex, NonUtf8ContentMd5IsStillSaved) {
  auto ctx = dltest::MakeContext();
  auto mgr = std::make_shared<SliceManager>(ctx.get(), "");
  mgr->setFileSize(4);
  // Two bytes that are not UTF-8. nlohmann::json throws on such text when writing unless told
  // otherwise, which would lose the whole index over one odd header. Each bad byte is expected
  // back as U+FFFD, the bytes EF BF BD.
  mgr->setContentMd5(std::string("ab\xff\xfe", 4));
  ASSERT_EQ(mgr->createSlices(true), SUCCESSED);
  ASSERT_TRUE(mgr->saveIndex());
  std::string bytes = testsupport::ReadFile(ctx->targetFilePath + ".dlindex");
  auto json = nlohmann::json::parse(bytes.substr(34));
  EXPECT_EQ(json["content_md5"], "ab\xEF\xBF\xBD\xEF\xBF\xBD");
}

namespace {

// A saved index over a 100-byte file in two slices ([0,49] with 20 stored,
// [50,-1] with 5), its temp file in place. Rows then damage one thing.
// The instant every index fixture's clock answers, in seconds since 1970.
const int64_t kNow = 1772600767;

struct IndexFixture {
  std::unique_ptr<DownloaderContext> ctx = dltest::MakeContext();
  // The clock stands 890 ms into its second. An index stamped 60 seconds earlier is still accepted
  // under a limit of 60, which shows that age is counted in whole seconds.
  platform::FixedClock clock{{}, kNow * 1000 + 890};
  std::string indexPath, tmpPath;
  nlohmann::json json;

  IndexFixture() {
    // The context keeps only the address of this member, so a fixture has to stay where it was
    // built.
    ctx->clock = &clock;
    indexPath = ctx->targetFilePath + ".dlindex";
    tmpPath = ctx->targetFilePath + ".tmp";
    // The index exists only in memory until write() is called, so a test can change a key first
    // and then save the result.
    json = {{"content_md5", "abcd"},
            {"file_size", 100},
            {"redirect_url", ""},
            {"slices", {{{"begin", 0}, {"capacity", 20}, {"end", 49}}, {{"begin", 50}, {"capacity", 5}, {"end", -1}}}},
            {"target_tmp_file_path", tmpPath},
            {"update_time", kNow},
            {"url", ctx->url}};
    // The length has to match file_size, or loading would stop at the size check before it reached
    // the others.
    testsupport::WriteFile(tmpPath, std::string(100, 'z'));
  }
  // Takes any text after the marker, for bodies that are not valid JSON; the overload below writes
  // the current json member.
  void write(const std::string& body) { testsupport::WriteFile(indexPath, std::string(kMarker) + body); }
  void write() { write(json.dump()); }
  // The default arguments agree with the fixture's index, so an undamaged one loads. The manager
  // is handed out after a refusal too, so that the caller can check what it was left with.
  Result load(std::shared_ptr<SliceManager>* out = nullptr, const std::string& redirect = "", int64_t size = 100,
              const std::string& md5 = "ABCD") {
    auto mgr = std::make_shared<SliceManager>(ctx.get(), redirect);
    Result r = mgr->loadIndex(size, md5);
    if (out) *out = mgr;
    return r;
  }
};

}  // namespace

TEST(DownloaderIndex, LoadsAValidIndex) {
  IndexFixture f;
  dltest::LogCapture verbose;
  f.ctx->verboseOutput = verbose.sink();
  f.write(" " + f.json.dump());  // white space after the marker is allowed
  std::shared_ptr<SliceManager> mgr;
  ASSERT_EQ(f.load(&mgr), SUCCESSED);
  ASSERT_EQ(mgr->slices().size(), 2u);
  // Slices loaded from an index are numbered from 1, while the first slice of a fresh plan has
  // index 0.
  EXPECT_EQ(mgr->slices()[0]->index(), 1);
  EXPECT_EQ(mgr->slices()[1]->capacity(), 5);
  EXPECT_EQ(mgr->downloadedSize(), 25);
  // The manager keeps the value passed to loadIndex, not the "abcd" written in the index.
  EXPECT_EQ(mgr->contentMd5(), "ABCD");
  EXPECT_TRUE(verbose.contains("[downloader] Load exist slice success."));
  // The number in parentheses is end minus begin, so [0~49] shows 49, and an open end shows a
  // star.
  EXPECT_TRUE(verbose.contains("<0> [0~49] (49), Disk: 20, Buffer: 0\r\n<1> [50~-1] (*), Disk: 5, Buffer: 0\r\n"));
}

TEST(DownloaderIndex, RefusalTable) {
  const int64_t now = kNow;
  struct Row {
    const char* name;
    std::function<void(IndexFixture&)> damage;
    Result expected;
    bool logged;  // an error line explains the refusal
  } rows[] = {
      {"missing", [](IndexFixture& f) { ::unlink(f.indexPath.c_str()); }, OPEN_INDEX_FILE_FAILED, false},
      {"marker off by one byte",
       [](IndexFixture& f) {
         std::string m = kMarker;
         // Replaces the closing bracket, the last character of the marker, so that a comparison
         // which stops early would be caught.
         m[33] = ']';
         testsupport::WriteFile(f.indexPath, m + f.json.dump());
       },
       INVALID_INDEX_FORMAT, false},
      {"shorter than the marker", [](IndexFixture& f) { testsupport::WriteFile(f.indexPath, "DOWNLOADER:SLICED"); },
       INVALID_INDEX_FORMAT, false},
      {"trailing text", [](IndexFixture& f) { f.write(f.json.dump() + "x"); }, INVALID_INDEX_FORMAT, true},
      {"content_md5 a number",
       [](IndexFixture& f) {
         f.json["content_md5"] = 5;
         f.write();
       },
       INVALID_INDEX_FORMAT, true},
      {"update_time a string",
       [](IndexFixture& f) {
         f.json["update_time"] = "1";
         f.write();
       },
       INVALID_INDEX_FORMAT, true},
      {"expired by one second",
       [now](IndexFixture& f) {
         f.ctx->tmpFileExpiredTime = 60;
         // One second past the limit of 60; an age of exactly 60 must still load.
         f.json["update_time"] = now - 61;
         f.write();
       },
       TMP_FILE_EXPIRED, false},
      {"size changed",
       [](IndexFixture& f) {
         f.json["file_size"] = 101;
         f.write();
       },
       TMP_FILE_EXPIRED, true},
      // Numbers int64 cannot hold are wrong values, not huge ages or sizes.
      {"update_time 1e19",
       [](IndexFixture& f) {
         f.ctx->tmpFileExpiredTime = 60;
         // The largest int64 is about 9.22e18, so this number does not fit, and converting it
         // without a check has no defined result.
         f.json["update_time"] = 1e19;
         f.write();
       },
       INVALID_INDEX_FORMAT, true},
      {"file_size -1e19",
       [](IndexFixture& f) {
         f.json["file_size"] = -1e19;
         f.write();
       },
       INVALID_INDEX_FORMAT, true},
      {"capacity 2^64-1",
       [](IndexFixture& f) {
         // Converted to int64 this would normally turn into -1, so the range has to be checked on
         // the unsigned value.
         f.json["slices"][0]["capacity"] = UINT64_MAX;
         f.write();
       },
       INVALID_INDEX_FORMAT, true},
      {"update_time at the lowest int64",
       [](IndexFixture& f) {
         f.ctx->tmpFileExpiredTime = 60;
         // This value does fit, so it counts as a very old time and not as a format error.
         // Subtracting it from the current time would overflow, so the age can't simply be
         // calculated.
         f.json["update_time"] = INT64_MIN;
         f.write();
       },
       TMP_FILE_EXPIRED, false},
      {"md5 changed, check on",
       [](IndexFixture& f) {
         // The check has to be switched on here, as a different Content-MD5 is ignored by default.
         f.ctx->contentMd5Check = true;
         f.json["content_md5"] = "ffff";
         f.write();
       },
       TMP_FILE_EXPIRED, true},
      {"redirect changed, check on",
       [](IndexFixture& f) {
         // The fixture loads with an empty redirect URL, and this check is on unless a test
         // switches it off.
         f.json["redirect_url"] = "http://x/";
         f.write();
       },
       REDIRECT_URL_DIFFERENT, false},
      {"tmp missing",
       [](IndexFixture& f) {
         ::unlink(f.tmpPath.c_str());
         f.write();
       },
       TMP_FILE_CANNOT_RW, false},
      {"tmp path empty",
       [](IndexFixture& f) {
         // An empty path is answered like a missing temp file and not like a malformed index.
         f.json["target_tmp_file_path"] = "";
         f.write();
       },
       TMP_FILE_CANNOT_RW, false},
      {"tmp truncated",
       [](IndexFixture& f) {
         testsupport::WriteFile(f.tmpPath, "short");
         f.write();
       },
       TMP_FILE_SIZE_ERROR, false},
      {"tmp elsewhere",
       [](IndexFixture& f) {
         // The other file exists and has the right length, so only the rule about its place can
         // refuse it. Without that rule an index could direct the download's writes into any file
         // the user may change.
         std::string other = testsupport::MakeTempDir("other") + "/victim";
         testsupport::WriteFile(other, std::string(100, 'v'));
         f.json["target_tmp_file_path"] = other;
         f.write();
       },
       INVALID_INDEX_FORMAT, true},
      {"slices overlapping",
       [](IndexFixture& f) {
         // The first slice ends at 49, so byte 49 would belong to both. In the next row the second
         // slice begins at 51 and byte 50 belongs to neither. Slices must join exactly.
         f.json["slices"][1]["begin"] = 49;
         f.write();
       },
       INVALID_INDEX_FORMAT, true},
      {"slices with a gap",
       [](IndexFixture& f) {
         f.json["slices"][1]["begin"] = 51;
         f.write();
       },
       INVALID_INDEX_FORMAT, true},
      {"capacity above length",
       [](IndexFixture& f) {
         // Bytes 0 to 49 make 50, so a claim of 51 stored bytes is impossible.
         f.json["slices"][0]["capacity"] = 51;
         f.write();
       },
       INVALID_INDEX_FORMAT, true},
      {"negative capacity",
       [](IndexFixture& f) {
         f.json["slices"][1]["capacity"] = -1;
         f.write();
       },
       INVALID_INDEX_FORMAT, true},
      {"end past the file",
       [](IndexFixture& f) {
         // In a file of 100 bytes the last offset is 99.
         f.json["slices"][1]["end"] = 100;
         f.write();
       },
       INVALID_INDEX_FORMAT, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    IndexFixture f;
    dltest::LogCapture errors;
    f.ctx->errorOutput = errors.sink();
    // A valid index is written before the damage, so rows that only touch the files need not save
    // it. Rows that change the JSON write it a second time.
    f.write();
    row.damage(f);
    std::shared_ptr<SliceManager> mgr;
    EXPECT_EQ(f.load(&mgr), row.expected);
    EXPECT_EQ(!errors.lines().empty(), row.logged);
    // A refused load must leave neither slices nor an open file, whatever stage it reached, so
    // that nothing of the old plan remains in the manager.
    EXPECT_TRUE(mgr->slices().empty());
    EXPECT_FALSE(mgr->targetFile());
  }
}

TEST(DownloaderIndex, NewPlanRemovesTheOldIndexBeforeCuttingTheTempFile) {
  for (bool ranges : {true, false}) {  // a refused resume; the fallback to one stream
    SCOPED_TRACE(ranges);
    IndexFixture f;
    f.write();
    auto mgr = std::make_shared<SliceManager>(f.ctx.get(), "");
    mgr->setFileSize(100);
    ASSERT_EQ(mgr->createSlices(ranges), SUCCESSED);
    // The old 'z' bytes are gone and the file is all zeros at full length. The old index claimed
    // 25 of those bytes, so had it survived, a later run would have kept zeros as downloaded data.
    EXPECT_EQ(testsupport::ReadFile(f.tmpPath), std::string(100, '\0'));
    EXPECT_NE(::access(f.indexPath.c_str(), F_OK), 0);
    EXPECT_EQ(f.load(), OPEN_INDEX_FILE_FAILED);
  }
}

TEST(DownloaderIndex, ChecksThatMayBeSwitchedOffOrAreOnTheEdge) {
  const int64_t now = kNow;
  {
    IndexFixture f;  // exactly as old as allowed
    f.ctx->tmpFileExpiredTime = 60;
    f.json["update_time"] = now - 60;
    f.write();
    EXPECT_EQ(f.load(), SUCCESSED);
  }
  {
    IndexFixture f;
    // The same difference is refused in the table above, where contentMd5Check is on.
    f.json["content_md5"] = "ffff";  // check off by default
    f.write();
    EXPECT_EQ(f.load(), SUCCESSED);
  }
  {
    IndexFixture f;
    f.ctx->redirectedUrlCheck = false;
    f.json["redirect_url"] = "http://elsewhere/";
    f.write();
    EXPECT_EQ(f.load(), SUCCESSED);
  }
  {
    IndexFixture f;
    f.json["update_time"] = static_cast<double>(now) + 0.75;  // any JSON number
    f.write();
    EXPECT_EQ(f.load(), SUCCESSED);
  }
}

TEST(DownloaderIndex, ReadOnlyTempFileIsRefusedForAnUnprivilegedUser) {
  if (::geteuid() != 0) {
    IndexFixture f;
    f.write();
    ::chmod(f.tmpPath.c_str(), 0444);
    EXPECT_EQ(f.load(), TMP_FILE_CANNOT_RW);
    return;
  }
  // Root passes access() for a 0444 file: check as nobody in a child.
  IndexFixture f;
  f.write();
  ::chmod(f.tmpPath.c_str(), 0444);
  ::chmod(testsupport::TempRoot().c_str(), 0755);
  // Opens every folder from the temp file up to the root of the test folders. The other user must
  // be able to reach the file, and the index must be readable to it, or the load would fail for a
  // reason other than the temp file's mode.
  for (std::string dir = GetParentPath(f.tmpPath); dir.size() > testsupport::TempRoot().size();
       dir = GetParentPath(dir)) {
    ::chmod(dir.c_str(), 0755);
  }
  ::chmod(f.indexPath.c_str(), 0644);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The groups and the group id go first, because after setuid the process no longer has the
    // right to change them. Exit code 3 means the switch failed and 1 that loadIndex gave another
    // result. The child leaves by _exit, so it runs none of the parent's cleanup.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto mgr = std::make_shared<SliceManager>(f.ctx.get(), "");
    ::_exit(mgr->loadIndex(100, "ABCD") == TMP_FILE_CANNOT_RW ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DownloaderFinish, SuccessLeavesOnlyTheTarget) {
  auto ctx = dltest::MakeContext();
  auto mgr = std::make_shared<SliceManager>(ctx.get(), "");
  mgr->setFileSize(6);
  ASSERT_EQ(mgr->createSlices(true), SUCCESSED);
  mgr->slices()[0]->write("abcdef", 6);
  // Saves an index so that finish has one to remove; the check at the end would otherwise prove
  // less.
  ASSERT_TRUE(mgr->saveIndex());
  EXPECT_EQ(mgr->finish(true), SUCCESSED);
  EXPECT_EQ(testsupport::ReadFile(ctx->targetFilePath), "abcdef");
  EXPECT_NE(::access((ctx->targetFilePath + ".tmp").c_str(), F_OK), 0);
  EXPECT_NE(::access((ctx->targetFilePath + ".dlindex").c_str(), F_OK), 0);
}

TEST(DownloaderFinish, RenameFailureKeepsBothFiles) {
  auto ctx = dltest::MakeContext();
  dltest::LogCapture errors;
  ctx->errorOutput = errors.sink();
  // A plain file can't be renamed over a folder, so the last step of finish fails even for root,
  // whom permission bits would not stop.
  testsupport::WriteFile(ctx->targetFilePath + "/occupied", "x");  // a non-empty folder at the target
  auto mgr = std::make_shared<SliceManager>(ctx.get(), "");
  mgr->setFileSize(3);
  ASSERT_EQ(mgr->createSlices(true), SUCCESSED);
  mgr->slices()[0]->write("abc", 3);
  EXPECT_EQ(mgr->finish(true), RENAME_TMP_FILE_FAILED);
  EXPECT_TRUE(errors.contains("[downloader] Rename file failed, GLE: "));
  EXPECT_EQ(testsupport::ReadFile(ctx->targetFilePath + ".tmp"), "abc");
  // The test never calls saveIndex, so this index was written along the way. With the complete
  // temp file it lets a later run pick up from here.
  EXPECT_EQ(::access((ctx->targetFilePath + ".dlindex").c_str(), F_OK), 0);
}

TEST(DownloaderFinish, FlushFailureGivesFlushErrorAndKeepsBothFiles) {
  auto ctx = dltest::MakeContext();
  const std::string tmp = ctx->targetFilePath + ".tmp";
  // The lowered file size limit and the ignored signal apply to a whole process, so they are set
  // in a child and the other tests keep their own. The child reports through its exit code: 10 and
  // 11 for a failed setup, 1 for a wrong result.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto mgr = std::make_shared<SliceManager>(ctx.get(), "");
    mgr->setFileSize(100000);
    if (mgr->createSlices(true) != SUCCESSED) ::_exit(10);
    CURLM* multi = curl_multi_init();
    auto slice = mgr->slices()[0];
    if (slice->start(multi, 65536, -1, "") != SUCCESSED) ::_exit(11);
    std::string chunk(1000, 'q');
    // The total stays below the 65536 passed to start, so finish still has bytes to write out once
    // the limit is in place.
    for (int i = 0; i < 60; ++i) slice->write(chunk.data(), 1000);  // 60000 bytes, most in the cache
    // The disk says no beyond 10000 bytes from here on.
    std::signal(SIGXFSZ, SIG_IGN);
    // Writing past this limit raises SIGXFSZ, which would end the child. With the signal ignored
    // the write fails with an error instead, as the test needs. The index is far smaller than
    // 10000 bytes and can still be saved.
    rlimit limit{10000, 10000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Result r = mgr->finish(true);
    slice->releaseHandle(multi);
    ::_exit(r == FLUSH_TMP_FILE_FAILED ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(::access(tmp.c_str(), F_OK), 0);
  EXPECT_NE(::access(ctx->targetFilePath.c_str(), F_OK), 0);
  // The index was written before the failure was reported and claims no
  // byte the file did not take.
  std::string index = testsupport::ReadFile(ctx->targetFilePath + ".dlindex");
  ASSERT_GT(index.size(), 34u);
  auto json = nlohmann::json::parse(index.substr(34));
  // Bytes that were accepted into the cache but never reached the file must not be counted. A
  // capacity of 60000 here would make the next run skip data that is not there.
  EXPECT_LE(json["slices"][0]["capacity"].get<int64_t>(), 10000);
}
