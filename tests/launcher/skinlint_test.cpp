// The shipped skin: every res.xml path is in the archive, each language file
// holds its ids (122, or 107 without the reservation texts), and every text's
// printf placeholders match the English.
#include <gtest/gtest.h>
#include <json/json.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/languagechoice.h"
#include "gamelauncher/textformat.h"
#include "tests/support/temp_home.h"
#include "uikit/skinarchive.h"
#include "uikit/skinresourcemanager.h"

namespace {

// Checks the packed skin archive without opening a window. The fixture installs the archive as the
// skin source and loads its index; each test then looks up paths by id and reads files or texts
// through that index. Language tables are parsed as JSON and compared with the id lists below,
// with the English table, and with the argument kinds the callers pass. The lists are the expected
// contents: a text added to or removed from the skin must be changed here too, along with the
// totals in the tests.
const char* const kIds[] = {"ABOUT",
                            "ALL_DATA_NORMAL",
                            "ANN_GET_MORE",
                            "ASSET_REPAIR",
                            "ASSET_REPAIR_CONFIG_FAILD",
                            "ASSET_REPAIR_DONE",
                            "ASSET_REPAIR_DOWNLOAD_FAILD",
                            "AUTO_DOWN_PATH",
                            "AUTO_DOWN_TIP_TITLE",
                            "CANCEL",
                            "CANCEL_RESERVER_TIP",
                            "CANNOT_DOWNLOAD",
                            "CANT_FIND_HOMEPAGE_CONFIG",
                            "CANT_SEND_HTTP_CONNECT",
                            "CHANGE_LOCAL_LANG",
                            "CHECK_FILE_RESOURCES",
                            "CHECK_VERSION",
                            "CLOSE",
                            "CLOSE_SETTING",
                            "COMMON_DOWNLOAD_ERROR",
                            "COMMON_NONE",
                            "COMPARE_MD5",
                            "CONTINUE_DOWNLOADING",
                            "COPY_NETTRY_OUT",
                            "CURL_DOWNLOAD_ERROR",
                            "CURL_DOWNLOAD_ERROR_FULL_DISK",
                            "DLG_ERROR_POP",
                            "DLG_POP_CONFIRM",
                            "DOWNLOADING_SPEED",
                            "DOWNLOAD_SERVER_ERROR",
                            "DOWNLOAD_SPEED_LIMIT_UNIT",
                            "DOWNLOAD_SPEED_NO_LIMIT",
                            "DOWNLOAD_SPEED_SETTING",
                            "ENABLE_AUTO_DOWN_TEXT",
                            "ENABLE_AUTO_DOWN_TITLE",
                            "ESTIMATED_REMAINING_TIME",
                            "EXIT",
                            "FEATURE_DOWN_MGR",
                            "FEATURE_DOWN_TIP2",
                            "FILE_ERROR",
                            "GAMEVERSION_UPDATE_POP_TIPS",
                            "GAME_CHECKING_POLICY",
                            "GAME_INSTALL_FILE_EXCEPTION",
                            "GAME_INSTALL_FILE_FAILED_EXCEPTION",
                            "GAME_REPAIR",
                            "GAME_RESOURCE",
                            "GAME_UPGRADE",
                            "GAME_VERSION",
                            "GENERAL_SETTING",
                            "HINT",
                            "HINT_INSTALL",
                            "LAUNCHER_CHECKING_POLICY",
                            "LAUNCHER_DOWNLOAD_PROGRESS",
                            "LAUNCHER_INSTALLING",
                            "LAUNCHER_LANG",
                            "LAUNCHER_SHOW_AFTER_GAME",
                            "LAUNCHER_UPDATE",
                            "LAUNCHER_UPDATE_TIPS",
                            "LAUNCHER_VERSION",
                            "LAUNCH_SETTING",
                            "LAUNCH_WHEN_START",
                            "LAU_GAMEDIR_GAME_INSTALL_PATH",
                            "LAU_GAMEDIR_GAME_INSTALL_PATH_TIPS",
                            "LAU_SETTING_ACCOUNT_CLEAR_BTN",
                            "LAU_SETTING_ACCOUNT_CLEAR_SUCCESS",
                            "LAU_SETTING_ACCOUNT_CLEAR_TIPS",
                            "LAU_SETTING_ACCOUNT_CLEAR_TITLE",
                            "LAU_SETTING_FIND_LOCAL_GAME",
                            "LAU_SETTING_LOGDIR_OPEN_BTN",
                            "LAU_SETTING_LOGDIR_OPEN_GAME_BTN",
                            "LAU_SETTING_LOGDIR_OPEN_TIPS",
                            "LAU_SETTING_LOGDIR_OPEN_TITLE",
                            "LAU_SET_GAME_NOT_INSTALL",
                            "LUANCHER_UPDATE_VERSION",
                            "LUANCHER_VERSION",
                            "MINIMIZE",
                            "MINMIZE_TO_SYSTEM_DISK",
                            "NEED_REDOWN_FILE",
                            "NET_TRY_CHECKING",
                            "NET_TRY_RE",
                            "NET_TRY_START",
                            "NET_TRY_TEXT",
                            "NET_TRY_TIP",
                            "NO_VERSION",
                            "OK",
                            "ONEKEY_REPIR",
                            "OPEN",
                            "PAUSE_DOWNLOAD",
                            "PLAY_NOW",
                            "PRIVACY_TERMS",
                            "QUIT_LAUNCHER",
                            "REPAIR_FILES",
                            "REPAIR_SIZE",
                            "RESERVERED_GAME",
                            "RESERVER_GAME",
                            "RESTART_NOW",
                            "RETRY",
                            "SAVE_ONLY",
                            "SELECT_INSTALL_PATH",
                            "SELECT_INSTALL_PATH_ERROR",
                            "SETTING",
                            "SET_NOTIFY_OPTION",
                            "START_DOWNLOAD",
                            "START_ERROR_CODE",
                            "TIME_OVER_ONEDAY",
                            "TIPTITLE_START_ERROR",
                            "TIP_DONWQUEUE_NOT_CONTENT",
                            "TIP_OUT_DISKSPACE",
                            "TIP_STARTEXE_NOTFOUND",
                            "UNCOMPRESS_GAME",
                            "UNCOMPRESS_ING",
                            "UPDATE_GAME",
                            "UPDATE_PAUSE",
                            "USER_AGREEMENT",
                            "VC_CANCEL",
                            "VC_CONFIRM_ACCEPT",
                            "VC_CONFIRM_REJECT",
                            "VC_OK",
                            "VC_REDIST_UPDATE_CONFIRM_TIP1",
                            "VC_REDIST_UPDATE_TIP1",
                            "VC_REDIST_UPDATE_TIP2",
                            "VERSION_INFO"};

// Reservation and auto-download texts, which only en, ko, zh-Hans and zh-Hant carry.
const std::set<std::string> kReservationIds = {"AUTO_DOWN_PATH",
                                               "AUTO_DOWN_TIP_TITLE",
                                               "CANCEL_RESERVER_TIP",
                                               "ENABLE_AUTO_DOWN_TEXT",
                                               "ENABLE_AUTO_DOWN_TITLE",
                                               "FEATURE_DOWN_MGR",
                                               "FEATURE_DOWN_TIP2",
                                               "GAME_INSTALL_FILE_EXCEPTION",
                                               "LAU_SETTING_ACCOUNT_CLEAR_SUCCESS",
                                               "LAU_SETTING_LOGDIR_OPEN_TIPS",
                                               "LAU_SET_GAME_NOT_INSTALL",
                                               "RESERVERED_GAME",
                                               "RESERVER_GAME",
                                               "SELECT_INSTALL_PATH_ERROR",
                                               "SET_NOTIFY_OPTION"};

// One row of expectations for a language: the index id that leads to its file, and which of the
// two id sets the file must hold.
struct LanguageFile {
  const wchar_t* id;
  // True means the file holds all of kIds; false means the ids in kReservationIds must be absent,
  // not merely allowed to be absent.
  bool reservationTexts;
};
const LanguageFile kLanguages[] = {{L"en", true},  {L"zh-Hans", true}, {L"zh-Hant", true}, {L"ko", true},
                                   {L"de", false}, {L"es", false},     {L"fr", false},     {L"id", false},
                                   {L"ja", false}, {L"pt", false},     {L"th", false},     {L"vi", false}};

// Copies each wide character into one char, so it gives the right text only for ASCII input such
// as "zh-Hans". It must not be used on translated texts.
std::string Narrow(const wchar_t* text) { return std::string(text, text + wcslen(text)); }

// The printf conversions of a text, in order ("%%" included).
std::vector<std::string> Placeholders(const std::string& text) {
  // Order is kept because the results are compared as vectors: a translation that swaps "%s" and
  // "%d" differs from the English even though it holds the same conversions.
  std::vector<std::string> found;
  // The loop has no step of its own; each branch moves at past what it consumed, and the next
  // search starts there.
  for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
    size_t end = at + 1;
    // Tested before the general scan, and skips both signs. Otherwise the second sign of "%%"
    // would be taken as the start of another conversion.
    if (end < text.size() && text[end] == '%') {
      found.push_back("%%");
      at = end + 1;
      continue;
    }
    // Skips flags, width, precision and length up to the first other character, which counts as
    // the kind. In "(%d)" the scan stops at once on 'd' and gives "%d"; "%.2f" stops on 'f' and is
    // kept whole. A space is a flag, so "5% off" gives "% o": a literal percent sign has to be
    // written "%%".
    end = text.find_first_not_of("-+ #0123456789.hlLzjt", end);
    // Nothing but modifiers follows up to the end of the text, as in "50%". The unfinished tail is
    // kept as a placeholder, so it still shows up as a difference from the English.
    if (end == std::string::npos) {
      found.push_back(text.substr(at));
      break;
    }
    found.push_back(text.substr(at, end - at + 1));  // flags, width, precision, length and the kind
    at = end + 1;
  }
  return found;
}

