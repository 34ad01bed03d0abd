// Every label of every window fits its control in every language: each
// layout is built with a language's table (as start-up loads it), every
// control with a text is brought into view (its page selected, itself shown)
// and its text is measured with the kit's measurement against the box the
// control draws it into. Texts the code puts into labels are measured the
// same way.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/gamecilentruntime.h"
#include "gamelauncher/bannerlayout.h"
#include "gamelauncher/gamelauncher.h"
#include "gamelauncher/textformat.h"
#include "tests/support/temp_home.h"
#include "uikit/dialogbuilder.h"
#include "uikit/edit.h"
#include "uikit/htmltext.h"
#include "uikit/kitlog.h"
#include "uikit/kittext.h"
#include "uikit/menu.h"
#include "uikit/messageloop.h"
#include "uikit/paintmanager.h"
#include "uikit/progress.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"
#include "uikit/tablayout.h"
#include "uikit/testhooks.h"
#include "uikit/windowimplbase.h"

using namespace DuiLib;

namespace {

// Each id is handed to UseLanguage as it stands. The exact count of language files in the index
// test has to follow when a language is added or removed.
const char* const kLanguages[] = {"en", "zh-Hans", "zh-Hant", "ko", "de", "es", "fr", "id", "ja", "pt", "th", "vi"};

// The windows' layouts (item templates and menus take their texts from the server).
const wchar_t* const kLayouts[] = {L"XML_LAUNCHER",
                                   L"XML_TRAY_WND",
                                   L"XML_SET",
                                   L"XML_MSG_BOX",
                                   L"XML_MSG_BOX_INSET",
                                   L"XML_UPDATE_MSG_BOX",
                                   L"XML_FEATURE_DOWN",
                                   L"XML_NETTRY_WGT",
                                   L"XML_GAME_UPDATE_POP_DLG",
                                   L"XML_FOLDER_PICKER",
                                   L"XML_VCREDIST_UPDATE_MSG_BOX",
                                   L"XML_VCREDIST_UPDATE_CONFIRM_BOX"};

// A layout in a window of its own, the announcement panel built in as the main window builds it.
class LayoutWnd : public WindowImplBase {
 public:
  explicit LayoutWnd(std::wstring layout) : m_layout(std::move(layout)) {}
  const wchar_t* GetWindowClassName() const override { return L"LayoutWnd"; }
  std::wstring GetSkinFile() override { return m_layout; }
  CControlUI* CreateControl(const wchar_t* className) override {
    // Only this tag is built here; every other one gets null.
    if (std::wstring(className) != L"AnnLayout") return nullptr;
    auto panel = std::make_unique<CVerticalLayoutUI>();
    if (std::unique_ptr<CControlUI> root = CDialogBuilder().Create(L"XML_ANN", nullptr, this, &m_pm))
      panel->Add(std::move(root));
    return panel.release();  // the builder takes ownership
  }

