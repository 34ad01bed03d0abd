/*
 * Runs CGameCilentRuntime against a real settings file. Constructing the object loads the file, so
 * a test puts its bytes in place first; setters then change members, and separate save methods
 * write groups of them back. SaveConfig covers the general settings and a version file in the game
 * folder, while VC_REDIST and GAME_LOG are written only by SaveCloudSwitchConfig. The tests check
 * results in a second object, in a new CConfigFile or in the raw bytes, and the concurrent test
 * lets the save methods run against each other.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <climits>
#include <thread>
#include <vector>

#include "buildconfig.h"
#include "foundation/configfile.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/utils.h"
#include "tests/support/temp_home.h"

namespace {

// Gives the raw bytes, so that tests can check line ends and sections that must stay untouched,
// which a parsed view would hide.
std::string SettingsBytes() { return testsupport::ReadFile(CConfigFile::SettingsFilePath()); }

// Replaces the whole file. Call it before constructing the runtime, because the settings are read
// at that point.
void WriteSettings(const std::string& bytes) { testsupport::WriteFile(CConfigFile::SettingsFilePath(), bytes); }

// Without stored settings, texts are empty except for the download URL and the automatic download
// folder, which have built-in defaults. Several switches start at 1, so a missing key must not
// simply be read as 0.
TEST(Runtime, FirstStartDefaults) {
  CGameCilentRuntime runtime;
  for (const std::wstring& text :
       {runtime.GameSavePath(), runtime.GameVersion(), runtime.DownloadSpeed(), runtime.BgImagePath(),
        runtime.GamePackagePath(), runtime.GamePackageMd5(), runtime.ReOs(), runtime.LowStorage(), runtime.AutoStart(),
        runtime.StartAfterGame(), runtime.CloseType(), runtime.SpeedLimit(), runtime.UserUrl(), runtime.PrivacyUrl(),
        runtime.LanguageId()}) {
    EXPECT_EQ(text, L"");
  }
  EXPECT_EQ(runtime.NetTryData(), "");
  EXPECT_EQ(runtime.GameLogPath(), "");
  EXPECT_TRUE(runtime.DlcList().empty());
  EXPECT_EQ(runtime.VcRedistSwitch(), 1);
  EXPECT_EQ(runtime.VcRedistVersion1(), 14);
  EXPECT_EQ(runtime.VcRedistVersion2(), 40);
  EXPECT_EQ(runtime.VcRedistVersion3(), 33810);
  EXPECT_EQ(runtime.VcRedistVersion4(), 0);
  EXPECT_EQ(runtime.VcRedistFlag(), 1);
  EXPECT_EQ(runtime.VcRedistDownloadUrl(), Utf8ToUnicode(VARNEL_VC_REDIST_DEFAULT_URL));
  EXPECT_EQ(runtime.SlentSwitch(), 0);
  EXPECT_EQ(runtime.EnableAutoDown(), 1);
  EXPECT_EQ(runtime.ReserveGameSwitch(), 0);
  EXPECT_EQ(runtime.FirstPopFeatureDonwDlg(), 1);
  EXPECT_EQ(runtime.GameLogSwitch(), 0);
  EXPECT_TRUE(runtime.GameDownloadable());
  EXPECT_EQ(runtime.AutoDownPath(), UnicodeToUtf8(GetExeDirectory()) + "varnelmtolvane Game/");
  EXPECT_EQ(SettingsBytes(), "");  // created empty, nothing written by the load
}

// Tests the number rules twice, first on the function alone and then through keys in a settings
// file.
TEST(Runtime, IntegerSettingsParse) {
  struct Row {
    std::string text;
    int expected;
  };
  // Only empty text gives the default, here 5. Text without a number gives 0, leading blanks and
  // trailing letters are ignored, so " 7x" is 7, and numbers out of range stop at INT_MAX or
  // INT_MIN.
  const Row rows[] = {
      {"", 5},    {"0", 0}, {"x", 0}, {" 7x", 7}, {"-3", -3}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
      {"+12", 12}};
  for (const auto& row : rows) EXPECT_EQ(ParseIntOrDefault(row.text, 5), row.expected) << "\"" << row.text << "\"";

  // FirstPopFeatureDonwDlg and download_url are present but empty and must fall back to their
  // defaults, just like missing keys. NetTryData ends in "=", so a line has to be split at its
  // first "=" only.
  WriteSettings(
      "[FEATURE_DOWN]\r\nEnableAutoDown= 7x\r\nReserveGameSwitch=x\r\nFirstPopFeatureDonwDlg=\r\n"
      "[VC_REDIST]\r\ndownload_url=\r\nversion3=99999999999\r\n[GAME_LOG]\r\npath=\r\nswitch=1\r\n"
      "[NET_TRY]\r\nNetTryData=ab-c_d=\r\n");
  CGameCilentRuntime runtime;
  EXPECT_EQ(runtime.EnableAutoDown(), 7);
  EXPECT_EQ(runtime.ReserveGameSwitch(), 0);
  EXPECT_EQ(runtime.FirstPopFeatureDonwDlg(), 1);
  EXPECT_EQ(runtime.VcRedistVersion3(), INT_MAX);
  EXPECT_EQ(runtime.VcRedistDownloadUrl(), Utf8ToUnicode(VARNEL_VC_REDIST_DEFAULT_URL));
  EXPECT_EQ(runtime.GameLogPath(), "");
  EXPECT_EQ(runtime.GameLogSwitch(), 1);
  EXPECT_EQ(runtime.NetTryData(), "ab-c_d=");
}

// Each value differs from its default, so a member that is left out of the save or the load shows
// up as a default in the second object.
TEST(Runtime, SaveAndLoadCarryEveryMember) {
  const std::string gameFolder = testsupport::MakeTempDir("game");  // no trailing "/"
  {
    // The block ends the first object before the second is built, so the values can travel only
    // through the files.
    CGameCilentRuntime runtime;
    runtime.SetGameSavePath(Utf8ToUnicode(gameFolder));
    runtime.SetGameVersion(L"3.1.4");
    runtime.SetDlcList({{"d1", "p1"}});
    runtime.SetDownloadSpeed(L"speed");
    runtime.SetBgImagePath(L"/img/bg.png");
    runtime.SetGamePackagePath(L"/pkg.7z");
    runtime.SetGamePackageMd5(L"md5");
    runtime.SetReOs(L"re_os");
    runtime.SetLowStorage(L"low \u00e9");
    runtime.SetAutoStart(L"true");
    runtime.SetStartAfterGame(L"false");
    runtime.SetCloseType(L"1");
    runtime.SetSpeedLimit(L"512");
    runtime.SetUserUrl(L"https://u");
    runtime.SetPrivacyUrl(L"https://p");
    runtime.SetLanguageId(L"zh-Hans");  // filled in at start-up, then saved
    runtime.SetNetTryData("{\"a\":1}");
    runtime.SetSlentSwitch(1);
    runtime.SetEnableAutoDown(0);
    runtime.SetReserveGameSwitch(1);
    runtime.SetFirstPopFeatureDonwDlg(0);
    runtime.SetAutoDownPath("/auto/");
    runtime.SaveConfig();
  }
  CGameCilentRuntime loaded;
  EXPECT_EQ(loaded.GameSavePath(), Utf8ToUnicode(gameFolder));
  // The version is not in the settings file but in the game folder's own file. Loading therefore
  // needs the saved game folder before it can find the version.
  EXPECT_EQ(loaded.GameVersion(), L"3.1.4");
  EXPECT_EQ(loaded.DlcList(), (std::vector<CGameCilentRuntime::DlcEntry>{{"d1", "p1"}}));
  EXPECT_EQ(loaded.DownloadSpeed(), L"speed");
  EXPECT_EQ(loaded.BgImagePath(), L"/img/bg.png");
  EXPECT_EQ(loaded.GamePackagePath(), L"/pkg.7z");
  EXPECT_EQ(loaded.GamePackageMd5(), L"md5");
  EXPECT_EQ(loaded.ReOs(), L"re_os");
  EXPECT_EQ(loaded.LowStorage(), L"low \u00e9");
  EXPECT_EQ(loaded.AutoStart(), L"true");
  EXPECT_EQ(loaded.StartAfterGame(), L"false");
  EXPECT_EQ(loaded.CloseType(), L"1");
  EXPECT_EQ(loaded.SpeedLimit(), L"512");
  EXPECT_EQ(loaded.UserUrl(), L"https://u");
  EXPECT_EQ(loaded.PrivacyUrl(), L"https://p");
  EXPECT_EQ(loaded.LanguageId(), L"zh-Hans");
  EXPECT_EQ(loaded.NetTryData(), "{\"a\":1}");
  EXPECT_EQ(loaded.SlentSwitch(), 1);
  EXPECT_EQ(loaded.EnableAutoDown(), 0);
  EXPECT_EQ(loaded.ReserveGameSwitch(), 1);
  EXPECT_EQ(loaded.FirstPopFeatureDonwDlg(), 0);
  EXPECT_EQ(loaded.AutoDownPath(), "/auto/");
  // The folder was set without a trailing slash, so the file lands here only if the separator is
  // added when the path is built.
  EXPECT_NE(testsupport::ReadFile(gameFolder + "/varnelmtolvane_config.ini"), "");
  const std::string bytes = SettingsBytes();
  EXPECT_NE(bytes.find("[SETTING]\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("language=zh-Hans\r\n"), std::string::npos);
  // A copy of the version in the settings could disagree with the one in the game folder, so it
  // must not appear here.
  EXPECT_EQ(bytes.find("gameversion"), std::string::npos);
}

// A full save must not write the cloud sections even when their members have changed. Otherwise an
// ordinary settings change would also store cloud values that nobody asked to save.
TEST(Runtime, FullSaveLeavesCloudSectionsAlone) {
  WriteSettings("[GAME_LOG]\r\npath=Logs\r\nswitch=1\r\n[VC_REDIST]\r\nswitch=1\r\nversion1=14\r\n");
  CGameCilentRuntime runtime;
  runtime.SetVcRedistSwitch(0);
  runtime.SetVcRedistVersion1(99);
  runtime.SetVcRedistDownloadUrl(L"https://changed");
  runtime.SetGameLogPath("Other");
  runtime.SetGameLogSwitch(0);
  runtime.SetGameVersion(L"9.9");  // no game folder: no version file anywhere
  runtime.SaveConfig();
  const std::string bytes = SettingsBytes();
  EXPECT_NE(bytes.find("[GAME_LOG]\r\npath=Logs\r\nswitch=1\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("[VC_REDIST]\r\nswitch=1\r\nversion1=14\r\n"), std::string::npos);
  EXPECT_EQ(bytes.find("changed"), std::string::npos);
  // With an empty game folder, the version file's path would be just its name, which means a file
  // in the current folder.
  EXPECT_NE(access("varnelmtolvane_config.ini", F_OK), 0);

  // The same changed members now reach the file, because this save is the one responsible for both
  // sections.
  runtime.SaveCloudSwitchConfig();
  CConfigFile file;
  EXPECT_EQ(file.GetValue("VC_REDIST", "switch"), "0");
  EXPECT_EQ(file.GetValue("VC_REDIST", "version1"), "99");
  EXPECT_EQ(file.GetValue("VC_REDIST", "download_url"), "https://changed");
  // The flag was neither in the file nor set by the test. The save writes the member's default of
  // 1.
  EXPECT_EQ(file.GetValue("VC_REDIST", "flag"), "1");
  EXPECT_EQ(file.GetValue("GAME_LOG", "path"), "Other");
  EXPECT_EQ(file.GetValue("GAME_LOG", "switch"), "0");
}

TEST(Runtime, EmptyGameFolderNeitherReadsNorWritesTheVersionFile) {
  // A version file in the current folder would be found by a path built from an empty game folder.
  const std::string cwd = testsupport::MakeTempDir("cwd");
  // The current folder belongs to the whole process, so it is saved here and restored at the end
  // for the tests that follow.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  testsupport::WriteFile(cwd + "/varnelmtolvane_config.ini", "[GAME]\r\ngameversion=7\r\n");
  const std::string before = testsupport::ReadFile(cwd + "/varnelmtolvane_config.ini");
  {
    CGameCilentRuntime runtime;
    // The 7 in the current folder must not be picked up, and the 8 set next must not be written
    // there.
    EXPECT_EQ(runtime.GameVersion(), L"");
    runtime.SetGameVersion(L"8");
    runtime.SaveConfig();
  }
  EXPECT_EQ(testsupport::ReadFile(cwd + "/varnelmtolvane_config.ini"), before);
  // Only EXPECT checks stand between the two chdir calls. They let the test go on after a failure,
  // so this line is still reached.
  ASSERT_EQ(chdir(saved), 0);
}

// GetGameLogPath returns the folder to use, whereas GameLogPath returns the stored text. The
// configured folder counts only if the switch is on, both parts are filled, the path is relative
// without "..", and the folder exists. In the other cases here the fallback is used.
TEST(Runtime, GameLogFolderRules) {
  CGameCilentRuntime runtime;
  const std::wstring fallback = Utf8ToUnicode(testsupport::TempRoot() + "/data/VarnelGame/Sablethorn");
  const std::string game = testsupport::MakeTempDir("game") + "/";
  CreateMultiLevelDirectory(Utf8ToUnicode(game + "Logs/sub"));
  // This folder and the absolute one below really exist, so their rows are refused for the form of
  // the path and not because a folder is missing.
  CreateMultiLevelDirectory(Utf8ToUnicode(game + "../outside"));
  const std::string absolute = testsupport::MakeTempDir("abs");
  struct Row {
    const char* name;
    std::string gameFolder;
    int logSwitch;
    std::string logPath;
    std::wstring expected;
  };
  // The accepted rows end in exactly one slash, whether or not the game folder had one:
  // "Logs\\sub" gives the game folder followed by "Logs/sub/".
  const Row rows[] = {
      {"switch on, folder exists", game, 1, "Logs", Utf8ToUnicode(game + "Logs/")},
      {"backslashes read as slashes", game, 1, "Logs\\sub", Utf8ToUnicode(game + "Logs/sub/")},
      {"game folder without trailing slash", game.substr(0, game.size() - 1), 1, "Logs", Utf8ToUnicode(game + "Logs/")},
      {"folder missing", game, 1, "Missing", fallback},
      {"switch off", game, 0, "Logs", fallback},
      {"empty path", game, 1, "", fallback},
      {"empty game folder", "", 1, "Logs", fallback},
      {"parent component", game, 1, "../outside", fallback},
      {"absolute path", game, 1, absolute, fallback},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // All three inputs are set anew for each row, because the same object is used throughout and
    // an old value would decide the next result.
    runtime.SetGameSavePath(Utf8ToUnicode(row.gameFolder));
    runtime.SetGameLogSwitch(row.logSwitch);
    runtime.SetGameLogPath(row.logPath);
    EXPECT_EQ(runtime.GetGameLogPath(), row.expected);
  }
  EXPECT_FALSE(IsListedProjectNumber());
}

// Four threads set members of one object and save different groups of sections to the same file. A
// save that put back an outdated copy of the file would drop keys written by another thread.
TEST(Runtime, ConcurrentSavesAndSettersLoseNoKey) {
  CGameCilentRuntime runtime;
  // Empty texts equal what a fresh store reads, so only filled members reach the file.
  runtime.SetGamePackagePath(L"/pkg.7z");
  runtime.SetGamePackageMd5(L"md5");
  runtime.SetDownloadSpeed(L"1");
  runtime.SetBgImagePath(L"/bg.png");
  runtime.SetReOs(L"os");
  runtime.SetLowStorage(L"10");
  runtime.SetAutoStart(L"true");
  runtime.SetNetTryData("{}");
  const int rounds = 25;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < rounds; ++i) {
      // The caller holds this mutex over both setters and the save, so that version and URL of one
      // round belong together. SaveCloudSwitchConfig must not lock it itself, since a std::mutex
      // cannot be locked twice by the same thread.
      std::lock_guard<std::mutex> vcRedist(runtime.VcRedistMutex());
      runtime.SetVcRedistVersion4(i);
      runtime.SetVcRedistDownloadUrl(L"https://vc/" + std::to_wstring(i));
      runtime.SaveCloudSwitchConfig();
    }
  });
  for (int t = 0; t < 2; ++t) {
    // t is captured by value because the loop changes it while the threads run. The other
    // variables are captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        // The two threads use separate ranges, 0 to 24 and 1000 to 1024, so the stored value tells
        // which of them wrote last.
        runtime.SetSpeedLimit(std::to_wstring(t * 1000 + i));
        runtime.SetLanguageId(L"lang" + std::to_wstring(i));
        runtime.SaveConfig();
      }
    });
  }
  // This thread changes GAME_LOG's path while the first one saves that section, and also reads the
  // path back, which brings a reader in among the setters.
  threads.emplace_back([&] {
    for (int i = 0; i < rounds; ++i) {
      runtime.SetGameLogPath("Logs" + std::to_string(i));
      runtime.SetAutoDownPath("/auto/" + std::to_string(i) + "/");
      runtime.SetEnableAutoDown(i % 2);
      runtime.SaveFeatureDownConfig();
      (void)runtime.GetGameLogPath();
    }
  });
  for (auto& thread : threads) thread.join();
  // The threads may finish in any order, so the last save of one can be older than the last setter
  // call of another. Saving once more after the join makes the file match memory.
  runtime.SaveConfig();
  runtime.SaveCloudSwitchConfig();

  CConfigFile file;
  // ReserveGameSwitch and SlentSwitch are never set here, yet they are expected: these numbers are
  // stored even at their defaults, unlike the empty texts.
  const char* const expectedKeys[][2] = {{"GAME", "gamepackagepath"},
                                         {"GAME", "gamepackagemd5"},
                                         {"DOWNLOAD", "speed"},
                                         {"BGIMAGE", "imagepath"},
                                         {"GAMECONFIG", "re_os"},
                                         {"GAMECONFIG", "low_storage"},
                                         {"SETTING", "auto_start"},
                                         {"SETTING", "language"},
                                         {"SETTING", "speed_limit"},
                                         {"NET_TRY", "NetTryData"},
                                         {"NET_TRY", "SlentSwitch"},
                                         {"FEATURE_DOWN", "AutoDownPath"},
                                         {"FEATURE_DOWN", "EnableAutoDown"},
                                         {"FEATURE_DOWN", "ReserveGameSwitch"},
                                         {"FEATURE_DOWN", "FirstPopFeatureDonwDlg"},
                                         {"VC_REDIST", "switch"},
                                         {"VC_REDIST", "version4"},
                                         {"VC_REDIST", "download_url"},
                                         {"VC_REDIST", "flag"},
                                         {"GAME_LOG", "path"},
                                         {"GAME_LOG", "switch"}};
  for (const auto& key : expectedKeys) {
    EXPECT_EQ(file.GetSection(key[0]).count(key[1]), 1u) << key[0] << " " << key[1];
  }
  // Either 24 or 1024 can be the last value set, so the file is compared with the member and not
  // with a fixed number.
  EXPECT_EQ(file.GetValue("SETTING", "speed_limit"), UnicodeToUtf8(runtime.SpeedLimit()));
  // Only one thread sets this value, and likewise the two below, so the last round, 24, must be
  // the stored one.
  EXPECT_EQ(file.GetValue("VC_REDIST", "version4"), std::to_string(rounds - 1));
  EXPECT_EQ(file.GetValue("GAME_LOG", "path"), "Logs" + std::to_string(rounds - 1));
  EXPECT_EQ(file.GetValue("FEATURE_DOWN", "AutoDownPath"), "/auto/" + std::to_string(rounds - 1) + "/");
}

// The other tests build their own objects, so nothing they set reaches this shared one.
TEST(Runtime, GetInstanceIsOneObject) {
  CGameCilentRuntime* first = CGameCilentRuntime::GetInstance();
  EXPECT_EQ(first, CGameCilentRuntime::GetInstance());
}

}  // namespace