// Gives each test the archive installed and the index loaded. A failed ASSERT in SetUp skips the
// test body, while TearDown still runs and clears the archive.
class ShippedSkin : public ::testing::Test {
 protected:
  void SetUp() override {
    m_zip = testsupport::ReadFile(VARNEL_SKIN_ZIP);
    ASSERT_FALSE(m_zip.empty());
    // The archive is set before res.xml is loaded, and the index must be loaded before a test
    // calls FindXmlPath.
    ASSERT_TRUE(SetSkinZip(m_zip.data(), m_zip.size()));
    ASSERT_TRUE(m_resources.LoadResourceIndex(L"res.xml", nullptr));
  }
  // The installed archive is state outside the fixture, so it is cleared here while m_zip still
  // exists; members are destroyed only after TearDown.
  void TearDown() override { ClearSkinZip(); }

  // Finds the language's path in the index, loads the file's bytes and parses them. It returns a
  // value, so it cannot use ASSERT, which needs a void function; problems are recorded with EXPECT
  // and the caller gets whatever was parsed.
  Json::Value Language(const wchar_t* id) {
    size_t size = 0;
    std::unique_ptr<char[]> bytes;
    const wchar_t* path = m_resources.FindXmlPath(id);
    EXPECT_NE(path, nullptr);
    EXPECT_TRUE(m_resources.LoadLanguageFile(path, nullptr, size, bytes));
    Json::Value root;
    // With no bytes to parse the result is a null value. The load has already failed the test by
    // then, and isObject() is false for the caller.
    if (!bytes) return root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // The parser is given a begin and an end pointer, so the size alone marks where the text
    // stops.
    EXPECT_TRUE(reader->parse(bytes.get(), bytes.get() + size, &root, &errors)) << errors;
    return root;
  }

