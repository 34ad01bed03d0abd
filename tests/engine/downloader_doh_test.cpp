// DNS-over-HTTPS rotation. These run only inside the private network namespace
// made by downloader_doh_netns.sh (DOWNLOADER_NETNS set), where the system
// resolver fails at once and no query leaves the machine.
#include <gtest/gtest.h>

#include <cstdlib>

#include "downloader_net_util.h"
#include "tests/support/doh_stub.h"
#include "tests/support/test_pki.h"

using namespace DOWNLOADER;

namespace {

bool InNamespace() { return std::getenv("DOWNLOADER_NETNS") != nullptr; }

// Which stub (0 or 1) saw each A query, in arrival order.
std::vector<int> OrderOfA(const testsupport::DohStub& s0, const testsupport::DohStub& s1) {
  std::vector<std::pair<long, int>> all;
  for (const auto& q : s0.Queries()) {
    if (q.type == 1) all.emplace_back(q.seq, 0);
  }
  for (const auto& q : s1.Queries()) {
    if (q.type == 1) all.emplace_back(q.seq, 1);
  }
  std::sort(all.begin(), all.end());
  std::vector<int> order;
  for (const auto& a : all) order.push_back(a.second);
  return order;
}

struct DohFixture {
  testsupport::DohStub doh0, doh1;
  testsupport::DownloadServer server;
  std::string data = testsupport::MakeTestBytes(50000, 5);
  std::string target = testsupport::MakeTempDir("doh") + "/f.bin";
  DohFixture() {
    EXPECT_TRUE(doh0.Start());
    EXPECT_TRUE(doh1.Start());
    server.AddFile("f.bin", data);
    EXPECT_TRUE(server.Start());
  }
  std::string url() const { return "http://files.test:" + std::to_string(server.port()) + "/f/f.bin"; }
  void configure(Downloader& d) {
    d.setCAPath(testsupport::GetTestPki().caCert);
    d.setDohUrlList({doh0.Url(), doh1.Url()});
  }
};

}  // namespace

TEST(DohSliced, RotationRunsSystemThenEntriesInTurnAndCarriesOver) {
  if (!InNamespace()) GTEST_SKIP() << "runs in the network namespace only";
  DohFixture f;
  Downloader d;
  f.configure(d);
  d.setFetchFileInfoRetryTimes(3);
  EXPECT_EQ(dltest::Fetch(d, f.url(), f.target), FETCH_FILE_INFO_FAILED);
  // Attempt 1 used the system resolver, then 0, 1, 0.
  EXPECT_EQ(OrderOfA(f.doh0, f.doh1), (std::vector<int>{0, 1, 0}));

  // The last rotation left entry 1 in use; the next run starts with it and
  // rotates from entry 0 again, which now knows the name.
  f.doh0.SetNames({"files.test"});
  const size_t before = OrderOfA(f.doh0, f.doh1).size();
  EXPECT_EQ(dltest::Fetch(d, f.url(), f.target), SUCCESSED);
  EXPECT_EQ(testsupport::ReadFile(f.target), f.data);
  auto order = OrderOfA(f.doh0, f.doh1);
  ASSERT_GE(order.size(), before + 2);
  EXPECT_EQ(order[before], 1);
  EXPECT_EQ(order[before + 1], 0);
}

TEST(DohDirect, RetriesOncePerEntryThenResolveHostFailed) {
  if (!InNamespace()) GTEST_SKIP() << "runs in the network namespace only";
  DohFixture f;
  Downloader d;
  f.configure(d);
  d.setSlicePolicy(SLICE_DIRECT, 0);
  EXPECT_EQ(dltest::Fetch(d, f.url(), f.target), RESOLVE_HOST_FAILED);
  EXPECT_EQ(OrderOfA(f.doh0, f.doh1), (std::vector<int>{0, 1}));
  EXPECT_STREQ(GetResultString(RESOLVE_HOST_FAILED), "UNKNOWN_ERROR");

  f.doh1.SetNames({"files.test"});
  Downloader again;
  f.configure(again);
  again.setSlicePolicy(SLICE_DIRECT, 0);
  EXPECT_EQ(dltest::Fetch(again, f.url(), f.target), SUCCESSED);
  EXPECT_EQ(testsupport::ReadFile(f.target), f.data);
}
