// Closing the launcher while a package MD5 is computed: the worker stops at
// its next block and nothing it would have decided happens. Closing it as the
// extraction ends: the archive stays until the install is on record.
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "foundation/gamecilentruntime.h"
#include "foundation/utils.h"
#include "tests/pipeline/pipeline_harness.h"
#include "tests/support/status_order.h"
#include "tests/support/temp_home.h"
#include "uikit/messageloop.h"
#include "uikit/window.h"

namespace fs = std::filesystem;

namespace {

constexpr uintmax_t kBig = 256u << 20;

class ClosingTest : public pipelinetest::PipelineTest {
 protected:
  void TearDown() override {
    PipelineTest::TearDown();
    if (!m_placed.empty()) fs::remove_all(m_placed);
  }
  std::string m_placed;
};

TEST_F(ClosingTest, DuringTheLocalPackageMd5NoDecisionFollows) {
  StartPublisher();
  InstallEarlier("");
  const std::string package = UnicodeToUtf8(GameFolder()) + "Sablethorn_1.0.0_full.7z";
  { std::ofstream(package).close(); }
  fs::resize_file(package, kBig);
  Open();
  ASSERT_TRUE(
      WaitFor([&] { return View(Wnd()).Controls().label_compremd5->GetText().find(Text(L"COMPARE_MD5")) == 0; }));
  CloseWindow();
  EXPECT_TRUE(Statuses().empty());
  EXPECT_TRUE(View(Wnd()).LocalPackageMd5().empty());
  EXPECT_EQ(fs::file_size(package), kBig);
}

// The inconsistent install asks the CDN for the full package's size; a CDN
// that takes the question and never answers must not hold the window.
TEST_F(ClosingTest, DuringASilentSizeQueryTheWindowKeepsItsLoopAndCloses) {
  StartPublisher(R"({"preset":"fresh","cdn":[{"glob":"/game/full/*","stall":true}]})");
  InstallEarlier("1.0.0");
  fs::remove(UnicodeToUtf8(GameFolder()) + "Sablethorn");
  const auto opened = std::chrono::steady_clock::now();
  Open();
  ASSERT_TRUE(WaitFor([&] { return !Requests("", "HEAD", "Sablethorn_1.0.0_full.7z").empty(); }));
  // The loop still runs: the checking text's timer goes on while the query waits.
  const std::wstring before = View(Wnd()).Controls().label_compremd5->GetText();
  EXPECT_TRUE(WaitFor([&] { return View(Wnd()).Controls().label_compremd5->GetText() != before; }, 3000));
  CloseWindow();
  EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(15));
  // Closed before the answer: no download button was offered.
  const auto s = Statuses();
  EXPECT_EQ(std::find(s.begin(), s.end(), 4), s.end());
}

TEST_F(ClosingTest, DuringVerificationNoComparisonFollows) {
  StartPublisher();
  // A big package of zeros: quick to serve, long enough to hash.
  m_placed = SampleRoot() + "/placed-" + std::to_string(getpid());
  fs::create_directories(m_placed);
  { std::ofstream(m_placed + "/big.7z").close(); }
  fs::resize_file(m_placed + "/big.7z", kBig);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  const std::string zeros(1 << 20, '\0');
  for (uintmax_t i = 0; i < kBig >> 20; ++i) EVP_DigestUpdate(ctx, zeros.data(), zeros.size());
  unsigned char digest[16];
  EVP_DigestFinal_ex(ctx, digest, nullptr);
  EVP_MD_CTX_free(ctx);
  std::string md5;
  for (unsigned char c : digest) md5 += std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
  SetScenario(R"({"preset":"fresh","package_override":{"path":"/placed-)" + std::to_string(getpid()) +
              R"(/big.7z","md5":")" + md5 + R"(","size":)" + std::to_string(kBig) + "}}");
  AnswerBoxes(L"btnOk");  // a failure shows up as a box in the list, not a wait
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  const auto verifying = [&] {
    const auto s = Statuses();
    return std::find(s.begin(), s.end(), 9) != s.end();
  };
  ASSERT_TRUE(WaitFor(verifying, 60000));
  CloseWindow();
  // No "compare package finished", no extraction, no failure.
  for (const int status : Statuses()) EXPECT_LT(testsupport::PipelineRank(status), testsupport::PipelineRank(10));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(fs::exists(UnicodeToUtf8(GameFolder()) + "big.7z"));
}

TEST_F(ClosingTest, AClosePostedAsTheExtractionEndsKeepsTheArchiveForTheNextStart) {
  StartPublisher();
  // The close lands before the extraction's done message.
  auto closeAtEnd = std::make_shared<std::atomic<DuiLib::HWND>>(nullptr);
  OnEvent([closeAtEnd](const pipelinetest::Event& e) {
    if (e.id == L"launcher_mainInterface.0.show" && e.ext.find("\"status\":11,") != std::string::npos) {
      if (DuiLib::HWND hwnd = closeAtEnd->exchange(nullptr)) DuiLib::PostMessage(hwnd, DuiLib::WM_CLOSE, 1, 0);
    }
  });
  Open();
  *closeAtEnd = Hwnd();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  const DuiLib::HWND first = Hwnd();
  ASSERT_TRUE(WaitFor([&] { return !DuiLib::IsWindow(first); }, 120000));
  const std::string archive = UnicodeToUtf8(GameFolder()) + "Sablethorn_1.0.0_full.7z";
  EXPECT_TRUE(fs::exists(archive));
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->GameVersion(), L"");

  // The next start extracts it again, without a download.
  m_wnd.reset();
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  EXPECT_EQ(Requests("", "GET", "Sablethorn_1.0.0_full.7z").size(), 1u);
  EXPECT_EQ(DiffTrees(VersionTree("1.0.0"), UnicodeToUtf8(GameFolder()), {"varnelmtolvane_config.ini"}),
            std::vector<std::string>{});
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->GameVersion(), L"1.0.0");
  EXPECT_FALSE(fs::exists(archive));
}

}  // namespace
