// Game file repair: the repair list, the confinement of its entries, the scan,
// the download of the differing files from the file base or its mirror, and
// the repair's life around the window's close.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include "downloader/tasks/multi_downloader.h"
#include "foundation/curlbase.h"
#include "foundation/md5.h"
#include "foundation/utils.h"
#include "gamelauncher/answers/gameveroperator.h"
#include "gamelauncher/common/answerlimits.h"
#include "gamelauncher/errormsgwnd.h"
#include "tests/foundation/stdout_capture.h"
#include "tests/pipeline/pipeline_files.h"
#include "tests/support/download_server.h"
#include "tests/support/https_route_server.h"
#include "tests/support/listing.h"
#include "tests/support/sized_answer.h"
#include "tests/support/test_pki.h"
#include "tests/windows/window_fixture.h"

using namespace DuiLib;
namespace fs = std::filesystem;

namespace {

using pipelinetest::Md5Of;
using pipelinetest::ModeOf;

// Takes its copy by value and changes it in place. The cast to unsigned char comes first because
// toupper is undefined for negative values, which a plain char can hold. "ab3f" becomes "AB3F".
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// The files outside the game folder; the game folder must not lie in the
// launcher's own folders, which the listing leaves out.
std::map<std::string, std::string> Snapshot(const std::string& gameDir) {
  // The check is a plain prefix test: rfind with position 0 matches at the start and nowhere else.
  // A hit is recorded with ADD_FAILURE, which lets this value-returning function carry on, where
  // an ASSERT would not compile.
  const std::string root = testsupport::TempRoot();
  for (const char* own : {"/home", "/config", "/data", "/runtime", "/cache", "/state"}) {
    if (gameDir.rfind(root + own, 0) == 0) ADD_FAILURE() << "game folder inside " << own;
  }
  return pipelinetest::FilesOutsideTheGame(gameDir);
}

// The main window with every private message it handles counted.
class RecordingWnd : public CGameLauncherWnd {
 public:
  using CGameLauncherWnd::CGameLauncherWnd;
  // The handle and the box count are taken before the base call, because the close may destroy the
  // window and clear what they are read from. The count is stored after a WM_CLOSE that really
  // destroyed the window, so a close that is put off leaves boxesAtDestroy alone. The object must
  // outlive its window, since a member is written after the destruction.
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    const HWND hwnd = m_hWnd;
    const size_t boxes = msg == WM_CLOSE ? testhooks::WindowsOfClass(L"CErrorMsgWnd").size() : 0;
    const LRESULT result = CGameLauncherWnd::HandleMessage(msg, wParam, lParam);
    if (msg == WM_CLOSE && !IsWindow(hwnd)) boxesAtDestroy = boxes;
    return result;
  }
  // Recording comes before the base handler, which may stay inside a message box whose own loop
  // delivers the next message. With the order swapped, a run result arriving while the item's
  // failure box is open would be written to ends ahead of that item failure.
  LRESULT HandleCustomMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override {
    if (msg > WM_USER) {
      ++counts[msg];
      // wParam carries how many files have been scanned so far, starting at 0, so a list of n
      // files scanned to its end gives n + 1 entries.
      if (msg == WM_REPAIR_SCAN_PROGRESS) scanSteps.push_back(static_cast<int>(wParam));
      if (msg == WM_REPAIR_ITEM_FAILED || msg == WM_REPAIR_RESULT) ends.emplace_back(msg, lParam);
    }
    return CGameLauncherWnd::HandleCustomMessage(msg, wParam, lParam, handled);
  }
  // Read with operator[], so a message that has not arrived counts as 0.
  std::map<UINT, int> counts;
  std::vector<int> scanSteps;
  std::vector<std::pair<UINT, LPARAM>> ends;  // item failures and results, with lParam
  size_t boxesAtDestroy = 0;                  // message boxes still open when the window went
};

// One listed file: path is UTF-8, relative to the game folder and written with forward slashes;
// bytes is the published content; mode is set on the installed copy and does not appear in the
// list.
struct GameFile {
  std::string path;
  std::string bytes;
  mode_t mode;
};

