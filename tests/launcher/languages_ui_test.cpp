// The Launcher program in each UI language under Xvfb: the window it shows is
// the layout drawn with that language's texts, every glyph found in a font.
// Screenshots go to test-artefacts/languages/<code>.png.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cairo.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "foundation/configfile.h"
#include "tests/launcher/launcher_xvfb.h"
#include "tests/support/listing.h"
#include "tests/support/temp_home.h"
#include "tests/support/xvfb_fixture.h"
#include "uikit/paintmanager.h"
#include "uikit/windowimplbase.h"

namespace {

struct Language {
  const char* code;
  const char* locale;  // the session's LANG
  bool fromSettings;   // the system language table knows only English and Chinese; others come from SETTING
};

const Language kLanguages[] = {
    {"en", "en_US.UTF-8", false}, {"zh-Hans", "zh_CN.UTF-8", false}, {"zh-Hant", "zh_TW.UTF-8", false},
    {"de", "de_DE.UTF-8", true},  {"es", "es_ES.UTF-8", true},       {"fr", "fr_FR.UTF-8", true},
    {"id", "id_ID.UTF-8", true},  {"ja", "ja_JP.UTF-8", true},       {"ko", "ko_KR.UTF-8", true},
    {"pt", "pt_BR.UTF-8", true},  {"th", "th_TH.UTF-8", true},       {"vi", "vi_VN.UTF-8", true}};

void PrintTo(const Language& language, std::ostream* out) { *out << language.code; }

class LauncherLanguage : public launchertest::LauncherOnXvfb<::testing::TestWithParam<Language>> {
 protected:
  void TearDown() override {
    m_launcher.reset();  // killed and reaped when still running
    LauncherOnXvfb::TearDown();
  }

  // The first screen drawn off-screen by the kit with the language's table;
  // then every text of the table in turn in its status label, the ids of texts
  // with a glyph no font has in missing.
  void DrawFirstScreen(const std::string& code, const std::string& png, int& unknownGlyphs, std::string& missing) {
    launchertest::OffscreenSkin skin(code);
    ASSERT_TRUE(skin.loaded());
    launchertest::FirstScreenWnd window;
    ASSERT_TRUE(DuiLib::SnapshotPng(window.Create(nullptr, L"Sablethorn", 0, 0), png));
    unknownGlyphs = window.GetPaintManager().GetLastUnknownGlyphs();
    Json::Value texts;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(skin.table().data(), skin.table().data() + skin.table().size(), &texts, &errors))
        << errors;
    DuiLib::CControlUI* label = window.GetPaintManager().FindControl(L"label_compremd5");
    for (const std::string& id : texts.getMemberNames()) {
      label->SetText(std::wstring(id.begin(), id.end()));
      ASSERT_TRUE(DuiLib::SnapshotPng(window.GetHWND(), m_work + "/text.png"));
      if (window.GetPaintManager().GetLastUnknownGlyphs() != 0) missing += id + " ";
    }
  }

  std::unique_ptr<testsupport::Child> m_launcher;
};

TEST_P(LauncherLanguage, MainWindowShowsTheLanguageWithRealGlyphs) {
  const Language& language = GetParam();
  if (language.fromSettings) {
    CConfigFile settings;
    ASSERT_TRUE(settings.SetValue("SETTING", "language", language.code));
  }

  const std::string kitPng = m_work + "/kit.png";
  int unknownGlyphs = -1;
  std::string missing;
  DrawFirstScreen(language.code, kitPng, unknownGlyphs, missing);
  EXPECT_EQ(unknownGlyphs, 0);
  EXPECT_EQ(missing, "");

  m_launcher = std::make_unique<testsupport::Child>();
  ASSERT_TRUE(m_launcher->Start({m_folder + "Launcher"}, LauncherOptions(language.locale)));
  const testsupport::XWindowInfo window = s_xvfb->WaitForWindow("CGameLauncherWnd", 20000);
  ASSERT_NE(window.id, 0u) << "no launcher window";

  // The screen shows what the kit drew (allowing for a frame still being painted).
  const std::string folder = std::string(VARNEL_ARTEFACT_DIR) + "/languages";
  mkdir(folder.c_str(), 0755);
  const std::string screenPng = folder + "/" + language.code + ".png";
  const double difference = CaptureUntilItMatches(window.id, screenPng, kitPng);
  EXPECT_GE(difference, 0);
  EXPECT_LT(difference, 2.0);

  ASSERT_TRUE(s_xvfb->SendDeleteWindow(window.id));
  m_launcher->Wait(20000);
  ASSERT_TRUE(m_launcher->exited());
  EXPECT_TRUE(WIFEXITED(m_launcher->status()));
  EXPECT_EQ(WEXITSTATUS(m_launcher->status()), 0);
  // Chosen the way start-up says: the stored setting first, else the system language.
  const std::string log = LauncherLog();
  const std::string chosen = std::string(language.fromSettings ? "设置的语言是: " : "获取系统语言: ") + language.code;
  EXPECT_NE(log.find(chosen), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("获取语言成功") + language.code), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, LauncherLanguage, ::testing::ValuesIn(kLanguages),
                         [](const ::testing::TestParamInfo<Language>& info) {
                           std::string name = info.param.code;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