 private:
  std::wstring m_layout;
};

// Lists a control before its children, so parents come first. A control that is not a container
// ends the recursion. The pointers still belong to the window and are good only while it lives.
void Walk(CControlUI* control, std::vector<CControlUI*>& all) {
  all.push_back(control);
  if (auto* container = dynamic_cast<CContainerUI*>(control)) {
    for (int i = 0; i < container->GetCount(); ++i) Walk(container->GetItemAt(i), all);
  }
}

// Shows the control and its parents, selecting the tab pages on the way.
void BringIntoView(CControlUI* control) {
  // Goes from the control up to the root, since a hidden parent or an unselected page anywhere on
  // the way would keep it out of view. Nothing is put back afterwards, so this has to be called
  // again for each control.
  for (CControlUI* c = control; c != nullptr; c = c->GetParent()) {
    c->SetVisible(true);
    if (auto* tabs = dynamic_cast<CTabLayoutUI*>(c->GetParent())) {
      for (int i = 0; i < tabs->GetCount(); ++i) {
        if (tabs->GetItemAt(i) == c) tabs->SelectItem(i);
      }
    }
  }
}

// Drops everything from an opening bracket through the closing one: a<b>c</b> becomes ac. The
// opening bracket is tested before the character is added and the closing one after, so neither
// gets into the result. A bracket that is never closed drops the rest of the text.
std::wstring WithoutMarkup(const std::wstring& text) {
  std::wstring plain;
  bool inTag = false;
  for (wchar_t c : text) {
    if (c == L'<') inTag = true;
    if (!inTag) plain += c;
    if (c == L'>') inTag = false;
  }
  return plain;
}

// "" when the control's shown text fits its box, else what does not.
std::string Misfit(CControlUI* control, const std::wstring& shownText) {
  const RECT box = control->GetTextBox();
  const int width = box.right - box.left, height = box.bottom - box.top;
  // Start values for the call below, which takes both by reference and fills in the control's own
  // font.
  int size = 14;
  bool bold = false;
  control->GetTextFont(size, bold);
  // Text controls are measured with the box width as a limit, so a long text grows in height.
  // Others pass 0 and are measured on one line. The lower bound of 1 keeps an empty box from
  // passing that 0 by accident.
  const bool wraps = dynamic_cast<CTextUI*>(control) != nullptr;
  const std::wstring shown = dynamic_cast<CHtmlTextUI*>(control) ? WithoutMarkup(shownText) : shownText;
  int textWidth = 0, textHeight = 0;
  CPaintManagerUI::MeasureText(shown, size, bold, textWidth, textHeight, wraps ? std::max(width, 1) : 0);
  // Both directions have to fit, and an exact fit is enough. A text of 120x16 in a box of 100x20
  // gives "needs 120x16, has 100x20".
  if (textWidth <= width && textHeight <= height) return "";
  return "needs " + std::to_string(textWidth) + "x" + std::to_string(textHeight) + ", has " + std::to_string(width) +
         "x" + std::to_string(height);
}

std::string Narrow(const std::wstring& text) { return KitToUtf8(text); }

// Loads the shipped skin archive once per test and lets UseLanguage put any language's texts on
// top. The archive bytes stay in m_zip because a test hands them over again after ending the paint
// manager.
class LabelFit : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = getenv("DISPLAY");
    m_display = display ? display : "";
    // Has to happen before the first window is created. The old value is kept for TearDown, where
    // an empty string means there was nothing to restore.
    unsetenv("DISPLAY");  // built and measured off-screen
    ClaimUiThread();
    m_zip = testsupport::ReadFile(VARNEL_SKIN_ZIP);
    ASSERT_FALSE(m_zip.empty());
    ASSERT_TRUE(CPaintManagerUI::SetResourceZip(m_zip.data(), static_cast<unsigned>(m_zip.size())));
  }
  void TearDown() override {
    CPaintManagerUI::Term();
    GetSkinResourceManager()->ResetMaps();
    if (!m_display.empty()) setenv("DISPLAY", m_display.c_str(), 1);
  }
  // As start-up loads the language.
  void UseLanguage(const char* language) {
    CSkinResourceManager* resources = GetSkinResourceManager();
    // Clearing first keeps texts of the language before from filling in for ones missing in this
    // table. The index is loaded next because it names the language files, and the id is set
    // before the steps are asked for the current language.
    resources->ResetMaps();
    ASSERT_TRUE(resources->LoadResourceIndex(L"res.xml", nullptr));
    CGameCilentRuntime::GetInstance()->SetLanguageId(KitFromUtf8(language));
    LauncherSteps steps;
    ASSERT_TRUE(steps.LoadTextTable(steps.GetCurrLanguageValue()));
  }
  std::string m_display;
  std::string m_zip;
};

TEST_F(LabelFit, EveryLayoutTextFitsItsControlInEveryLanguage) {
  // Counts the texts actually checked, so that layouts which build without any text cannot pass
  // unnoticed.
  int measured = 0;
  for (const char* language : kLanguages) {
    SCOPED_TRACE(language);
    UseLanguage(language);
    for (const wchar_t* layout : kLayouts) {
      // A new window for every language and layout, so that its texts come from the table just
      // loaded.
      LayoutWnd wnd(layout);
      ASSERT_NE(wnd.Create(nullptr, L"fit", 0, 0), nullptr) << Narrow(layout);
      CPaintManagerUI& pm = wnd.GetPaintManager();
      ASSERT_NE(pm.GetRoot(), nullptr) << Narrow(layout);
      std::vector<CControlUI*> controls;
      Walk(pm.GetRoot(), controls);
      for (CControlUI* control : controls) {
        // Typed or chosen values are the player's; bars draw no text.
        if (control->GetText().empty() || dynamic_cast<CEditUI*>(control) || dynamic_cast<CProgressUI*>(control))
          continue;
        // The layout is updated after the control is shown, because the box is only measured
        // correctly once the control has been given its place.
        BringIntoView(control);
        pm.UpdateLayout();
        ++measured;
        // Comparing with an empty string makes a failure print the needed and the given size. The
        // message adds the text as set and the text as shown.
        EXPECT_EQ(Misfit(control, control->GetShownText()), "")
            << Narrow(layout) << " " << Narrow(control->GetName()) << " " << Narrow(control->GetText()) << ": "
            << Narrow(control->GetShownText());
      }
      wnd.Close();
      // Handles what closing has left in the queue before the window object goes out of scope at
      // the end of this round.
      testhooks::PumpUntilIdle();
    }
    // Ends the paint manager's state between languages; the archive has to be set again before the
    // next layout can be read.
    CPaintManagerUI::Term();
    ASSERT_TRUE(CPaintManagerUI::SetResourceZip(m_zip.data(), static_cast<unsigned>(m_zip.size())));
  }
  // A floor of 480 texts, on average 40 for each of the twelve languages.
  EXPECT_GE(measured, 12 * 40);
}