// Two TLS servers share one folder, and the game folder starts as an exact copy of what they
// publish. A test damages the copy, sets path rules on one server or both, posts WM_START_REPAIR
// and then reads the boxes, the message counts and the files.
class RepairTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    const testsupport::TestPki& pki = testsupport::GetTestPki();
    SetCurlCaFile(pki.caCert);
    cdnRoot = testsupport::MakeTempDir("cdn");
    // The trailing slash matters: the tests append relative paths to gameDir directly.
    gameDir = testsupport::MakeTempDir("game") + "/";
    // Both hosts serve the same tree, so one write to cdnRoot changes what both offer. They differ
    // just through SetPathRules, which is how a test makes the main host fail while the mirror
    // still works.
    for (testsupport::DownloadServer* server : {&cdn, &mirror}) {
      ASSERT_TRUE(server->UseTls(pki.serverCert, pki.serverKey));
      server->ServeFolder(cdnRoot);
      ASSERT_TRUE(server->Start());
    }
    // Tests refer to these by index (1 is pak0.bin, 2 is config.txt), so keep the order. The set
    // covers an executable, a file big enough to throttle, a mode other than the 0644 default, a
    // non-ASCII path with a space, and a file of zero bytes.
    files = {
        {"Sablethorn", "#!/bin/sh\necho game\n" + std::string(3000, 'g'), 0755},
        {"Data/Paks/pak0.bin", testsupport::MakeTestBytes(300000, 7), 0644},
        {"Data/config.txt", "version=1.1.0\n", 0600},
        {"数据/地图 1.bin", testsupport::MakeTestBytes(4096, 3), 0644},
        {"Data/empty.dat", "", 0644},
    };
    for (const GameFile& f : files) {
      ASSERT_TRUE(testsupport::WriteFile(cdnRoot + "/files/" + f.path, f.bytes));
      ASSERT_TRUE(testsupport::WriteFile(gameDir + f.path, f.bytes));
      ASSERT_EQ(chmod((gameDir + f.path).c_str(), f.mode), 0);
    }
    // Has to follow the filling of files, since the hashes and sizes are computed from it. The
    // default list has upper-case hashes; the lower-case form has its own test.
    WriteList(ListJson(true));
    // The runtime object is a singleton, so the folder, version and speed limit are set anew for
    // each test before a window reads them.
    CGameCilentRuntime::GetInstance()->SetGameSavePath(Utf8ToUnicode(gameDir));
    CGameCilentRuntime::GetInstance()->SetGameVersion(L"1.1.0");
    CGameCilentRuntime::GetInstance()->SetSpeedLimit(L"");
  }
  void TearDown() override {
    // Disarms the box action first: it holds a pointer to a vector local to the test body, which
    // is gone by now, and destroying the window below still pumps messages.
    AnswerBoxes(nullptr);
    if (wnd && IsWindow(wnd->GetHWND())) {
      DestroyWindow(wnd->GetHWND());
      testhooks::PumpUntilIdle();
      DropQueuedQuit();
    }
    cdn.Stop();
    mirror.Stop();
    SetCurlCaFile("");
    WindowTest::TearDown();
  }

  // Describes files as it stands at the call, so a test that edits files must build and write the
  // list again. Paths go in unescaped and must hold no quote or backslash. The text ends in "]}",
  // which the hostile-entries test relies on to insert more entries two characters before the end.
  std::string ListJson(bool upperCase) const {
    std::string json = "{\"game_version\":\"1.1.0\",\"version_files\":[";
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string md5 = upperCase ? Upper(Md5Of(files[i].bytes)) : Md5Of(files[i].bytes);
      json += (i ? "," : "") + std::string("{\"file\":\"") + files[i].path + "\",\"md5\":\"" + md5 +
              "\",\"size\":" + std::to_string(files[i].bytes.size()) + ",\"timestamp\":1704067200}";
    }
    return json + "]}";
  }
  void WriteList(const std::string& json) {
    // A failed ASSERT returns from this helper alone; the calling test is marked failed but runs
    // on.
    ASSERT_TRUE(testsupport::WriteFile(cdnRoot + "/repair/version_files.json", json));
  }

  // The fixture's wnd owns the window; the returned pointer is for reading the recordings and
  // lasts as long as wnd holds it. The queue is pumped idle before the game info is filled in, so
  // messages from the creation have been handled by then.
  RecordingWnd* OpenRepairWindow() {
    auto* recording = new RecordingWnd(windowOptions);
    wnd.reset(recording);
    View(wnd).SetStartMs(1);
    wnd->Create(nullptr, L"Sablethorn", WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
    wnd->ShowWindow(true, true);
    testhooks::PumpUntilIdle();
    ServerGameInfo& info = View(wnd).EditGameInfo();
    info.gameVersion = "1.1.0";
    info.gameExe = "Sablethorn";
    info.configUrl = cdn.Url("/repair/version_files.json");
    info.configUrlBackup = mirror.Url("/repair/version_files.json");
    info.gameFileUrl = cdn.Url("/files");
    info.gameFileUrlBackup = mirror.Url("/files");
    // Starts from 1 so a test can see the repair drop the flag to 0 while it runs and put it back
    // at the end.
    View(wnd).SetAllowUpdate(1);
    return recording;
  }

  // Answers every message box, declining a retry, and records the texts.
  void AnswerBoxes(std::vector<std::wstring>* texts) {
    // Clearing first keeps one action armed at a time. A null argument stops here, which leaves
    // the boxes unanswered.
    testhooks::ClearModalActions();
    if (texts == nullptr) return;
    // An action serves one box, so it arms its successor before clicking: the click may lead
    // straight to another box. A visible cancel button means the box offers a retry, and cancel
    // declines it; otherwise OK closes the box. texts must outlive the last box.
    testhooks::WhenModal(L"CErrorMsgWnd", [this, texts](HWND box) {
      auto* w = static_cast<CErrorMsgWnd*>(testhooks::SkinnedWindow(box));
      texts->push_back(w->lbMsg->GetText());
      AnswerBoxes(texts);
      EXPECT_TRUE(testhooks::Click(box, w->btnCancel->IsVisible() ? L"btnCancel" : L"btnOk"));
    });
  }
  static std::wstring T(const wchar_t* key) { return GetSkinResourceManager()->LookupText(key); }
  // Searches everything recorded so far, so a text left from an earlier repair satisfies the wait
  // at once; clear the vector between repairs. A text is recorded before its box is closed, so
  // pump until idle before checking what follows the close.
  bool WaitForBox(const std::vector<std::wstring>& texts, const wchar_t* key, int timeoutMs = 30000) {
    return testhooks::PumpUntil([&] { return std::find(texts.begin(), texts.end(), T(key)) != texts.end(); },
                                timeoutMs);
  }
  // Requests (any method) for the path.
  int GetsOf(const testsupport::DownloadServer& server, const std::string& decodedPath) const {
    // Compares the decoded path, so it counts a request however its URL was escaped. Retries count
    // too, which is why some tests ask for at least one.
    int n = 0;
    for (const auto& e : server.Log()) n += e.decodedPath == decodedPath ? 1 : 0;
    return n;
  }

  testsupport::DownloadServer cdn, mirror;
  std::string cdnRoot, gameDir;
  std::vector<GameFile> files;
};

}  // namespace

