// The content host and mirror: HEAD, ranges, misbehaviour switches per path
// glob, and the folder root that nothing leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files.h"
#include "tests/publisher/publisher_fixture.h"
#include "tests/support/temp_home.h"
#include "tools/publisher/sign_check.h"

namespace fs = std::filesystem;
using namespace publishertest;

namespace {

// Fetches files over the publisher's listeners and compares them with bytes read straight from the
// sample game folder, so expected values do not pass through the server. Each test calls
// StartPublisher first, because Url, Get, Admin and SetScenario all work through the publisher it
// creates. Tests that need special content build their own root and pass it in the options. Faults
// are switched on by posting a scenario, and the admin log then shows how earlier requests were
// handled.
class CdnTest : public PublisherTest {
 protected:
  // Allows 20 s, twice the Request default, so that throttled transfers can finish. An empty range
  // sends no Range header at all.
  Reply Get(const std::string& listener, const std::string& path, const std::string& range = "") {
    Request r;
    r.url = Url(listener, path);
    r.range = range;
    r.timeoutMs = 20000;
    return Fetch(r);
  }
  std::string Served(const std::string& relative) {
    std::string bytes;
    platform::ReadFileBytes(SharedSampleGame() + "/" + relative, bytes);
    return bytes;
  }
};

TEST_F(CdnTest, HeadRangesAndTheMirror) {
  StartPublisher();
  const std::string path = "/" + publisher::FullPackagePath("1.0.0");
  const std::string bytes = Served(publisher::FullPackagePath("1.0.0"));
  // The range below needs at least 200 bytes, and comparing against an empty read would prove
  // nothing.
  ASSERT_GT(bytes.size(), 1000u);

  Request head;
  head.url = Url("cdn", path);
  head.headOnly = true;
  Reply h = Fetch(head);
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.headers["content-length"], std::to_string(bytes.size()));

