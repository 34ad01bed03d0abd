// A first install and the ways a package on disk, a cut transfer, a pause or
// a damaged download change the road to the start button.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/aescipher.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/packagerecord.h"
#include "foundation/registry.h"
#include "foundation/utils.h"
#include "tests/pipeline/pipeline_harness.h"
#include "tests/publisher/publisher_fixture.h"
#include "tests/support/status_order.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace {

// The leading slash lets the path be appended straight to a base URL or to SampleRoot(). Manifest
// keys have no such slash, so lookups there use kFullPath + 1, which gives "game/full/...".
const char kFullPath[] = "/game/full/Sablethorn_1.0.0_full.7z";
const char kFullName[] = "Sablethorn_1.0.0_full.7z";
// The installed version file has no counterpart in the generator's tree, so the tree comparisons
// leave it out. DiffTrees matches whole relative paths, so a file of this name in a subfolder
// would still be compared.
const std::set<std::string> kVersionFile = {"varnelmtolvane_config.ini"};

class InstallTest : public pipelinetest::PipelineTest {
 protected:
  // Ends in a slash, because GameFolder() does, so the tests append file names to it directly.
  std::string Folder() const { return UnicodeToUtf8(GameFolder()); }
  std::string Package() const { return SampleRoot() + kFullPath; }
  // The result of the read is not checked: the caller gets whatever version holds after the call,
  // and compares that with the expected number.
  std::string InstalledIni() {
    std::wstring version;
    CGameCilentRuntime::GetInstance()->ReadGameVersionIni(version,
                                                          CGameCilentRuntime::GameVersionIniPath(GameFolder()));
    return UnicodeToUtf8(version);
  }
  // The empty listener matches the main server and the mirror alike, so a count of 1 means one
  // transfer over both, and an empty list means neither was asked.
  std::vector<Json::Value> PackageGets() { return Requests("", "GET", kFullName); }
};

TEST_F(InstallTest, FreshInstallMatchesTheGeneratorsTree) {
  StartPublisher();
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  // Two minutes cover the download, its check and the extraction; the wait ends as soon as the
  // button is there and enabled.
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));

  EXPECT_EQ(DiffTrees(VersionTree("1.0.0"), Folder(), kVersionFile), std::vector<std::string>{});
  EXPECT_EQ(InstalledIni(), "1.0.0");
  struct stat st {};
  ASSERT_EQ(stat((Folder() + "Sablethorn").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions, which must let the
  // program be run.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(Folder() + kFullName));
  EXPECT_EQ(testsupport::InPipelineOrder(Statuses()), (std::vector<int>{4, 7, 9, 10, 2, 11, 3}));

  // One record, enciphered, whose text is the styled JSON of the package.
  const std::string records = testsupport::ReadFile(UnicodeToUtf8(PackageRecordFilePath(L"1.0.0")));
  // The first line break must be the last two bytes: in a 100-byte file it stands at 98, and 100 -
  // 98 = 2. A second line would leave a larger difference. An empty file gives 1, since npos wraps
  // round, so it stops here before the size() - 2 below could underflow.
  ASSERT_EQ(records.size() - records.find("\r\n"), 2u) << "one line";
  std::string plain;
  // The closing line break is not part of the enciphered text and has to be cut off before
  // deciphering.
  ASSERT_TRUE(AesCipher().DecryptString(records.substr(0, records.size() - 2), plain));
  PackageRecord expected{Pub().baseUrl("cdn") + kFullPath, Folder() + kFullName,
                         Pub().manifest().packages.at(kFullPath + 1).md5};
  // The record holds the digest in upper case whatever case the manifest uses, so the expected one
  // is raised before the texts are compared.
  for (char& c : expected.md5) c = static_cast<char>(toupper(c));
  EXPECT_EQ(plain, PackageRecordToJson(expected));

  CRegistry registry;
  std::wstring value;
  uint32_t type = 0;
  ASSERT_EQ(registry.ReadString(L"SOFTWARE\\varnelmtolvane", L"GameInstallPath", value, type), 0u);
  EXPECT_EQ(value, GameFolder());
  ASSERT_EQ(registry.ReadString(L"SOFTWARE\\varnelmtolvane", L"GameEXEPath", value, type), 0u);
  EXPECT_EQ(value, GameFolder() + L"Sablethorn");
  // A second GET would mean that the package was fetched again or that the mirror was needed.
  EXPECT_EQ(PackageGets().size(), 1u);
}

// Descriptors of this process that name path (a deleted file's link ends in " (deleted)").
int DescriptorsOf(const std::string& path) {
  // Counts by prefix, so a link that has gained the " (deleted)" ending still matches. A
  // descriptor may close between the listing and the reading of its link; the error code then
  // makes the loop pass over it instead of throwing.
  int found = 0;
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind(path, 0) == 0) ++found;
  }
  return found;
}