TEST(RepairList, ReadsEntriesAndRefusesThoseThatCouldLeaveTheGameFolder) {
  const std::string dir = testsupport::MakeTempDir("list");
  const std::string game = testsupport::MakeTempDir("game");
  std::shared_ptr<CGameVerOperator> op = CGameVerOperator::GetInstance();
  // The folder has no trailing slash and the backup base is empty; the checks on localPath and
  // backupUrl below depend on both.
  op->SetConfig({game, "https://cdn.test/files", ""});
  struct Case {
    const char* what;
    std::string json;
    bool ok;
    std::vector<std::string> kept;  // files read, in order
    int64_t total;
  };
  const std::string good = R"({"file":"a/b.txt","md5":"AB","size":5,"timestamp":7})";
  // In the first case the total is 5 + 1 = 6, because a size of true counts as 1. A version_files
  // of 0 or "x" reads as a successful list of nothing, whereas an empty array is a failed read. In
  // the last case nine entries are dropped; "..." stays, being an ordinary name and no parent
  // reference, and its missing size adds 0 to the 4 of ok.bin.
  const std::vector<Case> cases = {
      {"list",
       "{\"game_version\":\"2\",\"version_files\":[" + good + R"(,{"file":"c","md5":"x","size":true}]})",
       true,
       {"a/b.txt", "c"},
       6},
      {"comments and line breaks", "{ // list\n\"version_files\":\n[" + good + "]}", false, {}, 0},
      {"not a list counts as none", R"({"version_files":0})", true, {}, 0},
      {"text counts as none", R"({"version_files":"x"})", true, {}, 0},
      {"empty list", R"({"version_files":[]})", false, {}, 0},
      {"empty object", R"({"version_files":{}})", false, {}, 0},
      {"missing", R"({"game_version":"1"})", false, {}, 0},
      {"null", R"({"version_files":null})", false, {}, 0},
      {"size as text", R"({"version_files":[{"file":"a","md5":"x","size":"123"}]})", false, {}, 0},
      {"size out of range", R"({"version_files":[{"file":"a","md5":"x","size":1e30}]})", false, {}, 0},
      {"element not an object", R"({"version_files":[1]})", false, {}, 0},
      {"object of entries", R"({"version_files":{"a":{"file":"a"}}})", false, {}, 0},
      {"not JSON", "<html>", false, {}, 0},
      {"backslashes are separators", R"({"version_files":[{"file":"Data\\x.bin","size":2}]})", true, {"Data/x.bin"}, 2},
      {"refused entries are dropped, the rest kept",
       R"({"version_files":[{"file":""},{"file":"/etc/passwd"},{"file":"C:x"},{"file":"\\\\server\\share"},)"
       R"({"file":"a/../../x"},{"file":"./a"},{"file":"a\\..\\b"},{"file":"..\\x"},{"file":"a\u0000b"},)"
       R"({"file":"ok.bin","size":4},{"file":"..."}]})",
       true,
       {"ok.bin", "..."},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testsupport::WriteFile(dir + "/version_files.json", c.json));
    // The outputs start dirty, with three entries and a total of 99, so a failed read has to clear
    // them to pass.
    std::vector<VersionFileInfo> list(3);
    int64_t total = 99;
    std::string version;
    EXPECT_EQ(op->ReadVersionFiles(Utf8ToUnicode(dir + "/version_files.json"), list, total, version), c.ok);
    std::vector<std::string> kept;
    for (const VersionFileInfo& f : list) kept.push_back(f.file);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(total, c.total);
  }
  // The fields of one entry: no backup base gives no backup URL.
  ASSERT_TRUE(
      testsupport::WriteFile(dir + "/version_files.json", "{\"game_version\":\"2\",\"version_files\":[" + good + "]}"));
  std::vector<VersionFileInfo> list;
  int64_t total = 0;
  std::string version;
  ASSERT_TRUE(op->ReadVersionFiles(Utf8ToUnicode(dir + "/version_files.json"), list, total, version));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(version, "2");
  // The separator is put in by the reader, as the configured folder lacks one.
  EXPECT_EQ(list[0].localPath, game + "/a/b.txt");
  EXPECT_EQ(list[0].url, "https://cdn.test/files/a/b.txt");
  EXPECT_EQ(list[0].backupUrl, "");
  // The hash keeps the case it has in the list; matching upper and lower case is left to the scan.
  EXPECT_EQ(list[0].md5, "AB");
  EXPECT_EQ(list[0].timestamp, 7);
  EXPECT_FALSE(op->ReadVersionFiles(Utf8ToUnicode(dir + "/missing.json"), list, total, version));
  // A FIFO in the list's place is no list (and is never waited on).
  ASSERT_EQ(mkfifo((dir + "/fifo.json").c_str(), 0644), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // reader that simply opened the path would hang the test.
  EXPECT_FALSE(op->ReadVersionFiles(Utf8ToUnicode(dir + "/fifo.json"), list, total, version));

  // A link anywhere below the game folder refuses the entries through it.
  const std::string victim = testsupport::MakeTempDir("victim");
  // The same a/b.txt was accepted above, before this link existed, so the check has to look at the
  // disk on each read. The link's target is a real folder, so following it would work and the
  // refusal cannot come from a broken path.
  ASSERT_EQ(symlink(victim.c_str(), (game + "/a").c_str()), 0);
  ASSERT_TRUE(testsupport::WriteFile(game + "/real/file", "x"));
  ASSERT_EQ(symlink((game + "/real/file").c_str(), (game + "/real/link").c_str()), 0);
  ASSERT_TRUE(testsupport::WriteFile(
      dir + "/version_files.json", R"({"version_files":[{"file":"a/b.txt"},{"file":"real/link"},{"file":"real/file"},)"
                                   R"({"file":"new/deeper/x"}]})"));
  ASSERT_TRUE(op->ReadVersionFiles(Utf8ToUnicode(dir + "/version_files.json"), list, total, version));
  // real/link is refused although it points to a file inside the game folder. new/deeper/x is
  // kept: folders that do not exist yet are no reason to drop an entry.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].file, "real/file");
  EXPECT_EQ(list[1].file, "new/deeper/x");
}

TEST(RepairList, SpeedLimitIsHeldToWhatTheEnginesTake) {
  struct Case {
    const wchar_t* setting;
    int64_t kbps;
  };
  // INT32_MAX / 1024 is 2097151, the largest KB/s value whose byte rate still fits a signed 32-bit
  // integer (2097151 * 1024 = 2147482624). The last setting fits 64 bits and is still capped, so
  // the cap does not depend on a parse overflow. Text without leading digits and negative values
  // give 0, while "12abc" keeps its 12.
  for (const Case& c : std::vector<Case>{{L"100", 100},
                                         {L"2048", 2048},
                                         {L"0", 0},
                                         {L"", 0},
                                         {L"abc", 0},
                                         {L"-5", 0},
                                         {L"12abc", 12},
                                         {L"99999999999999999999999", INT32_MAX / 1024},
                                         {L"9007199254740993", INT32_MAX / 1024}}) {
    // The narrowing for the failure text copies wide characters one by one, which holds for ASCII
    // settings like these.
    EXPECT_EQ(CGameLauncherWnd::SpeedLimitKBps(c.setting), c.kbps)
        << std::string(c.setting, c.setting + wcslen(c.setting));
  }
}

TEST_F(RepairTest, RepairsDamagedAndMissingFilesFromTheBaseOrItsMirror) {
  RecordingWnd* w = OpenRepairWindow();
  // Damage: one flipped byte, a changed program, a deleted file; one file the list does not name.
  std::string pak = files[1].bytes;
  // XOR with 0xFF changes any byte value and leaves the size at 300000, so the hash alone can
  // reveal this damage. The program below is damaged the other way, with a different length.
  pak[1000] = static_cast<char>(pak[1000] ^ 0xFF);
  ASSERT_TRUE(testsupport::WriteFile(gameDir + "Data/Paks/pak0.bin", pak));
  // 0640 is neither the mode set up for this file nor the 0644 given to missing files, so finding
  // it afterwards proves the mode was carried over.
  ASSERT_EQ(chmod((gameDir + "Data/Paks/pak0.bin").c_str(), 0640), 0);
  ASSERT_TRUE(testsupport::WriteFile(gameDir + "Sablethorn", "broken"));
  ASSERT_EQ(unlink((gameDir + "数据/地图 1.bin").c_str()), 0);
  // Not in the list, so the repair must neither change nor delete it.
  ASSERT_TRUE(testsupport::WriteFile(gameDir + "Saved/mine.sav", "player data"));
  cdn.SetPathRules({{"/files/Data/Paks/pak0.bin", 404}});

  std::vector<std::wstring> boxes;
  AnswerBoxes(&boxes);
  Post(WM_START_REPAIR);
  // A running repair keeps the start button disabled and AllowUpdate at 0. The end of the test
  // checks that both are restored.
  EXPECT_FALSE(View(wnd).Controls().btn_startgame->IsEnabled());
  EXPECT_EQ(View(wnd).AllowUpdate(), 0);
  ASSERT_TRUE(WaitForBox(boxes, L"ASSET_REPAIR_DONE"));

  // The scan reported 0 ... n, then the three differing files were downloaded.
  EXPECT_EQ(w->scanSteps, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(w->counts[WM_REPAIR_SCAN_DONE], 1);
  // The program, pak0.bin and the deleted map file; config.txt and empty.dat still match.
  EXPECT_EQ(w->counts[WM_REPAIR_ITEM_DONE], 3);
  EXPECT_EQ(View(wnd).RepairFiles().size(), 3u);
  // Goes through the undamaged files as well, so a repair that spoiled one of them would show
  // here.
  for (const GameFile& f : files) {
    EXPECT_EQ(Md5Of(testsupport::ReadFile(gameDir + f.path)), Md5Of(f.bytes)) << f.path;
  }
  // Modes: as the scan found them, 0755 for the missing program's kind, 0644 for other missing files.
  EXPECT_EQ(ModeOf(gameDir + "Sablethorn"), 0755u);
  EXPECT_EQ(ModeOf(gameDir + "Data/Paks/pak0.bin"), 0640u);
  EXPECT_EQ(ModeOf(gameDir + "数据/地图 1.bin"), 0644u);
  EXPECT_EQ(ModeOf(gameDir + "Data/config.txt"), 0600u);
  EXPECT_EQ(testsupport::ReadFile(gameDir + "Saved/mine.sav"), "player data");
  // The 404 sent pak0 to the mirror; the non-ASCII path went out percent-encoded.
  EXPECT_GE(GetsOf(cdn, "/files/Data/Paks/pak0.bin"), 1);
  EXPECT_GE(GetsOf(mirror, "/files/Data/Paks/pak0.bin"), 1);
  bool encoded = false;
  for (const auto& e : cdn.Log()) {
    // The UTF-8 bytes of each character are escaped and the space becomes %20, while the slashes
    // stay as separators. The file was deleted above, so a request for it is certain to be in the
    // log.
    if (e.decodedPath == "/files/数据/地图 1.bin")
      encoded = e.path == "/files/%E6%95%B0%E6%8D%AE/%E5%9C%B0%E5%9B%BE%201.bin";
  }
  EXPECT_TRUE(encoded);
  // A file whose hash matched is not fetched again.
  EXPECT_EQ(GetsOf(cdn, "/files/Data/config.txt"), 0);

  testhooks::PumpUntilIdle();
  EXPECT_EQ(VisibleButton(), L"btn_startgame");
  EXPECT_TRUE(View(wnd).Controls().btn_startgame->IsEnabled());
  EXPECT_EQ(View(wnd).AllowUpdate(), 1);
  EXPECT_FALSE(View(wnd).RepairDownloadActive());
  // The view event is sent for a repair that succeeded; the test with the wrongly served file
  // checks that a failed run sends none.
  ASSERT_NE(Find(L"repaire_game_files.windows.view"), nullptr);
  EXPECT_NE(Find(L"repaire_game_files.windows.view")->ext.find("\"type\":1"), std::string::npos);

  // A later package pause takes the package branch, not the finished repair's.
  wnd->ShowOnlyButton(View(wnd).Controls().btn_stopdownload);
  wnd->OnCancleDownloadBtnClick();
  EXPECT_FALSE(View(wnd).Controls().btn_continuedownload->IsEnabled());
}

TEST_F(RepairTest, ListDownloadAndReadingCases) {
  OpenRepairWindow();
  std::vector<std::wstring> boxes;

  // The list's main address fails: the backup one serves it; a lower-case list matches.
  WriteList(ListJson(false));
  // The rule covers the list and leaves /files/ reachable, so the fallback seen here is the list's
  // own.
  cdn.SetPathRules({{"/repair/*", 404}});
  AnswerBoxes(&boxes);
  Post(WM_START_REPAIR);
  ASSERT_TRUE(WaitForBox(boxes, L"ALL_DATA_NORMAL"));
  EXPECT_EQ(GetsOf(mirror, "/repair/version_files.json"), 1);
  // With nothing damaged, a single request for a game file would mean the lower-case hashes had
  // failed to match.
  EXPECT_EQ(GetsOf(cdn, "/files/Sablethorn") + GetsOf(mirror, "/files/Sablethorn"), 0);
  testhooks::PumpUntilIdle();
  EXPECT_TRUE(View(wnd).Controls().btn_startgame->IsEnabled());
  EXPECT_EQ(View(wnd).AllowUpdate(), 1);

  // Both fail: the config box, whose retry repairs once the list is back.
  boxes.clear();
  // The main host still answers 404 from the rule above, so now neither address has the list.
  mirror.SetPathRules({{"/repair/*", 503}});
  // Gives the retried repair something to do; without it the retry would end in ALL_DATA_NORMAL.
  ASSERT_TRUE(testsupport::WriteFile(gameDir + "Data/config.txt", "changed"));
  testhooks::ClearModalActions();
  // AnswerBoxes would decline the retry, so this box gets an action of its own. It brings the main
  // host back and arms the ordinary answers before clicking, because the retry can start work that
  // opens the next box. The mirror stays at 503.
  testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND box) {
    boxes.push_back(static_cast<CErrorMsgWnd*>(testhooks::SkinnedWindow(box))->lbMsg->GetText());
    cdn.SetPathRules({});
    AnswerBoxes(&boxes);
    EXPECT_TRUE(testhooks::Click(box, L"btnOk"));  // retry
  });
  Post(WM_START_REPAIR);
  ASSERT_TRUE(WaitForBox(boxes, L"ASSET_REPAIR_DONE"));
  EXPECT_EQ(boxes.front(), T(L"ASSET_REPAIR_CONFIG_FAILD"));
  EXPECT_EQ(testsupport::ReadFile(gameDir + "Data/config.txt"), files[2].bytes);

  // Unreadable lists end in the config box; a list of no entries in "all normal".
  struct Case {
    const char* json;
    const wchar_t* box;
  };
  for (const Case& c :
       std::vector<Case>{{R"({"version_files":[]})", L"ASSET_REPAIR_CONFIG_FAILD"},
                         {R"({"version_files":[{"file":"a","size":"123"}]})", L"ASSET_REPAIR_CONFIG_FAILD"},
                         {R"({"version_files":0})", L"ALL_DATA_NORMAL"}}) {
    SCOPED_TRACE(c.json);
    testhooks::PumpUntilIdle();
    // Two rows in a row expect the same box, so without the clear the second would pass on the
    // first one's text.
    boxes.clear();
    WriteList(c.json);
    AnswerBoxes(&boxes);
    Post(WM_START_REPAIR);
    ASSERT_TRUE(WaitForBox(boxes, c.box));
    testhooks::PumpUntilIdle();
    // One repair, one box: a cancelled config failure must not lead to another attempt.
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(View(wnd).AllowUpdate(), 1);
    EXPECT_EQ(VisibleButton(), L"btn_startgame");
  }
}

