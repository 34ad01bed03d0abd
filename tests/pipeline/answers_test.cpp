// Version answers and packages the launcher must not act on: missing fields,
// package names that are no file name, an archive with unsafe item names and
// one that is no archive at all.
#include <openssl/evp.h>

#include <filesystem>

#include "foundation/gamecilentruntime.h"
#include "foundation/utils.h"
#include "tests/engine/archive_test_util.h"
#include "tests/pipeline/pipeline_harness.h"
#include "tests/publisher/publisher_fixture.h"
#include "tests/support/temp_home.h"
#include "uikit/window.h"

namespace fs = std::filesystem;

namespace {

// Returns lower-case hex with the high half of each byte first, so 0xA7 becomes "a7" and the
// 16-byte digest becomes 32 characters.
std::string Md5Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back("0123456789abcdef"[digest[i] >> 4]);
    out.push_back("0123456789abcdef"[digest[i] & 15]);
  }
  return out;
}

class AnswersTest : public pipelinetest::PipelineTest {
 protected:
  // The base class tears down first, and the folder of placed packages goes afterwards. An empty
  // m_placed means that the test placed nothing.
  void TearDown() override {
    PipelineTest::TearDown();
    if (!m_placed.empty()) fs::remove_all(m_placed);
  }
  // Puts a package into the CDN folder (both listeners serve it) and names it in the answer.
  std::string PlacePackage(const std::string& name, const std::string& bytes) {
    // The process id keeps test processes that run side by side out of each other's folder under
    // the shared sample root.
    const std::string folder = "placed-" + std::to_string(getpid());
    m_placed = SampleRoot() + "/" + folder;
    fs::create_directories(m_placed);
    EXPECT_TRUE(testsupport::WriteFile(m_placed + "/" + name, bytes));
    return "/" + folder + "/" + name;
  }
  // Path and MD5 are pasted into the JSON without escaping, so they must not contain quotes or
  // backslashes. The raw string pieces supply the quotes around them, while the size stays a bare
  // number.
  std::string Override(const std::string& path, const std::string& md5, size_t size) {
    return R"({"preset":"fresh","package_override":{"path":")" + path + R"(","md5":")" + md5 + R"(","size":)" +
           std::to_string(size) + "}}";
  }
  std::string m_placed;
};

// Two answers lack a required value, and two have package paths whose last part is ".." or empty,
// so no file name can be taken from them.
TEST_F(AnswersTest, UnusableFieldsEndTheCheckWithTheRetryBoxAndNoDownload) {
  const char* const scenarios[] = {
      R"({"preset":"fresh","empty_package_md5":true})",
      R"({"preset":"fresh","empty_game_exe":true})",
      R"({"preset":"fresh","package_override":{"path":"/game/full/..","md5":"0123","size":10}})",
      R"({"preset":"fresh","package_override":{"path":"/game/full/","md5":"0123","size":10}})",
  };
  StartPublisher();
  AnswerBoxes(L"btnCancel");
  for (const char* scenario : scenarios) {
    SCOPED_TRACE(scenario);
    SetScenario(scenario);
    // Boxes accumulate over the loop, so each round waits for one more than it started with.
    const size_t before = Boxes().size();
    Open();
    ASSERT_TRUE(WaitFor([&] { return Boxes().size() > before; }));
    // The box carries the HTTP status: the request itself succeeded with 200, and it is the
    // content that was unusable.
    EXPECT_NE(Boxes().back().text.find(L"(200)"), std::wstring::npos) << UnicodeToUtf8(Boxes().back().text);
    EXPECT_TRUE(Boxes().back().cancelShown);
    EXPECT_EQ(VisibleButton(), L"btn_cannotdown");
    CloseWindow();
    // The old window object is dropped so that the next scenario starts with a new one.
    m_wnd.reset();
  }
  EXPECT_TRUE(Requests("cdn", "", "").empty());
  EXPECT_TRUE(Requests("mirror", "", "").empty());
  EXPECT_TRUE(fs::is_empty(PickRoot()));
}

TEST_F(AnswersTest, TraversalItemsAreSkippedAndTheRestInstalls) {
  StartPublisher();
  const std::string archive = testsupport::MakeTempDir("fixture") + "/evil.7z";
  // Both bad names point one level above the game folder: "good/../../escaped2.txt" enters good,
  // returns, and then steps out. They would land in the folder the user picked, which is where the
  // test looks for them.
  archivetest::WriteFixture(archive, {{"good/kept.txt", "kept"},
                                      {"../escaped.txt", "out"},
                                      {"good/../../escaped2.txt", "out"},
                                      {"Sablethorn", "#!/bin/sh\n", S_IFREG | 0755}});
  const std::string bytes = testsupport::ReadFile(archive);
  ASSERT_FALSE(bytes.empty());
  // The MD5 and size are the archive's real ones, so the package passes verification and its item
  // names are first judged during extraction.
  SetScenario(Override(PlacePackage("evil.7z", bytes), Md5Of(bytes), bytes.size()));
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 60000));
  const std::string folder = UnicodeToUtf8(GameFolder());
  EXPECT_EQ(testsupport::ReadFile(folder + "good/kept.txt"), "kept");
  EXPECT_FALSE(fs::exists(PickRoot() + "/escaped.txt"));
  EXPECT_FALSE(fs::exists(PickRoot() + "/escaped2.txt"));
  // Listing the whole picked folder also catches files that escaped under a name the two checks
  // above do not look for.
  std::vector<std::string> outside;
  for (const auto& entry : fs::directory_iterator(PickRoot())) outside.push_back(entry.path().filename().string());
  EXPECT_EQ(outside, std::vector<std::string>{"varnelmtolvane Game"});
}

TEST_F(AnswersTest, UnreadableArchiveEndsWithTheInstallBoxAndIsKept) {
  StartPublisher();
  // The answer gives the true MD5 of these bytes, so the download verifies and the failure comes
  // only when they are opened as an archive.
  const std::string bytes(200000, 'x');
  SetScenario(Override(PlacePackage("broken.7z", bytes), Md5Of(bytes), bytes.size()));
  AnswerBoxes(L"btnOk");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  // The handle is saved now because the test later waits for this very window to disappear.
  const DuiLib::HWND hwnd = Hwnd();
  ChooseFolderAndDownload();
  ASSERT_TRUE(WaitFor([&] { return !DuiLib::IsWindow(hwnd); }, 60000));  // the box closes the launcher
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].title, Text(L"HINT"));
  EXPECT_EQ(Boxes()[0].text, Text(L"GAME_INSTALL_FILE_EXCEPTION"));
  const auto statuses = Statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), 12);
  EXPECT_EQ(testsupport::ReadFile(UnicodeToUtf8(GameFolder()) + "broken.7z"), bytes);
  // The version stays empty, so the failed install is not recorded as an installed game.
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->GameVersion(), L"");
}

}  // namespace