TEST_F(InstallTest, TheDeletedArchiveIsReleasedByTheTimeTheWindowHasClosed) {
  StartPublisher();
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  EXPECT_FALSE(fs::exists(Folder() + kFullName));
  // The count makes sense only after this call, which waits for the window to be destroyed and
  // then pumps the remaining messages. While the window is up, the test asks just that the name
  // has left the folder.
  CloseWindow();
  // Its blocks are freed only once no descriptor holds it.
  EXPECT_EQ(DescriptorsOf(Folder() + kFullName), 0);
}

TEST_F(InstallTest, PartialPackageResumesFromItsSize) {
  StartPublisher();
  // An empty version makes the folder and saves its path without any game files, so the launcher
  // knows where to look and finds just the partial package written next.
  InstallEarlier("");
  const std::string bytes = testsupport::ReadFile(Package());
  // 3 MiB and 17 bytes is 3145745, so the expected header is "bytes=3145745-". The odd size would
  // show up a resume that rounds down to some block boundary.
  const size_t n = 3 * 1024 * 1024 + 17;
  ASSERT_TRUE(testsupport::WriteFile(Folder() + kFullName, bytes.substr(0, n)));
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_continuedownload", true));
  EXPECT_EQ(UnicodeToUtf8(View(Wnd()).CurrentUrl()), Pub().baseUrl("cdn") + kFullPath);
  ASSERT_TRUE(Click(L"btn_continuedownload"));
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  const auto gets = PackageGets();
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0]["range"].asString(), "bytes=" + std::to_string(n) + "-");
  EXPECT_EQ(DiffTrees(VersionTree("1.0.0"), Folder(), kVersionFile), std::vector<std::string>{});
}

TEST_F(InstallTest, CompletePackageOnDiskIsExtractedWithoutAGet) {
  StartPublisher(R"({"preset":"fresh","md5_upper":true})");
  InstallEarlier("");
  fs::copy_file(Package(), Folder() + kFullName);
  Open();
  // Nothing is clicked in this test: opening the window with the package in place must lead to the
  // start button by itself.
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  EXPECT_TRUE(PackageGets().empty());
  EXPECT_EQ(InstalledIni(), "1.0.0");
  EXPECT_EQ(DiffTrees(VersionTree("1.0.0"), Folder(), kVersionFile), std::vector<std::string>{});
}

TEST_F(InstallTest, MissingGameProgramForgetsTheInstallAndOffersTheFullPackage) {
  StartPublisher();
  InstallEarlier("1.0.0");
  const std::wstring records = PackageRecordFilePath(L"1.0.0");
  // The three fields are fillers, since the test asks only whether the record file is still there
  // afterwards. A return of 1 confirms that there was a file to delete.
  ASSERT_EQ(CGameCilentRuntime::WritePackageRecords(records, {PackageRecord{"u", "n", "m"}}), 1);
  fs::remove(Folder() + "Sablethorn");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  EXPECT_FALSE(fs::exists(UnicodeToUtf8(records)));
  EXPECT_FALSE(fs::exists(UnicodeToUtf8(CGameCilentRuntime::GameVersionIniPath(GameFolder()))));
  EXPECT_EQ(Count(L"launcher_mainInterface.get_game_path.failed"), 1);
  EXPECT_TRUE(PackageGets().empty());
}

