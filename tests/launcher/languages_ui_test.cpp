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
#include "tests/support/child_process.h"
#include "tests/support/listing.h"
#include "tests/support/mock_collector.h"
#include "tests/support/net_util.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_pki.h"
#include "tests/support/xvfb_fixture.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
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

// The layout in the state the launcher shows first (as the start-up screen test draws it).
class FirstScreen : public DuiLib::WindowImplBase {
 public:
  const wchar_t* GetWindowClassName() const override { return L"LanguageSnapshot"; }
  std::wstring GetSkinFile() override { return L"XML_LAUNCHER"; }
  void InitWindow() override {
    DuiLib::CControlUI* start = m_pm.FindControl(L"btn_startgame");
    start->SetVisible(true);
    start->SetEnabled(false);
    m_pm.FindControl(L"lab_step")->SetVisible(false);
    m_pm.FindControl(L"choosepathHL")->SetVisible(true);
    m_pm.FindControl(L"game_path_edit")->SetText(L"/x/varnelmtolvane Game/");
    m_pm.FindControl(L"label_compremd5")->SetText(L"LAUNCHER_CHECKING_POLICY");
  }
};

class LauncherLanguage : public ::testing::TestWithParam<Language> {
 protected:
  static void SetUpTestSuite() {
    s_xvfb = new testsupport::XvfbServer();
    if (!s_xvfb->Start()) {
      delete s_xvfb;
      s_xvfb = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete s_xvfb;
    s_xvfb = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(s_xvfb, nullptr) << "Xvfb did not start";
    m_folder = testsupport::MakeTempDir("launcher") + "/";
    m_work = testsupport::MakeTempDir("work");
    ASSERT_TRUE(testsupport::WriteFile(m_folder + "Launcher", testsupport::ReadFile(VARNEL_LAUNCHER)));
    ASSERT_EQ(chmod((m_folder + "Launcher").c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::WriteFile(m_folder + "PcGameNimbrel32", testsupport::ReadFile(VARNEL_STUB_UPLOADER)));
    ASSERT_EQ(chmod((m_folder + "PcGameNimbrel32").c_str(), 0755), 0);
    m_collector = std::make_unique<testsupport::MockCollector>("test-app-id", "test-topic-id");
    ASSERT_TRUE(m_collector->Start());
    ASSERT_TRUE(testsupport::WriteFile(m_folder + "deploy.conf",
                                       "[SERVICE]\ncollector_base_url=" + m_collector->BaseUrl() + VersionHosts() +
                                           "\n[SECRETS]\ncipher_key=TestCipherKey-16\n"
                                           "signing_value=0123456789abcdef0123456789abcdef\n"
                                           "[TELEMETRY]\napp_id=test-app-id\ntopic_id=test-topic-id\n"
                                           "[TLS]\nca_file=" +
                                           testsupport::GetTestPki().caCert + "\n"));
  }

  void TearDown() override {
    m_launcher.reset();  // killed and reaped when still running
    if (m_collector) m_collector->Stop();
  }

  // The first screen drawn off-screen by the kit with the language's table;
  // then every text of the table in turn in its status label, the ids of texts
  // with a glyph no font has in missing.
  void DrawFirstScreen(const std::string& code, const std::string& png, int& unknownGlyphs, std::string& missing) {
    const char* display = getenv("DISPLAY");
    const std::string savedDisplay = display ? display : "";
    unsetenv("DISPLAY");
    DuiLib::ClaimUiThread();
    const std::string zip = testsupport::ReadFile(VARNEL_SKIN_ZIP);
    ASSERT_TRUE(DuiLib::CPaintManagerUI::SetResourceZip(zip.data(), static_cast<unsigned>(zip.size())));
    CSkinResourceManager* resources = GetSkinResourceManager();
    resources->ResetMaps();
    ASSERT_TRUE(resources->LoadResourceIndex(L"res.xml", nullptr));
    std::string table;
    ASSERT_TRUE(ReadSkinFile("lang/" + code + ".js", table));
    ASSERT_TRUE(resources->LoadTextTableJson(table));
    FirstScreen window;
    ASSERT_TRUE(DuiLib::SnapshotPng(window.Create(nullptr, L"Sablethorn", 0, 0), png));
    unknownGlyphs = window.GetPaintManager().GetLastUnknownGlyphs();
    Json::Value texts;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(table.data(), table.data() + table.size(), &texts, &errors)) << errors;
    DuiLib::CControlUI* label = window.GetPaintManager().FindControl(L"label_compremd5");
    for (const std::string& id : texts.getMemberNames()) {
      label->SetText(std::wstring(id.begin(), id.end()));
      ASSERT_TRUE(DuiLib::SnapshotPng(window.GetHWND(), m_work + "/text.png"));
      if (window.GetPaintManager().GetLastUnknownGlyphs() != 0) missing += id + " ";
    }
    DuiLib::CPaintManagerUI::Term();
    resources->ResetMaps();
    if (!savedDisplay.empty()) setenv("DISPLAY", savedDisplay.c_str(), 1);
  }

  std::string LauncherLog() const {
    std::string log;
    for (const std::string& name : testsupport::ListFolder(m_folder + "LauncherLog")) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
        log += testsupport::ReadFile(m_folder + "LauncherLog/" + name);
    }
    return log;
  }