TEST_F(LabelFit, TextsTheCodeShowsInLabelsFitInEveryLanguage) {
  struct Row {
    const wchar_t* layout;
    const wchar_t* control;
    // A function rather than a string: the rows are built once, before any language is loaded, and
    // each text has to be looked up again in every language.
    std::function<std::wstring()> text;
  };
  // The rows hold this by reference, so it has to outlive them, which it does within this test.
  auto text = [](const wchar_t* id) { return GetSkinResourceManager()->LookupText(id); };
  const Row rows[] = {
      {L"XML_SET", L"cbEnabelAutoDown",
       [&] { return FormatText(L"ENABLE_AUTO_DOWN_TEXT", {L"Sablethorn"}) + L"\n" + text(L"FEATURE_DOWN_TIP2"); }},
      {L"XML_SET", L"launcher_version", [] { return FormatText(L"LUANCHER_VERSION", {L"1.6.0.0"}); }},
      {L"XML_SET", L"game_version",
       [&] {
         // The first place takes a translated word instead of a version, so its width changes with
         // the language.
         return FormatText(L"LUANCHER_UPDATE_VERSION", {text(L"COMMON_NONE"), L"1.12.345"});
       }},
      {L"XML_FEATURE_DOWN", L"labAutoDownTip", [] { return FormatText(L"ENABLE_AUTO_DOWN_TEXT", {L"Sablethorn"}); }},
      {L"XML_LAUNCHER", L"lab_step",
       [] {
         return FormatText(L"LUANCHER_UPDATE_VERSION", {L"1.12.345", L"1.12.346"});
       }},
      {L"XML_LAUNCHER", L"label_compremd5", [&] { return text(L"LAUNCHER_CHECKING_POLICY") + L"..."; }},
      {L"XML_LAUNCHER", L"label_compremd5", [&] { return text(L"GAME_CHECKING_POLICY") + L"..."; }},
      {L"XML_LAUNCHER", L"label_compremd5", [&] { return text(L"COMPARE_MD5") + L"..."; }},
      {L"XML_LAUNCHER", L"label_uncompress", [] { return FormatText(L"UNCOMPRESS_ING", {100}); }},
      {L"XML_LAUNCHER", L"label_repair_game", [&] { return text(L"CHECK_FILE_RESOURCES") + L" 12345 / 12345 "; }},
      {L"XML_LAUNCHER", L"label_time", [&] { return text(L"TIME_OVER_ONEDAY"); }},
      {L"XML_LAUNCHER", L"btn_featuredown", [&] { return text(L"RESERVERED_GAME"); }},
      {L"XML_UPDATE_MSG_BOX", L"lbUpdateVersion",
       [] {
         return FormatText(L"LUANCHER_UPDATE_VERSION", {L"1.6.0.0", L"1.6.1.0"});
       }},
      {L"XML_UPDATE_MSG_BOX", L"ibprogress", [] { return FormatText(L"LAUNCHER_DOWNLOAD_PROGRESS", {100.0}); }},
      {L"XML_UPDATE_MSG_BOX", L"ibprogress", [&] { return text(L"LAUNCHER_INSTALLING"); }},
      {L"XML_NETTRY_WGT", L"BtnMain", [&] { return text(L"NET_TRY_CHECKING") + L"..."; }},
      {L"XML_NETTRY_WGT", L"BtnMain", [&] { return text(L"NET_TRY_RE"); }},
      {L"XML_MSG_BOX", L"btnOk", [&] { return text(L"RESTART_NOW"); }},
      {L"XML_MSG_BOX", L"btnOk", [&] { return text(L"RETRY"); }},
      {L"XML_MSG_BOX_INSET", L"btnOk", [&] { return text(L"NET_TRY_START"); }},
  };
  for (const char* language : kLanguages) {
    SCOPED_TRACE(language);
    UseLanguage(language);
    for (const Row& row : rows) {
      LayoutWnd wnd(row.layout);
      ASSERT_NE(wnd.Create(nullptr, L"fit", 0, 0), nullptr);
      CControlUI* control = wnd.GetPaintManager().FindControl(row.control);
      ASSERT_NE(control, nullptr) << Narrow(row.control);
      BringIntoView(control);
      wnd.GetPaintManager().UpdateLayout();
      // Evaluated only now, with the language loaded. The text is never put into the control: it
      // is measured against the box the layout gives, with the control's own font.
      const std::wstring shown = row.text();
      EXPECT_EQ(Misfit(control, shown), "")
          << Narrow(row.layout) << " " << Narrow(row.control) << ": " << Narrow(shown);
      wnd.Close();
      testhooks::PumpUntilIdle();
    }
  }
}

