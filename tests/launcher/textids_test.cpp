// Every text id the windows show, taken from the layouts and from the code's
// lookups, reads as a text in all twelve languages when the table is loaded
// as start-up loads it: a language file without the id gives the English text,
// never the raw id.
#include <gtest/gtest.h>

#include <ctype.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/gamecilentruntime.h"
#include "gamelauncher/gamelauncher.h"
#include "tests/support/temp_home.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"

namespace {

const char* const kLanguages[] = {"en", "zh-Hans", "zh-Hant", "ko", "de", "es", "fr", "id", "ja", "pt", "th", "vi"};

// id -> where it was first seen.
using IdSources = std::map<std::string, std::string>;

bool IsIdChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool IsWordChar(char c) { return IsIdChar(c) || (c >= 'a' && c <= 'z'); }

// Every `opening` (at a word start) followed by blanks and `quote`, then an
// upper-case id and a closing quote.
void FindIds(const std::string& text, const std::string& opening, const std::string& quote, const std::string& source,
             IdSources& ids) {
  for (size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
    if (at > 0 && IsWordChar(text[at - 1])) continue;
    size_t from = at + opening.size();
    while (from < text.size() && isspace(static_cast<unsigned char>(text[from]))) ++from;
    if (text.compare(from, quote.size(), quote) != 0) continue;
    from += quote.size();
    size_t to = from;
    while (to < text.size() && IsIdChar(text[to])) ++to;
    if (to < text.size() && text[to] == '"' && to - from >= 2 && text[from] >= 'A' && text[from] <= 'Z')
      ids.emplace(text.substr(from, to - from), source);
  }
}

void Collect(const std::string& folder, const std::set<std::string>& extensions,
             const std::vector<std::string>& openings, const std::string& quote, IdSources& ids) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || extensions.count(entry.path().extension().string()) == 0) continue;
    const std::string text = testsupport::ReadFile(entry.path().string());
    for (const std::string& opening : openings) FindIds(text, opening, quote, entry.path().filename().string(), ids);
  }
}

// Ids the layouts name as a control's text or tooltip.
IdSources LayoutIds() {
  IdSources ids;
  Collect(VARNEL_SKIN_DIR "/xml", {".xml"}, {"text=", "tooltip="}, "\"", ids);
  return ids;
}

// Ids the code hands to the text lookup, directly or through the helpers and
// setters that look them up when shown.
IdSources CodeIds() {
  IdSources ids;
  Collect(VARNEL_SOURCE_DIR "/gamelauncher", {".cpp", ".h"},
          {"Text(", "FormatText(", "LookupText(", "LookupNetText(", "SetText(", "SetToolTip(", "SetStepVersionText(",
           "SetFeatureDownBtnText("},
          "L\"", ids);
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
