// Advertising attribution: SDK signatures, the action report, the registry
// clean-up at start and the internet-cafe flag.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "foundation/deployconfig.h"
#include "foundation/registry.h"
#include "gamelauncher/common/adparam.h"
#include "gamelauncher/common/sdksign.h"
#include "tests/support/temp_home.h"

namespace {

const char kSigningValue[] = "0123456789abcdef0123456789abcdef";  // the test dummy of deploy.conf.example
// The tests seed and read values under this path, so it must match the key that the clean-up works
// on.
const wchar_t kAdKey[] = L"SOFTWARE\\Oversea_VarnelGameADInfo";

// The digests are fixed texts, so a change to the field order, the joining or the encoding shows
// up here.
TEST(SdkSignTest, VectorsForEncodedAndRawForms) {
  // Given out of key order: the signature sorts them.
  EXPECT_EQ(SdkSign({{"timestamp", "1700000000"}, {"lang", "en"}, {"game_id", "6828"}, {"downloader_key", "K1"}},
                    kSigningValue, true),
            "ee1892a60c73fd7fd4e5da31e11a11e2");
  // These fields are already in key order; the blank, slash, plus and two-byte UTF-8 letter are
  // there to make encoding matter.
  const SdkFields v2 = {
      {"downloader_key", "a b/c+\xC3\xA9"}, {"game_id", "6828"}, {"lang", "zh-CN"}, {"timestamp", "1700000000"}};
  EXPECT_EQ(SdkSign(v2, kSigningValue, true), "450ff58b0cd5a37617ec5101f5780173");
  // Same fields and signing value as above with just the flag changed, so the different digest
  // comes from the encoding alone.
  EXPECT_EQ(SdkSign(v2, kSigningValue, false), "2d8accf62b4653e969455f1bdfa27d31");
}

TEST(LauncherActionReportTest, ComposedBodyAndSignature) {
  LauncherActionInputs inputs;
  inputs.udid2 = "0123456789ABCDEF0123456789ABCDEF";
  inputs.downloaderVersion = "1.6.0.0";
  // The time is passed in rather than read from a clock, which keeps the expected signature
  // constant.
  inputs.timestamp = 1700000000;
  inputs.signingValue = kSigningValue;
  inputs.sdkApiHost = "sdk.test:8443";
  const LauncherActionRequest request =
      ComposeLauncherActionRequest(L"d41d8cd98f00b204e9800998ecf8427e", L"start", inputs);
  EXPECT_EQ(request.url, "https://sdk.test:8443/api/pcg/launcher/action");
  // The fields stand in key order with the signature last, and empty ones such as ad_info stay in
  // the body as "name=".
  EXPECT_EQ(request.body,
            "action_type=start&ad_info=&downloader_version=1.6.0.0&game_id=6828&media_click_id=&timestamp=1700000000"
            "&udid=d41d8cd98f00b204e9800998ecf8427e&udid2=0123456789ABCDEF0123456789ABCDEF"
            "&sign=8e11c6935f8c6d3c3bf8a9c5692de98b");
  EXPECT_EQ(GetMediaClickId(), "");
}

TEST(AdStartStepTest, MissingKeyIsLoggedWithCodeTwoAndStartGoesOn) {
  // Capturing starts before the direct deletions because their log lines are counted too.
  testing::internal::CaptureStdout();
  // Code 2 is the system's "file not found". The test needs a registry in which neither value
  // exists yet.
  EXPECT_EQ(DeleteAdGameParams(), 2u);
  EXPECT_EQ(DeleteAdClickId(), 2u);
  RunAdStartStep(L"d41d8cd98f00b204e9800998ecf8427e");
  const std::string log = testing::internal::GetCapturedStdout();
  size_t failures = 0;
  for (size_t at = 0;
       (at = log.find("非广告包删除注册表广告参数失败 ERRORCODE: 2 GameID: 6828", at)) != std::string::npos; ++at) {
    ++failures;
  }
  // Two lines come from the direct calls above and two from the start step, which attempts both
  // deletions again.
  EXPECT_EQ(failures, 4u);
  EXPECT_NE(log.find("启动器广告参数上报返回： 0 Body:"), std::string::npos);
  EXPECT_EQ(log.find("d41d8cd98f00b204e9800998ecf8427e"), std::string::npos);  // the report is not logged
}

TEST(AdStartStepTest, BothValuesAreDeletedAndTheKeyStays) {
  CRegistry registry;
  ASSERT_EQ(registry.WriteString(kAdKey, L"6828", L"params"), 0u);
  ASSERT_EQ(registry.WriteString(kAdKey, L"6828_ClickId", L"click"), 0u);
  // A neighbour that must survive: reading it back at the end shows that the key remains and that
  // just the two values were removed.
  ASSERT_EQ(registry.WriteString(kAdKey, L"other", L"kept"), 0u);
  testing::internal::CaptureStdout();
  RunAdStartStep(L"udid");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("删除注册表广告参数 GameID:6828"), std::string::npos);
  std::wstring text;
  uint32_t type = 0;
  EXPECT_EQ(registry.ReadString(kAdKey, L"6828", text, type), 2u);
  EXPECT_EQ(registry.ReadString(kAdKey, L"6828_ClickId", text, type), 2u);
  EXPECT_EQ(registry.ReadString(kAdKey, L"other", text, type), 0u);
  EXPECT_EQ(text, L"kept");
}