  // Held as a member so that the pointer given to SetSkinZip stays valid for the whole test.
  std::string m_zip;
  // Every test gets a new fixture object, so a text table loaded by one test does not carry over
  // into the next.
  CSkinResourceManager m_resources;
};

TEST_F(ShippedSkin, EveryIndexedPathIsInTheArchive) {
  // The index is read from the skin folder on disk, while the paths it names are looked up in the
  // archive, so a file left out of the packing is noticed.
  const std::string index = testsupport::ReadFile(VARNEL_SKIN_DIR "/res.xml");
  int paths = 0;
  for (size_t at = index.find("path=\""); at != std::string::npos; at = index.find("path=\"", at), ++paths) {
    // The marker path=" is six characters long; after the step at points to the first character of
    // the value, which runs to the next quote. For path="xml/launcher.xml" that yields
    // xml/launcher.xml.
    at += 6;
    const std::string path = index.substr(at, index.find('"', at) - at);
    std::string bytes;
    EXPECT_TRUE(ReadSkinFile(path, bytes)) << path;
  }
  // Without a lower bound the test would pass with nothing checked if the marker were never found.
  EXPECT_GE(paths, 5);
  EXPECT_STREQ(m_resources.FindXmlPath(L"XML_LAUNCHER"), L"xml/launcher.xml");
}