// The kit's log lines while a layout is built: a skipped element or an
// include not read shows here.
std::mutex g_kitLinesLock;
// Filled by the log hook and emptied by TakeKitLines, both under the lock above.
std::vector<std::string> g_kitLines;
// Keeps the message and ignores the other arguments, as the test only asks whether anything was
// logged.
void KeepKitLine(const char*, int, const char*, const std::string& message) {
  std::lock_guard<std::mutex> lock(g_kitLinesLock);
  g_kitLines.push_back(message);
}
// Returns the lines and empties the list under one lock, so a line logged in between can be
// neither lost nor returned twice.
std::vector<std::string> TakeKitLines() {
  std::lock_guard<std::mutex> lock(g_kitLinesLock);
  return std::exchange(g_kitLines, {});
}

// A layout by its index id, with the tags the launcher's windows make themselves.
class IndexedLayoutWnd : public WindowImplBase {
 public:
  explicit IndexedLayoutWnd(std::wstring layout) : m_layout(std::move(layout)) {}
  const wchar_t* GetWindowClassName() const override { return L"IndexedLayoutWnd"; }
  std::wstring GetSkinFile() override { return m_layout; }
  CControlUI* CreateControl(const wchar_t* className) override {
    const std::wstring name = className;
    // Plain empty panels are enough for these two, because the index test builds their own layouts
    // as separate entries. Each control made here is released to the builder, which takes
    // ownership.
    if (name == L"AnnLayout" || name == L"ToolbarLayout") return std::make_unique<CVerticalLayoutUI>().release();
    if (name == L"BannerLayout") return std::make_unique<CBannerLayoutUI>().release();
    if (name == L"Menu") return std::make_unique<CMenuUI>().release();
    if (name == L"MenuElement") return std::make_unique<CMenuElementUI>().release();
    return nullptr;
  }

 private:
  std::wstring m_layout;
};

class SkinIndex : public LabelFit {
 protected:
  // The hook comes off first, so that lines logged while the kit is ended are not collected.
  void TearDown() override {
    SetKitLogHook(nullptr);
    LabelFit::TearDown();
  }
};