// Each message of a repair leaves the action button its handler names, the
// boxes declined as a player would. The list missing on both hosts must end on
// a start button the player can press: the game is installed and unchanged.
TEST_F(RepairTest, EachRepairMessageLeavesItsButtonAndEnabledState) {
  OpenRepairWindow();
  const launcherwnd::Controls& c = View(wnd).Controls();
  std::vector<std::wstring> boxes;
  AnswerBoxes(&boxes);
  // Puts the window in a known state before a row acts. The expected result differs from that
  // state, or is reached by way of a disabled button, so a handler that did nothing would be
  // noticed.
  auto from = [&](CControlUI* button, bool enabled) {
    button->SetEnabled(enabled);
    wnd->ShowOnlyButton(button);
  };
  struct Row {
    const char* what;
    std::function<void()> act;
    const wchar_t* visible;
    bool enabled;
  };
  // The rows run in order on one window and build on each other: the second waits for the scan the
  // first started, and the fifth finishes the download the fourth began. Do not reorder them or
  // run one alone.
  const std::vector<Row> rows = {
      {"WM_START_REPAIR: the scan runs",
       [&] {
         cdn.SetPathRules({{"/repair/*", 404}});
         mirror.SetPathRules({{"/repair/*", 404}});
         from(c.btn_startgame, true);
         // Sent, so the state is read before the scan's own messages arrive.
         SendMessage(wnd->GetHWND(), WM_START_REPAIR, 0, 0);
       },
       L"btn_startgame", false},
      {"WM_REPAIR_CONFIG_FAILED: the list is missing on both hosts, the retry box cancelled",
       [&] {
         ASSERT_TRUE(WaitForBox(boxes, L"ASSET_REPAIR_CONFIG_FAILD"));
         testhooks::PumpUntilIdle();
       },
       L"btn_startgame", true},
      {"WM_REPAIR_SCAN_DONE: nothing to repair",
       [&] {
         cdn.SetPathRules({});
         mirror.SetPathRules({});
         from(c.btn_startgame, true);
         Post(WM_START_REPAIR);
         ASSERT_TRUE(WaitForBox(boxes, L"ALL_DATA_NORMAL"));
         testhooks::PumpUntilIdle();
       },
       L"btn_startgame", true},
      {"WM_REPAIR_SCAN_DONE: a damaged file to download",
       [&] {
         ASSERT_TRUE(testsupport::WriteFile(gameDir + "Data/Paks/pak0.bin", "damaged"));
         testsupport::DownloadServer::PathRule slow;
         slow.glob = "/files/Data/Paks/*";
         // At 100 KiB per second the 300000 bytes of pak0.bin take about 3 seconds, long enough to
         // catch the stop button before the download ends.
         slow.throttleBytesPerSec = 100 * 1024;
         cdn.SetPathRules({slow});
         from(c.btn_startgame, true);
         PostMessage(wnd->GetHWND(), WM_START_REPAIR, 0, 0);
         ASSERT_TRUE(testhooks::PumpUntil([&] { return VisibleButton() == L"btn_stopdownload"; }, 30000));
       },
       L"btn_stopdownload", true},
      {"WM_REPAIR_RESULT 0: repaired",
       [&] {
         ASSERT_TRUE(WaitForBox(boxes, L"ASSET_REPAIR_DONE"));
         testhooks::PumpUntilIdle();
         EXPECT_EQ(testsupport::ReadFile(gameDir + "Data/Paks/pak0.bin"), files[1].bytes);
       },
       L"btn_startgame", true},
      {"WM_REPAIR_ITEM_FAILED",
       [&] {
         // No repair is running in the last two rows: the message is posted by itself, so the
         // button state comes from its handler alone.
         from(c.btn_stopdownload, true);
         Post(WM_REPAIR_ITEM_FAILED);
       },
       L"btn_startgame", false},
      {"WM_REPAIR_RESULT not 0",
       [&] {
         from(c.btn_stopdownload, true);
         // The result code travels in lParam, where 0 means repaired; 7 merely serves as a code
         // other than 0.
         Post(WM_REPAIR_RESULT, 0, 7);
       },
       L"btn_startgame", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A failed ASSERT inside act leaves the lambda alone, so the checks below still run and report
    // the row's state.
    row.act();
    EXPECT_EQ(VisibleButton(), row.visible);
    EXPECT_EQ(testhooks::FindControl(wnd->GetHWND(), row.visible)->IsEnabled(), row.enabled);
  }
  // Every failure box offered its retry, and the player cancelled each.
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), T(L"ASSET_REPAIR_CONFIG_FAILD")), 1);
  EXPECT_EQ(View(wnd).AllowUpdate(), 1);
}