  // Both ends of a byte range are included, so 100-199 is 100 bytes, which is substr(100, 100).
  Reply part = Get("cdn", path, "100-199");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, bytes.substr(100, 100));
  EXPECT_EQ(part.headers["content-range"], "bytes 100-199/" + std::to_string(bytes.size()));
  // Offsets run from 0 to size - 1, so a range starting at size is the first one that cannot be
  // satisfied.
  EXPECT_EQ(Get("cdn", path, std::to_string(bytes.size()) + "-").status, 416);

  const Reply mirror = Get("mirror", path);
  EXPECT_EQ(mirror.status, 200);
  EXPECT_TRUE(mirror.body == bytes);
  EXPECT_EQ(Get("cdn", "/game/full/none.7z").status, 404);

  // Non-ASCII names, percent-encoded.
  const Reply map = Get("cdn", "/files/1.0.0/%E6%95%B0%E6%8D%AE/%E5%9C%B0%E5%9B%BE%201.bin");
  EXPECT_EQ(map.status, 200);
  EXPECT_TRUE(map.body == Served("files/1.0.0/数据/地图 1.bin"));

  const Json::Value log = Admin("/_admin/log");
  // Without this flag the test would pass when no log entry matched and the checks in the loop did
  // not run.
  bool seen = false;
  for (const Json::Value& e : log["requests"]) {
    if (e["listener"].asString() == "cdn" && e["range"].asString() == "bytes=100-199") {
      seen = true;
      EXPECT_EQ(e["status"].asInt(), 206);
      EXPECT_EQ(e["bytes"].asInt(), 100);
      EXPECT_GE(e["end_ms"].asInt64(), e["start_ms"].asInt64());
      EXPECT_EQ(e["path"].asString(), path);
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(CdnTest, NothingOutsideTheRootIsServed) {
  // A root of our own, with a link that leads out of it.
  const std::string root = testsupport::MakeTempDir("root");
  fs::copy(SharedSampleGame() + "/manifest.json", root + "/manifest.json");
  // Placed one level above the root, so a path that climbs out by one step would find a real file
  // and answer 200.
  ASSERT_TRUE(testsupport::WriteFile(root + "/../secret.txt", "secret"));
  ASSERT_EQ(symlink((root + "/../secret.txt").c_str(), (root + "/out-link").c_str()), 0);
  // This link stays inside the root and must work, so refusing every symbolic link would fail the
  // test as well.
  ASSERT_EQ(symlink("manifest.json", (root + "/in-link").c_str()), 0);
  publisher::PublisherOptions options;
  options.root = root;
  StartPublisher("", options);
  struct Case {
    const char* path;
    long status;
  };
  // The encoded dots must be judged after decoding: /a/%2e%2e/%2e%2e/ goes down one level and up
  // two, ending above the root. In the %00 case, a path cut at the NUL byte would name the
  // existing manifest.json and wrongly give 200.
  const Case cases[] = {
      {"/files/../manifest.json", 404},
      {"/%2E%2E/secret.txt", 404},
      {"/a/%2e%2e/%2e%2e/secret.txt", 404},
      {"/out-link", 404},
      {"/in-link", 200},
      {"//etc/passwd", 404},
      {"/manifest.json%00x", 404},
      {"/img", 404},
      {"/manifest.json", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Sent as written: libcurl would fold "..".
    Request r;
    r.url = Url("cdn", c.path);
    EXPECT_EQ(Fetch(r).status, c.status);
  }
}

TEST_F(CdnTest, SwitchesPerPathGlob) {
  StartPublisher();
  const std::string pak = "/files/1.0.0/Data/Paks/pak0.bin";
  const std::string bytes = Served("files/1.0.0/Data/Paks/pak0.bin");
  // The second and fourth rules both match pak1.bin of 1.1.0, so the test asks for that file on
  // the cdn and leaves the mirror to 1.0.0.
  SetScenario(R"({"cdn":[{"glob":"/files/1.0.0/Data/Paks/pak0*","drop_after":1048576,"drop_first":1},
                          {"listener":"mirror","glob":"/files/*/Data/Paks/pak1.bin","flip_offset":1000},
                          {"listener":"cdn","glob":"/game/*","status":500},
                          {"glob":"/files/1.1.0/Data/Paks/pak1.bin","throttle":65536}]})");
  // Dropped after exactly 1 MiB, then the next request whole.
  const Reply cut = Get("cdn", pak);
  EXPECT_NE(cut.code, 0);
  EXPECT_EQ(cut.body.size(), 1048576u);
  const Reply whole = Get("cdn", pak);
  EXPECT_EQ(whole.code, 0);
  EXPECT_TRUE(whole.body == bytes);

  // One byte flipped on the mirror only.
  const std::string pak1 = Served("files/1.0.0/Data/Paks/pak1.bin");
  const Reply flipped = Get("mirror", "/files/1.0.0/Data/Paks/pak1.bin");
  // Must stop the test on a mismatch, since the loop indexes both buffers up to pak1.size().
  ASSERT_EQ(flipped.body.size(), pak1.size());
  int differing = 0;
  for (size_t i = 0; i < pak1.size(); ++i) differing += flipped.body[i] != pak1[i] ? 1 : 0;
  EXPECT_EQ(differing, 1);
  EXPECT_NE(flipped.body[1000], pak1[1000]);
  EXPECT_TRUE(Get("cdn", "/files/1.0.0/Data/Paks/pak1.bin").body == pak1);

  EXPECT_EQ(Get("cdn", "/" + publisher::FullPackagePath("1.0.0")).status, 500);
  EXPECT_EQ(Get("mirror", "/" + publisher::FullPackagePath("1.0.0")).status, 200);

  // 256 KiB at 64 KiB/s takes at least 3.5 s.
  const Reply slow = Get("cdn", "/files/1.1.0/Data/Paks/pak1.bin", "0-262143");
  EXPECT_EQ(slow.body.size(), 262144u);
  // 262144 bytes at 65536 per second is 4 s nominal; the bound leaves half a second of slack.
  EXPECT_GE(slow.seconds, 3.5);

  // Concurrency high-water per path.
  std::vector<std::thread> clients;
  // The throttle is still in force, so 131072 bytes take about 2 s and the three requests overlap.
  // Expecting 2 rather than 3 tolerates one thread starting late.
  for (int i = 0; i < 3; ++i) clients.emplace_back([&] { Get("cdn", "/files/1.1.0/Data/Paks/pak1.bin", "0-131071"); });
  for (auto& c : clients) c.join();
  EXPECT_GE(Admin("/_admin/log")["path_high_water"]["cdn /files/1.1.0/Data/Paks/pak1.bin"].asInt(), 2);
}

TEST_F(CdnTest, PackageOverrideNamesAFileTheTestPlaced) {
  const std::string root = testsupport::MakeTempDir("root");
  fs::copy(SharedSampleGame() + "/manifest.json", root + "/manifest.json");
  ASSERT_TRUE(testsupport::WriteFile(root + "/game/full/custom.7z", "not really an archive"));
  publisher::PublisherOptions options;
  options.root = root;
  StartPublisher("", options);
  // The MD5 is deliberately not the file's, so the answer has to repeat the scenario's values. The
  // size, 21, is the real length of the text.
  SetScenario(R"({"package_override":{"path":"/game/full/custom.7z","md5":"abc","size":21}})");
  Request r;
  r.method = "POST";
  r.url = Url("v1", "/sdk/pc/config/pkgVerCheck");
  r.headers = FormHeaders();
  const std::string sign = TestSign("k1.6.0.068281", "7e57c0de5f0c1e2d3b4a69788796a5b4");
  r.body = "downloader_key=k&downloader_version=1.6.0.0&game_id=6828&timestamp=1&sign=" + sign;
  const Json::Value package = ParseJson(Fetch(r).body)["data"]["game_package"];
  EXPECT_EQ(package["package_url"].asString(), Url("cdn", "/game/full/custom.7z"));
  EXPECT_EQ(package["package_md5"].asString(), "abc");
  EXPECT_EQ(package["package_size"].asInt(), 21);
  Request file;
  file.url = package["package_url"].asString();
  EXPECT_EQ(Fetch(file).body, "not really an archive");
}

}  // namespace