  static testsupport::XvfbServer* s_xvfb;
  std::string m_folder;
  std::string m_work;
  std::unique_ptr<testsupport::MockCollector> m_collector;
  std::string VersionHosts() const {
    const std::string host = "127.0.0.1:" + std::to_string(m_versionHost.port());
    return "\napi_host_1=" + host + "\napi_host_2=" + host + "\napi_host_3=" + host;
  }
  // The version check hangs here, so the first screen stays up with no failure box.
  testsupport::SilentListener m_versionHost;
  std::unique_ptr<testsupport::Child> m_launcher;
};

testsupport::XvfbServer* LauncherLanguage::s_xvfb = nullptr;

TEST_P(LauncherLanguage, MainWindowShowsTheLanguageWithRealGlyphs) {
  const Language& language = GetParam();
  if (language.fromSettings) {
    CConfigFile settings;
    ASSERT_TRUE(settings.SetValue("SETTING", "language", language.code));
  }

  m_launcher = std::make_unique<testsupport::Child>();
  testsupport::Child::Options options;
  options.cwd = m_work;
  options.env = {{"DISPLAY", s_xvfb->Display()},
                 {"LANG", language.locale},
                 {"ASAN_OPTIONS", "handle_segv=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0"}};
  options.unsetEnv = {"LC_ALL", "LC_MESSAGES"};
  ASSERT_TRUE(m_launcher->Start({m_folder + "Launcher"}, options));
  const testsupport::XWindowInfo window = s_xvfb->WaitForWindow("CGameLauncherWnd", 20000);
  ASSERT_NE(window.id, 0u) << "no launcher window";

  const std::string kitPng = m_work + "/kit.png";
  int unknownGlyphs = -1;
  std::string missing;
  DrawFirstScreen(language.code, kitPng, unknownGlyphs, missing);
  EXPECT_EQ(unknownGlyphs, 0);
  EXPECT_EQ(missing, "");

  // The screen shows what the kit drew (allowing for a frame still being painted).
  const std::string folder = std::string(VARNEL_ARTEFACT_DIR) + "/languages";
  mkdir(folder.c_str(), 0755);
  const std::string screenPng = folder + "/" + language.code + ".png";
  double difference = -1;
  for (int attempt = 0; attempt < 50; ++attempt) {
    ASSERT_TRUE(s_xvfb->Capture(window.id, screenPng));
    difference = testsupport::PngMeanDifference(screenPng, kitPng);
    if (difference >= 0 && difference < 2.0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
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
