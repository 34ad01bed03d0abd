// Every text id the windows show, taken from the layouts and from the code's
// lookups, reads as a text in all twelve languages when the table is loaded
// as start-up loads it: a language file without the id gives the English text,
// never the raw id.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "foundation/gamecilentruntime.h"
#include "gamelauncher/gamelauncher.h"
#include "tests/support/temp_home.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"

namespace {

const char* const kLanguages[] = {"en", "zh-Hans", "zh-Hant", "ko", "de", "es",
                                  "fr", "id",      "ja",      "pt", "th", "vi"};

// id -> where it was first seen.
using IdSources = std::map<std::string, std::string>;

void Collect(const std::string& folder, const std::set<std::string>& extensions, const std::regex& pattern,
             IdSources& ids) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || extensions.count(entry.path().extension().string()) == 0) continue;
    const std::string text = testsupport::ReadFile(entry.path().string());
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
      ids.emplace((*it)[1].str(), entry.path().filename().string());
  }
}

// Ids the layouts name as a control's text or tooltip.
IdSources LayoutIds() {
  IdSources ids;
  Collect(VARNEL_SKIN_DIR "/xml", {".xml"}, std::regex(R"re(\b(?:text|tooltip)="([A-Z][A-Z0-9_]+)")re"), ids);
  return ids;
}

// Ids the code hands to the text lookup, directly or through the helpers and
// setters that look them up when shown.
IdSources CodeIds() {
  IdSources ids;
  const std::regex lookup(
      R"re(\b(?:Text|FormatText|LookupText|LookupNetText|SetText|SetToolTip|SetStepVersionText|SetFeatureDownBtnText)\(\s*L"([A-Z][A-Z0-9_]+)")re");
  Collect(VARNEL_SOURCE_DIR "/gamelauncher", {".cpp", ".h"}, lookup, ids);
  return ids;
}

class TextIds : public ::testing::Test {
 protected:
  void SetUp() override {
    m_zip = testsupport::ReadFile(VARNEL_SKIN_ZIP);
    ASSERT_FALSE(m_zip.empty());
    ASSERT_TRUE(SetSkinZip(m_zip.data(), m_zip.size()));
  }
  void TearDown() override {
    GetSkinResourceManager()->ResetMaps();
    ClearSkinZip();
  }
  std::string m_zip;
};

TEST_F(TextIds, EveryIdOfTheLayoutsAndTheCodeShowsATextInEveryLanguage) {
  IdSources ids = LayoutIds();
  const IdSources code = CodeIds();
  ids.insert(code.begin(), code.end());
  // The extraction itself: both kinds found, including ids only some languages carry.
  EXPECT_GE(LayoutIds().size(), 30u);
  EXPECT_GE(code.size(), 50u);
  for (const char* id : {"RESERVER_GAME", "CANCEL_RESERVER_TIP", "FEATURE_DOWN_MGR", "GAME_INSTALL_FILE_EXCEPTION",
                         "AUTO_DOWN_TIP_TITLE", "ENABLE_AUTO_DOWN_TITLE", "AUTO_DOWN_PATH"})
    EXPECT_EQ(ids.count(id), 1u) << id;

  CSkinResourceManager* resources = GetSkinResourceManager();
  for (const char* language : kLanguages) {
    SCOPED_TRACE(language);
    // As start-up: the index, the chosen language's file, the table.
    resources->ResetMaps();
    ASSERT_TRUE(resources->LoadResourceIndex(L"res.xml", nullptr));
    CGameCilentRuntime::GetInstance()->SetLanguageId(std::wstring(language, language + strlen(language)));
    LauncherSteps steps;
    ASSERT_TRUE(steps.LoadTextTable(steps.GetCurrLanguageValue()));
    for (const auto& [id, source] : ids) {
      const std::wstring wide(id.begin(), id.end());
      const std::wstring shown = resources->LookupText(wide.c_str());
      EXPECT_FALSE(shown.empty()) << id << " (" << source << ")";
      EXPECT_NE(shown, wide) << id << " (" << source << ")";
    }
  }
}

TEST_F(TextIds, TheLanguagesOwnTextWinsAndAnIdNoFileHasStaysAsItIs) {
  CSkinResourceManager resources;
  ASSERT_TRUE(resources.LoadFallbackTextTableJson(R"({"OK": "OK", "RESERVER_GAME": "Reserve", "EMPTY": "x"})"));
  ASSERT_TRUE(resources.LoadTextTableJson(R"({"OK": "Gut", "EMPTY": ""})"));
  EXPECT_EQ(resources.LookupText(L"OK"), L"Gut");
  EXPECT_EQ(resources.LookupText(L"RESERVER_GAME"), L"Reserve");
  EXPECT_EQ(resources.LookupText(L"NOWHERE"), L"NOWHERE");
  // An empty text in the language's file is its own id, as before.
  EXPECT_EQ(resources.LookupText(L"EMPTY"), L"EMPTY");
  EXPECT_FALSE(resources.LoadFallbackTextTableJson("[1]"));
  EXPECT_EQ(resources.LookupText(L"RESERVER_GAME"), L"Reserve");
  resources.ResetMaps();
  EXPECT_EQ(resources.LookupText(L"RESERVER_GAME"), L"RESERVER_GAME");
}

}  // namespace