// A list one byte over its limit (a readable list, padded) is a failed
// download: announced at both addresses, the config box; chunked at the main
// address, the backup's list is used. No partial list stays behind.
TEST_F(RepairTest, ListOverTheLimitIsAFailedDownload) {
  RecordingWnd* recording = OpenRepairWindow();
  const std::string list = ListJson(true);
  testsupport::HttpsRouteServer lists;
  // The two routes differ in when the size is known: one states it up front, the other sends
  // chunks, so the excess shows only while the body is being read. The handler copies list and
  // chunked because it runs after this loop has moved on.
  for (bool chunked : {false, true}) {
    lists.server().Get(chunked ? "/chunked" : "/announced",
                       [list, chunked](const httplib::Request&, httplib::Response& response) {
                         testsupport::ServeSizedAnswer(response, answerlimit::kRepairListBytes + 1, chunked, list);
                       });
  }
  ASSERT_TRUE(lists.Start());
  ASSERT_TRUE(testsupport::WriteFile(gameDir + "Data/config.txt", "changed"));
  std::vector<std::wstring> boxes;
  struct Case {
    const char* name;
    std::string configUrl, backupUrl;
    const wchar_t* box;
    std::string config;  // Data/config.txt afterwards
  };
  // The order matters. The first case must leave config.txt "changed", and the second needs it
  // still changed so that its repair ends in ASSET_REPAIR_DONE.
  const Case cases[] = {
      {"announced at both", lists.Url("/announced"), lists.Url("/announced"), L"ASSET_REPAIR_CONFIG_FAILD", "changed"},
      {"chunked, then the backup", lists.Url("/chunked"), mirror.Url("/repair/version_files.json"),
       L"ASSET_REPAIR_DONE", files[2].bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testhooks::PumpUntilIdle();
    boxes.clear();
    View(wnd).EditGameInfo().configUrl = c.configUrl;
    View(wnd).EditGameInfo().configUrlBackup = c.backupUrl;
    // The window and its counters serve both cases, so the check below uses the difference from
    // this value.
    const int configFailed = recording->counts[WM_REPAIR_CONFIG_FAILED];
    AnswerBoxes(&boxes);
    StdoutCapture log;
    Post(WM_START_REPAIR);
    ASSERT_TRUE(WaitForBox(boxes, c.box));
    const std::string logged = log.Take();
    // With both addresses failing there is one message for the list as a whole, not one per
    // address. When the backup delivers, there is none.
    EXPECT_EQ(recording->counts[WM_REPAIR_CONFIG_FAILED] - configFailed,
              c.box == std::wstring(L"ASSET_REPAIR_DONE") ? 0 : 1);
    EXPECT_EQ(testsupport::ReadFile(gameDir + "Data/config.txt"), c.config);
    EXPECT_FALSE(fs::exists(gameDir + "version_files.json.part"));
    // Both forms must log the same code, whether the size was announced or found out while
    // reading.
    EXPECT_NE(logged.find("download failed (63)"), std::string::npos);
    // Bounds the log lines, so the padded answer cannot end up in the log as one huge line.
    EXPECT_LT(testsupport::LongestLine(logged), 8192u);
  }
}

TEST_F(RepairTest, HostileEntriesAndLinksWriteNothingOutsideTheGameFolder) {
  OpenRepairWindow();
  // A folder below the game folder replaced by a link to a victim folder.
  const std::string victim = testsupport::MakeTempDir("victim");
  // The victim's file has a listed name and other content. A scan that followed the link would
  // find a mismatch and replace it, and the last checks would see that.
  ASSERT_TRUE(testsupport::WriteFile(victim + "/地图 1.bin", "victim's own"));
  fs::remove_all(fs::u8path(gameDir + "数据"));
  ASSERT_EQ(symlink(victim.c_str(), (gameDir + "数据").c_str()), 0);
  std::string json = ListJson(true);
  // Inserts ahead of the closing "]}", so the valid entries stay in place and the hostile ones
  // follow them.
  json.insert(json.size() - 2,
              R"(,{"file":"../outside.txt","md5":"x","size":1},{"file":"/tmp/abs.txt","md5":"x","size":1},)"
              R"({"file":"..\\..\\win.txt","md5":"x","size":1},{"file":"C:\\drive.txt","md5":"x","size":1})");
  WriteList(json);
  // Published where "/files/../outside.txt" would lead, so an entry that slipped through would
  // find something to download instead of failing harmlessly.
  ASSERT_TRUE(testsupport::WriteFile(cdnRoot + "/outside.txt", "hostile"));
  // One genuine repair makes the run go through its download stage; otherwise it could end after
  // the scan and prove little.
  ASSERT_TRUE(testsupport::WriteFile(gameDir + "Data/config.txt", "changed"));
  const std::map<std::string, std::string> before = Snapshot(gameDir);

  std::vector<std::wstring> boxes;
  AnswerBoxes(&boxes);
  Post(WM_START_REPAIR);
  ASSERT_TRUE(WaitForBox(boxes, L"ASSET_REPAIR_DONE"));
  EXPECT_EQ(testsupport::ReadFile(gameDir + "Data/config.txt"), files[2].bytes);
  // Just config.txt. The entry behind the linked folder is dropped, not treated as a missing file
  // to fetch.
  EXPECT_EQ(View(wnd).RepairFiles().size(), 1u);
  EXPECT_EQ(Snapshot(gameDir), before);
  EXPECT_EQ(testsupport::ReadFile(victim + "/地图 1.bin"), "victim's own");
  // gameDir ends in a slash, so the first parent_path removes just that slash and the second
  // reaches the folder above the game.
  EXPECT_FALSE(fs::exists(fs::path(gameDir).parent_path().parent_path() / "outside.txt"));
}

TEST_F(RepairTest, AFileServedWrongFailsItsItemThenTheRunAndKeepsTheOldFile) {
  RecordingWnd* w = OpenRepairWindow();
  ASSERT_TRUE(testsupport::WriteFile(gameDir + "Data/config.txt", "old but mine"));
  for (testsupport::DownloadServer* server : {&cdn, &mirror}) {
    testsupport::DownloadServer::PathRule flip;
    flip.glob = "/files/Data/config.txt";
    // One altered byte keeps the size right, so the hash check has to catch it. Both hosts carry
    // the rule, so switching to the mirror does not help.
    flip.flipOffset = 3;
    server->SetPathRules({flip});
  }
  std::vector<std::wstring> boxes;
  AnswerBoxes(&boxes);
  Post(WM_START_REPAIR);
  // The item's failure box, then the run's: the run ended at that file, with its code.
  ASSERT_TRUE(testhooks::PumpUntil([&] { return boxes.size() >= 2; }, 30000));
  testhooks::PumpUntilIdle();
  EXPECT_EQ(boxes, std::vector<std::wstring>(2, T(L"ASSET_REPAIR_DOWNLOAD_FAILD")));
  EXPECT_EQ(w->ends, (std::vector<std::pair<UINT, LPARAM>>{{WM_REPAIR_ITEM_FAILED, 0},
                                                           {WM_REPAIR_RESULT, DOWNLOADER::HASH_VERIFY_NOT_PASS}}));
  EXPECT_EQ(VisibleButton(), L"btn_startgame");
  // A download that fails its hash must not have touched the installed file, even though that file
  // was damaged too.
  EXPECT_EQ(testsupport::ReadFile(gameDir + "Data/config.txt"), "old but mine");
  EXPECT_FALSE(View(wnd).RepairDownloadActive());
  EXPECT_EQ(View(wnd).AllowUpdate(), 1);
  EXPECT_EQ(Find(L"repaire_game_files.windows.view"), nullptr);

  // The second box opens over the first: a close of the main window now
  // closes both boxes, and only then the window.
  std::vector<HWND> open;
  // The first box arms the action again and stays open; the second posts the close while both are
  // up. It is a std::function so that the lambda can refer to itself by name.
  std::function<void(HWND)> arm = [&](HWND box) {
    open.push_back(box);
    if (open.size() == 1) {
      testhooks::WhenModal(L"CErrorMsgWnd", arm);
    } else {
      PostMessage(wnd->GetHWND(), WM_CLOSE, 0, 0);
    }
  };
  testhooks::ClearModalActions();
  testhooks::WhenModal(L"CErrorMsgWnd", arm);
  // Kept beforehand, so the handle can still be tested once the window is gone.
  const HWND hwnd = wnd->GetHWND();
  Post(WM_START_REPAIR);
  ASSERT_TRUE(testhooks::PumpUntil([&] { return !IsWindow(hwnd); }, 30000));
  ASSERT_EQ(open.size(), 2u);
  for (HWND box : open) EXPECT_FALSE(IsWindow(box));
  // Counted on entry to the WM_CLOSE that destroyed the window, so the boxes were gone before that
  // message and not merely taken down with the window.
  EXPECT_EQ(w->boxesAtDestroy, 0u);
  DropQueuedQuit();
}

TEST_F(RepairTest, TheRetriesOfBothFailureBoxesStartOneRepair) {
  RecordingWnd* w = OpenRepairWindow();
  ASSERT_TRUE(testsupport::WriteFile(gameDir + "Data/config.txt", "old but mine"));
  testsupport::DownloadServer::PathRule flip;
  flip.glob = "/files/Data/config.txt";
  flip.flipOffset = 3;
  cdn.SetPathRules({flip});
  mirror.SetPathRules({flip});
  // The item's box stays open while the run's box retries and that repair
  // downloads (slowly); then the item's box retries too.
  testhooks::ClearModalActions();
  int boxes = 0;
  // The actions nest as the boxes do. This one stays inside the item's box, pumping, while the
  // run's box opens above it, retries and closes. Once that repair is downloading, the item's box
  // retries as well, which must start nothing.
  testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND itemBox) {
    ++boxes;
    testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND runBox) {
      ++boxes;
      testsupport::DownloadServer::PathRule slow;
      slow.glob = "/files/Data/Paks/*";
      // pak0.bin takes about 2 seconds at this rate, which leaves time to click the item's retry
      // while the download is active.
      slow.throttleBytesPerSec = 150 * 1024;
      cdn.SetPathRules({slow});
      // Lifts the altered byte on the mirror; the slow rule has just replaced it on the main host.
      // The retried repair can therefore succeed.
      mirror.SetPathRules({});
      ASSERT_TRUE(testsupport::WriteFile(gameDir + "Data/Paks/pak0.bin", "damaged"));
      testhooks::WhenModal(L"CErrorMsgWnd", [&](HWND doneBox) {
        ++boxes;
        EXPECT_TRUE(testhooks::Click(doneBox, L"btnOk"));
      });
      EXPECT_TRUE(testhooks::Click(runBox, L"btnOk"));  // retry
    });
    EXPECT_TRUE(testhooks::PumpUntil([&] { return View(wnd).RepairDownloadActive(); }, 30000));
    EXPECT_TRUE(testhooks::Click(itemBox, L"btnOk"));  // retry
  });
  Post(WM_START_REPAIR);
  // Item failure, run failure, done. A second repair started by the item's retry would bring
  // further boxes or scans, which the checks after the idle pump would show.
  ASSERT_TRUE(testhooks::PumpUntil([&] { return boxes == 3; }, 30000));
  testhooks::PumpUntilIdle();
  EXPECT_EQ(boxes, 3);
  // The first repair and a single retry; if both retries had started one, this and the list
  // requests would be 3.
  EXPECT_EQ(w->counts[WM_REPAIR_SCAN_DONE], 2);
  EXPECT_EQ(GetsOf(cdn, "/repair/version_files.json"), 2);
  EXPECT_EQ(testsupport::ReadFile(gameDir + "Data/config.txt"), files[2].bytes);
  EXPECT_EQ(testsupport::ReadFile(gameDir + "Data/Paks/pak0.bin"), files[1].bytes);
  EXPECT_EQ(View(wnd).AllowUpdate(), 1);
}