TEST_F(ShippedSkin, LanguageFilesHoldEveryIdWithTheEnglishPlaceholders) {
  const Json::Value english = Language(L"en");
  // English is the reference for the other tables and is also compared with itself below, which
  // proves nothing about it. These two fixed texts show that the real English table was read.
  EXPECT_EQ(english["TIME_OVER_ONEDAY"].asString(), "Over 1d");
  EXPECT_EQ(english["DOWNLOAD_SERVER_ERROR"].asString(), "Download server error. (%d)");
  for (const LanguageFile& language : kLanguages) {
    SCOPED_TRACE(Narrow(language.id));
    const Json::Value table = Language(language.id);
    ASSERT_TRUE(table.isObject());
    // Together with the loop over kIds this fixes the exact set of keys: if all 122 listed ids are
    // present and the size is 122, there is no unlisted key. The smaller set is 122 less the 15
    // reservation ids, 107.
    EXPECT_EQ(table.size(), language.reservationTexts ? 122u : 107u);
    int sameAsEnglish = 0;
    for (const char* id : kIds) {
      if (!language.reservationTexts && kReservationIds.count(id) != 0) {
        EXPECT_FALSE(table.isMember(id)) << id;
        continue;
      }
      // The table is const, so looking up a missing id yields null instead of adding the key, and
      // isString() then fails. Being an ASSERT, it ends the test, and later languages are not
      // checked.
      ASSERT_TRUE(table[id].isString()) << id;
      EXPECT_FALSE(table[id].asString().empty()) << id;
      EXPECT_EQ(Placeholders(table[id].asString()), Placeholders(english[id].asString())) << id;
      sameAsEnglish += table[id].asString() == english[id].asString() ? 1 : 0;
    }
    // A translation keeps at most units and words the languages share ("OK", "MB/s", "Version").
    if (wcscmp(language.id, L"en") != 0) {
      // Catches a file that was copied from English and left largely untranslated. English itself
      // is excluded because all 122 of its texts would match.
      EXPECT_LE(sameAsEnglish, 4);
    }
  }
}

