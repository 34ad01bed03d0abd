// Firewall rules for the game and the platform SDK's companion programs, in
// the rule store, and the event that reports them.
#include <json/json.h>

#include <filesystem>

#include "foundation/utils.h"
#include "platform/firewall.h"
#include "tests/pipeline/pipeline_files.h"
#include "tests/windows/window_fixture.h"

namespace {

using pipelinetest::StoredRule;
using pipelinetest::StoredRules;

Json::Value Parse(const std::string& text) {
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors);
  return value;
}

class FirewallTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    wnd = std::make_unique<CGameLauncherWnd>(windowOptions);
    View(wnd).EditGameInfo().gameExe = "Sablethorn";
    gameDir = testsupport::MakeTempDir("game");
  }
  void UseFolder(const std::string& folder) {
    CGameCilentRuntime::GetInstance()->SetGameSavePath(Utf8ToUnicode(folder));
  }
  void Sdk(const std::string& relative) { std::filesystem::create_directories(gameDir + "/" + relative); }
  std::string gameDir;
};

}  // namespace

TEST_F(FirewallTest, GameAndSdkProgramsGetTheirPairsOnceAndTheEventSaysSo) {
  // Both SDK folders, the 64-bit one nested deeper: only it is used.
  Sdk("Engine/Binaries/VARNELPlatform32");
  Sdk("Engine/Binaries/Win/VARNELPlatform64");
  UseFolder(gameDir + "/");
  wnd->AddGamesToFirewall();

  const std::string sdk = gameDir + "/Engine/Binaries/Win/VARNELPlatform64/";
  const std::vector<std::pair<std::string, std::string>> programs = {
      {"varnelmtolvane_Game", gameDir + "/Sablethorn"},
      {"varnelmtolvane_SDK_OS", sdk + "Ostrevel.exe"},
      {"varnelmtolvane_SDK_WD", sdk + "wardsel.exe"},
      {"varnelmtolvane_SDK_NB", sdk + "PcGameNimbrel.exe"}};
  std::vector<StoredRule> expected;
  for (const auto& p : programs) {
    expected.push_back({p.first, p.second, platform::NET_FW_RULE_DIR_IN});
    expected.push_back({p.first + " Out", p.second, platform::NET_FW_RULE_DIR_OUT});
  }
  EXPECT_EQ(StoredRules(), expected);

  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, L"launcher.add_filewall.api");
  EXPECT_EQ(events[0].page, L"launcher");
  const Json::Value first = Parse(events[0].ext);
  ASSERT_TRUE(first.isArray());
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(events[0].ext.rfind("[{\"exepath\":", 0), 0u) << events[0].ext;
  for (Json::ArrayIndex i = 0; i < 4; ++i) {
    const char* key = i == 0 ? "exepath" : "exePath";
    EXPECT_EQ(first[i][key].asString(), programs[i].second);
    EXPECT_EQ(first[i]["ruleName"].asString(), programs[i].first);
    EXPECT_TRUE(first[i]["result"].asBool());
    EXPECT_FALSE(first[i]["filewall_has_added"].asBool());
  }

  // The next completed update: found by program, enabled again, nothing added.
  events.clear();
  wnd->AddGamesToFirewall();
  EXPECT_EQ(StoredRules(), expected);
  ASSERT_EQ(events.size(), 1u);
  const Json::Value second = Parse(events[0].ext);
  ASSERT_EQ(second.size(), 4u);
  for (const Json::Value& object : second) {
    EXPECT_FALSE(object["result"].asBool());
    EXPECT_TRUE(object["filewall_has_added"].asBool());
  }
}

TEST_F(FirewallTest, WithoutAnSdkFolderOnlyTheGamePairAndNoEvent) {
  // Separators at the end of the folder setting leave one before the program.
  UseFolder(gameDir + "//");
  Sdk("Data/Paks");
  wnd->AddGamesToFirewall();
  const std::vector<StoredRule> expected = {
      {"varnelmtolvane_Game", gameDir + "/Sablethorn", platform::NET_FW_RULE_DIR_IN},
      {"varnelmtolvane_Game Out", gameDir + "/Sablethorn", platform::NET_FW_RULE_DIR_OUT}};
  EXPECT_EQ(StoredRules(), expected);
  EXPECT_TRUE(events.empty());

  // Only the 32-bit folder: its programs are used; a link loop below the folder ends the search.
  std::filesystem::create_symlink(gameDir, gameDir + "/Data/loop");
  Sdk("Tools/VARNELPlatform32");
  wnd->AddGamesToFirewall();
  ASSERT_EQ(events.size(), 1u);
  const Json::Value objects = Parse(events[0].ext);
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_EQ(objects[1]["exePath"].asString(), gameDir + "/Tools/VARNELPlatform32/Ostrevel.exe");
  EXPECT_EQ(StoredRules().size(), 8u);
}