TEST_F(RepairTest, CloseStopsTheScanWithinOneFileAndTheDownloadAtOnce) {
  // 2000 files of 32 KiB, all listed.
  files.clear();
  // Written to the game folder and not to the servers: the files match the list, so the scan has
  // nothing to fetch. The sizes run from 32768 to 34767 bytes, about 64 MiB together.
  for (int i = 0; i < 2000; ++i) {
    files.push_back({"many/f" + std::to_string(i) + ".bin", testsupport::MakeTestBytes(32768 + i, i), 0644});
    ASSERT_TRUE(testsupport::WriteFile(gameDir + files.back().path, files.back().bytes));
  }
  WriteList(ListJson(true));
  RecordingWnd* w = OpenRepairWindow();
  Post(WM_START_REPAIR);
  // Closed as soon as the scan has begun (it needs far longer than this for 64 MiB).
  ASSERT_TRUE(testhooks::PumpUntil([&] { return !w->scanSteps.empty(); }, 30000));
  const HWND hwnd = wnd->GetHWND();
  PostMessage(hwnd, WM_CLOSE, 0, 0);
  testhooks::PumpUntilIdle();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(View(wnd).Threads().Running(PipelineThreads::kRepairScan));
  // A full scan would report 0 to 2000, which is 2001 steps; fewer means it stopped partway.
  EXPECT_LT(w->scanSteps.size(), 2001u);
  EXPECT_EQ(w->counts[WM_REPAIR_SCAN_DONE], 0);
  DropQueuedQuit();
  Reset();

  // A throttled repair download: the close pass stops the engine and joins its workers.
  files.resize(3);
  for (GameFile& f : files) f.bytes = testsupport::MakeTestBytes(2 << 20, 9);
  WriteList(ListJson(true));
  for (const GameFile& f : files) ASSERT_TRUE(testsupport::WriteFile(cdnRoot + "/files/" + f.path, f.bytes));
  testsupport::DownloadServer::PathRule slow;
  slow.glob = "/files/*";
  // 2 MiB at 64 KiB per second takes 32 seconds, so a close within the 5 seconds allowed below
  // cannot come from the download simply finishing.
  slow.throttleBytesPerSec = 64 * 1024;
  cdn.SetPathRules({slow});
  RecordingWnd* second = OpenRepairWindow();
  Post(WM_START_REPAIR);
  // Waits for a progress message, so the close meets a transfer that is under way and not one
  // still being set up.
  ASSERT_TRUE(testhooks::PumpUntil([&] { return second->counts[WM_REPAIR_PERCENT] > 0; }, 30000));
  EXPECT_TRUE(View(wnd).RepairDownloadActive());
  const auto started = std::chrono::steady_clock::now();
  PostMessage(wnd->GetHWND(), WM_CLOSE, 0, 0);
  testhooks::PumpUntilIdle();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(View(wnd).RepairDownloadActive());
  EXPECT_EQ(View(wnd).RepairDownloader()->queue(), nullptr);
  DropQueuedQuit();
}