TEST(AdStartStepTest, SigningValueNeverReachesTheLog) {
  const std::string conf = testsupport::MakeTempDir("deploy") + "/deploy.conf";
  ASSERT_TRUE(testsupport::WriteFile(conf,
                                     "[SECRETS]\r\nsigning_value=fedcba9876543210fedcba9876543210\r\n"
                                     "[SERVICE]\r\nsdk_api_host=sdk.test\r\n"));
  setenv("VARNEL_DEPLOY_CONF", conf.c_str(), 1);
  // The configuration is a single object for the process, so the variable set above has no effect
  // if an earlier test has already loaded it; the test is then skipped.
  if (DeployConfig::Instance().Path() != conf) GTEST_SKIP() << "deploy.conf was loaded earlier in this process";
  // Without this check, the search for the value in the log could succeed merely because the value
  // was never loaded.
  ASSERT_EQ(GetSdkSigningValue(), "fedcba9876543210fedcba9876543210");
  testing::internal::CaptureStdout();
  RunAdStartStep(L"udid");
  const std::string log = testing::internal::GetCapturedStdout();
  // Shows that the report line was logged, so the next check searches a log that had a chance to
  // contain the value.
  EXPECT_NE(log.find("Body:"), std::string::npos);
  EXPECT_EQ(log.find("fedcba9876543210fedcba9876543210"), std::string::npos);
}

TEST(InternetCafeFlagTest, OnlyTheTextOneTurnsItOn) {
  struct Case {
    const char* name;
    std::string source;
    bool flag;
  };
  // Just the exact string counts: a trailing blank, a number or a top-level array does not. The
  // last source, 1000 opening brackets, must give false rather than let a parser exception escape.
  const Case cases[] = {
      {"the text 1", R"({"pc_internet_channel":"1"})", true},
      {"1 with a blank", R"({"pc_internet_channel":"1 "})", false},
      {"the number 1", R"({"pc_internet_channel":1})", false},
      {"member missing", R"({"other":"1"})", false},
      {"an array", R"(["1"])", false},
      {"built-in fixed text", "adext_ad_params", false},
      {"past the JSON nesting limit", std::string(1000, '['), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdExtParams params([&] { return c.source; });
    EXPECT_EQ(params.IsInternetCafePackage(), c.flag);
    // Asked again on the same object, because a repeated call has to give the same answer as the
    // first.
    EXPECT_EQ(params.IsInternetCafePackage(), c.flag);
  }
}

TEST(InternetCafeFlagTest, ComputedOnceOverConcurrentFirstCalls) {
  // Counts how often the source is read; it is atomic because any of the eight threads may be the
  // one that reads it.
  std::atomic<int> reads{0};
  AdExtParams params([&] {
    ++reads;
    return std::string(R"({"pc_internet_channel":"1"})");
  });
  std::atomic<int> processFlagTrue{0}, paramsTrue{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // The process-wide function does not use this test's source, so it is expected to stay false
      // while params answers true.
      if (IsInternetCafePackage()) ++processFlagTrue;
      if (params.IsInternetCafePackage()) ++paramsTrue;
    });
  }
  // All threads must have finished before the counters are compared and before the locals they
  // refer to go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(reads.load(), 1);
  // All eight must see true: a thread that arrives during the first computation has to wait for
  // its result, not return a default.
  EXPECT_EQ(paramsTrue.load(), 8);
  EXPECT_EQ(processFlagTrue.load(), 0);
  EXPECT_FALSE(IsInternetCafePackage());
}

}  // namespace