TEST_F(InstallTest, CutMainTransferContinuesOnTheMirror) {
  StartPublisher(R"({"preset":"fresh","cdn":[{"listener":"cdn","glob":"/game/full/*","drop_after":1048576}]})");
  // Set before the window opens, so that the check near the end can tell a value that was kept
  // from one that was never set.
  CGameCilentRuntime::GetInstance()->SetEnableAutoDown(1);
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  const auto mirror = Requests("mirror", "GET", kFullName);
  ASSERT_EQ(mirror.size(), 1u);
  // The main server stops after 1048576 bytes, and the mirror is asked for the rest from exactly
  // there; the first MiB is kept, not fetched again.
  EXPECT_EQ(mirror[0]["range"].asString(), "bytes=1048576-");
  const auto messages = StatusMessages();
  const std::string cdnUrl = Pub().baseUrl("cdn") + kFullPath;
  EXPECT_NE(std::find(messages.begin(), messages.end(), "download package failed: " + cdnUrl), messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "spare download file success: " + Pub().baseUrl("mirror") + kFullPath),
            messages.end());
  EXPECT_EQ(CGameCilentRuntime::GetInstance()->EnableAutoDown(), 1);  // only the main URL clears it
  EXPECT_EQ(DiffTrees(VersionTree("1.0.0"), Folder(), kVersionFile), std::vector<std::string>{});
}

TEST_F(InstallTest, EveryUrlFailingShowsTheTransferErrorAndOffersContinue) {
  StartPublisher(R"({"preset":"fresh","cdn":[{"listener":"both","glob":"/game/full/*","drop_after":1000}]})");
  // Armed before the window opens, because the error box is modal and the flow waits behind it
  // until a button is clicked.
  AnswerBoxes(L"btnOk");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  ASSERT_TRUE(WaitFor([&] { return !Boxes().empty(); }));
  ASSERT_TRUE(WaitForButton(L"btn_continuedownload", true));
  EXPECT_EQ(Boxes()[0].title, Text(L"COMMON_DOWNLOAD_ERROR"));
  // This is libcurl's own text for a transfer that ends before the announced length, so the box
  // passes on the real cause.
  EXPECT_NE(Boxes()[0].text.find(L"Transferred a partial file"), std::wstring::npos) << UnicodeToUtf8(Boxes()[0].text);
  EXPECT_EQ(Statuses(), (std::vector<int>{4, 8, 8, 8}));
}

// A chosen folder below a file: the game folder cannot be made, and the box
// says why instead of an empty reason.
TEST_F(InstallTest, GameFolderThatCannotBeMadeShowsTheSystemsReason) {
  StartPublisher();
  AnswerBoxes(L"btnOk");
  const std::string blocker = m_root + "/a-file";
  ASSERT_TRUE(testsupport::WriteFile(blocker, "x"));
  // GameFolder() and the queued choice are both built from m_pickRoot, so it has to change before
  // ChooseFolderAndDownload. Since "a-file" is a regular file, making a directory below it fails
  // with ENOTDIR.
  m_pickRoot = blocker + "/below";
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  ASSERT_TRUE(WaitFor([&] { return !Boxes().empty(); }));
  ASSERT_TRUE(WaitForButton(L"btn_continuedownload", true));
  EXPECT_EQ(Boxes()[0].title, Text(L"COMMON_DOWNLOAD_ERROR"));
  EXPECT_NE(Boxes()[0].text.find(Utf8ToUnicode(strerror(ENOTDIR))), std::wstring::npos)
      << UnicodeToUtf8(Boxes()[0].text);
  EXPECT_EQ(View(Wnd()).Downloader().m_errorCode, ENOTDIR);
  // Marks the stored code as an errno value, which is why the box text above is compared with
  // strerror.
  EXPECT_EQ(View(Wnd()).Downloader().m_systemError, 1);
  EXPECT_TRUE(PackageGets().empty());
}

TEST_F(InstallTest, DamagedDownloadIsDeletedAndTheNextDownloadInstallsOnce) {
  StartPublisher(R"({"preset":"fresh","cdn":[{"listener":"both","glob":"/game/full/*","flip_offset":4096}]})");
  AnswerBoxes(L"btnOk");
  Open();
  ASSERT_TRUE(WaitForButton(L"btn_download", true));
  ChooseFolderAndDownload();
  // The same button was showing before the click, so this wait relies on the click having replaced
  // it. If the wait ended too early, the box count on the next line would still be 0 and fail.
  ASSERT_TRUE(WaitForButton(L"btn_download", true, 60000));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].title, Text(L"FILE_ERROR"));
  EXPECT_FALSE(fs::exists(Folder() + kFullName));
  // The package stays queued after the failure, which gives the second click something to
  // download.
  EXPECT_EQ(View(Wnd()).DownloadQueue().size(), 1u);

  // The running publisher takes the new rules at once, so the second download gets undamaged bytes
  // without a restart.
  SetScenario(R"({"preset":"fresh"})");
  ASSERT_TRUE(Click(L"btn_download"));
  ASSERT_TRUE(WaitForButton(L"btn_startgame", true, 120000));
  EXPECT_EQ(View(Wnd()).ExtractQueue().size(), 0u);
  EXPECT_EQ(Count(L"launcher_mainInterface.0.show"), static_cast<int>(Statuses().size()));
  int extracted = 0;
  for (int s : Statuses()) extracted += s == 11 ? 1 : 0;
  // Counted over both attempts: the damaged package must not have reached extraction, and the good
  // one must be extracted once.
  EXPECT_EQ(extracted, 1);
  EXPECT_EQ(DiffTrees(VersionTree("1.0.0"), Folder(), kVersionFile), std::vector<std::string>{});
}

}  // namespace