// Every "Xml" entry of the shipped index names what the kit reads: a layout
// that builds with every element and include it names, the style file the
// layouts include, or a language file that loads as a text table.
TEST_F(SkinIndex, EveryXmlEntryNamesWhatTheKitReads) {
  // One language is enough, as the index is the same for all of them; the language files
  // themselves are loaded one by one below.
  UseLanguage("en");
  CSkinResourceManager* resources = GetSkinResourceManager();
  const std::pair<const wchar_t*, const wchar_t*> known[] = {
      {L"XML_ANN", L"xml/ann.xml"},
      {L"XML_TOOLBAR", L"xml/toolbar.xml"},
      {L"XML_ANN_LIST", L"xml/listitem.xml"},
      {L"XML_LAUNCHER", L"xml/launcher.xml"},
      {L"XML_TRAY_WND", L"xml/tray_wnd.xml"},
      {L"XML_MENU_TOOLBAR", L"xml/menu_toolbar.xml"},
      {L"XML_SET", L"xml/set.xml"},
      {L"XML_MSG_BOX", L"xml/msg_box.xml"},
      {L"XML_MSG_BOX_INSET", L"xml/msg_box_inset.xml"},
      {L"XML_UPDATE_MSG_BOX", L"xml/update_msg_box.xml"},
      {L"XML_GAME_UPDATE_POP_DLG", L"xml/game_update_pop_dlg.xml"},
      {L"XML_VCREDIST_UPDATE_MSG_BOX", L"xml/vcredist_update_msg_box.xml"},
      {L"XML_VCREDIST_UPDATE_CONFIRM_BOX", L"xml/vcredist_update_confirm_box.xml"},
      {L"XML_FEATURE_DOWN", L"xml/feature_down.xml"},
      {L"XML_LANG_LIST", L"lang/lang.xml"},
      {L"XML_NETTRY_WGT", L"xml/NetTryWgt.xml"},
      {L"XML_STYLE", L"xml/style.xml"},
  };
  for (const auto& [id, path] : known) {
    const wchar_t* indexed = resources->FindXmlPath(id);
    // The null test comes first, because a string cannot be built from a null pointer.
    EXPECT_TRUE(indexed != nullptr && std::wstring(indexed) == path) << Narrow(id);
  }

  // The entries as the index lists them.
  std::string index;
  // Reads the index as plain text, so that the list of entries does not come from the resource
  // manager being tested.
  ASSERT_TRUE(ReadSkinFile("res.xml", index));
  // For id it searches for a space, id and =", then skips 2 + 3 = 5 characters to reach the value.
  // The leading space keeps it from matching the end of a longer attribute name. A missing
  // attribute gives an empty string.
  auto attribute = [](const std::string& element, const std::string& name) {
    const size_t at = element.find(" " + name + "=\"");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 3;
    return element.substr(from, element.find('"', from) - from);
  };
  std::vector<std::pair<std::string, std::string>> entries;
  // The space in the search text keeps longer tag names out. Each element is cut before its
  // closing bracket, so attributes of the next one cannot be picked up.
  for (size_t at = index.find("<Xml "); at != std::string::npos; at = index.find("<Xml ", at + 1)) {
    const std::string element = index.substr(at, index.find('>', at) - at);
    entries.emplace_back(attribute(element, "id"), attribute(element, "path"));
  }

  // Set after the language is loaded, so only lines from the entries below are collected.
  SetKitLogHook(&KeepKitLine);
  int layouts = 0, languages = 0;
  for (const auto& [id, path] : entries) {
    SCOPED_TRACE(id + " -> " + path);
    const std::wstring wideId = KitFromUtf8(id);
    ASSERT_TRUE(resources->FindXmlPath(wideId.c_str()) != nullptr);
    // The size is tested first because a shorter path would make the subtraction wrap round.
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".js") == 0) {
      size_t size = 0;
      std::unique_ptr<char[]> bytes;
      ASSERT_TRUE(resources->LoadLanguageFile(resources->FindXmlPath(wideId.c_str()), nullptr, size, bytes));
      ASSERT_TRUE(bytes);
      // A table of its own, so that loading each language leaves the shared one, used by the
      // layouts, as it was.
      CSkinResourceManager table;
      // The string is built with the size, so the bytes need no null at the end.
      EXPECT_TRUE(table.LoadTextTableJson(std::string(bytes.get(), size)));
      ++languages;
      continue;
    }
    if (id == "XML_LANG_LIST") continue;  // display names the launcher does not read
    // The style file is read as an include, by its id as well as by the path the layouts give.
    const std::wstring layout =
        id == "XML_STYLE" ? L"<Window size=\"10,10\"><Include source=\"XML_STYLE\"/><Control/></Window>" : wideId;
    // Throws away lines left by earlier entries, so that a failure below belongs to this one.
    TakeKitLines();
    IndexedLayoutWnd wnd(layout);
    ASSERT_NE(wnd.Create(nullptr, L"index", 0, 0), nullptr);
    EXPECT_NE(wnd.GetPaintManager().GetRoot(), nullptr);
    wnd.Close();
    testhooks::PumpUntilIdle();
    // Checked after closing and pumping, so lines logged while the window ends count too.
    // Comparing with an empty list makes a failure print them.
    EXPECT_EQ(TakeKitLines(), std::vector<std::string>{});
    ++layouts;
  }
  // The number of languages is exact, while layouts have only a lower bound and may grow without a
  // change here.
  EXPECT_EQ(languages, 12);
  EXPECT_GE(layouts, 17);
}

}  // namespace