// Goes from the program's own list of language codes to the skin: each code needs an index entry,
// a file named after it and an entry in lang.xml.
TEST_F(ShippedSkin, EveryLanguageIsIndexedAndListed) {
  const std::string list = testsupport::ReadFile(VARNEL_SKIN_DIR "/lang/lang.xml");
  EXPECT_STREQ(m_resources.FindXmlPath(L"XML_LANG_LIST"), L"lang/lang.xml");
  int languages = 0;
  for (const wchar_t* code : LanguageCodes) {
    const std::wstring id = code;
    if (id == L"cn" || id == L"zh") continue;  // server codes, not files
    ++languages;
    const wchar_t* path = m_resources.FindXmlPath(code);
    ASSERT_NE(path, nullptr) << Narrow(code);
    EXPECT_EQ(std::wstring(path), L"lang/" + id + L".js");
    // The quotes are part of the search, so a code is not found merely as a piece of a longer id.
    EXPECT_NE(list.find("id=\"" + Narrow(code) + "\""), std::string::npos) << Narrow(code);
  }
  // Matches the number of rows in kLanguages. A new language code has to be added there as well,
  // or its texts would go unchecked while this test counts it.
  EXPECT_EQ(languages, 12);
}

TEST_F(ShippedSkin, IndonesianNetworkTextKeepsItsRawLineBreak) {
  std::string bytes;
  ASSERT_TRUE(ReadSkinFile("lang/id.js", bytes));
  ASSERT_TRUE(m_resources.LoadTextTableJson(bytes));
  const std::wstring text = m_resources.LookupText(L"NET_TRY_TEXT");
  // The looked-up text must hold exactly one line feed, not at the start and not preceded by a
  // carriage return; the checks below take these points in turn.
  const size_t lineBreak = text.find(L'\n');
  ASSERT_NE(lineBreak, std::wstring::npos);
  EXPECT_GT(lineBreak, 0u);
  EXPECT_NE(text[lineBreak - 1], L'\r');
  EXPECT_EQ(text.find(L'\n', lineBreak + 1), std::wstring::npos);
  EXPECT_EQ(m_resources.LookupText(L"RESERVER_GAME"), L"RESERVER_GAME");  // not translated: the id shows
}

// Compares the texts with what the code passes, not with the English, so it also catches a mistake
// that all the languages share. Printf-style formatting trusts the text: a conversion of the wrong
// kind or in the wrong order would read an argument as another type. START_ERROR_CODE, for
// instance, must take its integer before its text. An empty kind string means the text may hold no
// conversion at all. When a caller's arguments change, its row must change too.
TEST_F(ShippedSkin, TextsUsedAsFormatsFitTheirCallers) {
  // Key and the argument kinds its caller passes ('d' integer, 'f' floating, 's' text, '%' a literal).
  const std::pair<const char*, const char*> callers[] = {{"LUANCHER_UPDATE_VERSION", "ss"},
                                                         {"TIP_OUT_DISKSPACE", "f"},
                                                         {"UNCOMPRESS_ING", "d%"},
                                                         {"TIP_STARTEXE_NOTFOUND", "s"},
                                                         {"START_ERROR_CODE", "ds"},
                                                         {"CANT_SEND_HTTP_CONNECT", "d"},
                                                         {"GAME_INSTALL_FILE_FAILED_EXCEPTION", "f"},
                                                         {"LUANCHER_VERSION", "s"},
                                                         {"ENABLE_AUTO_DOWN_TEXT", "s"},
                                                         {"GAMEVERSION_UPDATE_POP_TIPS", ""}};
  for (const LanguageFile& language : kLanguages) {
    SCOPED_TRACE(Narrow(language.id));
    const Json::Value table = Language(language.id);
    for (const auto& caller : callers) {
      // Among these keys only ENABLE_AUTO_DOWN_TEXT is a reservation text, so this skip is
      // expected for it in the eight languages with the smaller set.
      if (!table.isMember(caller.first)) continue;  // a language without the text shows the id
      const std::string text = table[caller.first].asString();
      std::wstring wide(text.begin(), text.end());  // only the ASCII conversions matter here
      EXPECT_EQ(FormatKinds(wide), caller.second) << caller.first;
    }
  }
}

}  // namespace
