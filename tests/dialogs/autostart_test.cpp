// Start at login: the Run values under both roots and the desktop entry beside them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/registry.h"
#include "foundation/utils.h"
#include "gamelauncher/settingdlg.h"
#include "platform/autostart.h"
#include "platform/registry.h"
#include "tests/support/temp_home.h"

namespace {

// Checks that start at login is kept in step in three places: the Run value of the user root, the
// one of the machine root, and a desktop entry file. CSettingWnd::SetAutoRun is the switch under
// test, while ReadRun and ExecValue look at what it left behind. Quoting is tested by a round
// trip: a program path goes through QuoteExecArgument, or through a written entry, and
// ParseExecValue must give back one argument equal to it.
const wchar_t kUserRun[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kMachineRun[] = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";

// Returns the registry status: 0 when the value was read, 2 (not found on Windows) when it is
// missing.
uint32_t ReadRun(platform::HKEY root, const wchar_t* key, std::wstring& value) {
  CRegistry registry;
  registry.SetRootKey(root);
  uint32_t type = 0;
  return registry.ReadString(key, L"varnelmtolvane", value, type);
}

std::string EntryPath() { return platform::AutostartEntryPath("varnelmtolvane"); }

// The Exec value of the entry file.
std::string ExecValue(const std::string& entry) {
  // The leading newline ties the match to the start of a line and is counted in the 6 skipped
  // characters. If no newline follows, end is npos and substr takes the rest of the text.
  const size_t at = entry.find("\nExec=");
  if (at == std::string::npos) return "";
  const size_t end = entry.find('\n', at + 1);
  return entry.substr(at + 6, end - at - 6);
}

}  // namespace

TEST(AutostartEntry, ExecQuotingParsesBackToTheSameProgram) {
  // Each path holds characters that the entry format or a shell treats specially: blanks, quotes,
  // dollar, backquote, backslash, percent, tab, newline.
  const std::vector<std::string> programs = {
      "/opt/game/Launcher",
      "/home/p l/My Games/Launcher",
      "/a\"b/c'd/Launcher",
      "/x/$HOME/`id`/back\\slash/100%/Launcher",
      "/tab\there/new\nline/Launcher",
  };
  for (const std::string& program : programs) {
    const std::string quoted = platform::QuoteExecArgument(program);
    std::vector<std::string> args;
    ASSERT_TRUE(platform::ParseExecValue(quoted, args)) << quoted;
    ASSERT_EQ(args.size(), 1u) << quoted;
    EXPECT_EQ(args[0], program) << quoted;
    // Nothing a shell or the field-code expansion would act on is left bare.
    EXPECT_EQ(quoted.find('\n'), std::string::npos);
    EXPECT_EQ(quoted.front(), '"');
  }
  // A single percent sign would begin a field code in an Exec line, so it is doubled.
  EXPECT_EQ(platform::QuoteExecArgument("/a/100%/b"), "\"/a/100%%/b\"");
  // Without the C++ escapes, two backslashes stand before each of the three characters: one from
  // the quoting of the argument, doubled by the escaping of the entry's string values.
  EXPECT_EQ(platform::QuoteExecArgument("/a\"$`"), "\"/a\\\\\"\\\\$\\\\`\"");
  std::vector<std::string> args;
  // Refused because the quote is never closed; the next one because a backslash stands before q,
  // which needs no escape.
  EXPECT_FALSE(platform::ParseExecValue("\"/unterminated", args));
  EXPECT_FALSE(platform::ParseExecValue("\"/bad\\\\q\"", args));
}

TEST(AutostartEntry, OnWritesBothValuesAndTheEntryOffRemovesThem) {
  const std::wstring& exe = GetExePath();
  CSettingWnd::SetAutoRun(true);
  std::wstring user, machine;
  ASSERT_EQ(ReadRun(platform::HKEY_CURRENT_USER, kUserRun, user), 0u);
  ASSERT_EQ(ReadRun(platform::HKEY_LOCAL_MACHINE, kMachineRun, machine), 0u);
  // The value carries its own quotes, so a blank in the path does not split the command.
  EXPECT_EQ(user, L"\"" + exe + L"\"");
  EXPECT_EQ(machine, user);
  EXPECT_TRUE(CSettingWnd::IsAutoRun());

  const std::string path = EntryPath();
  EXPECT_EQ(path, testsupport::TempRoot() + "/config/autostart/varnelmtolvane.desktop");
  const std::string entry = testsupport::ReadFile(path);
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=Sablethorn\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nX-GNOME-Autostart-enabled=true\n"), std::string::npos) << entry;
  std::vector<std::string> args;
  ASSERT_TRUE(platform::ParseExecValue(ExecValue(entry), args));
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0], UnicodeToUtf8(exe));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  CSettingWnd::SetAutoRun(false);
  // Switching off must delete the values, not blank them, since an empty one still counts as on.
  EXPECT_EQ(ReadRun(platform::HKEY_CURRENT_USER, kUserRun, user), 2u);
  EXPECT_EQ(ReadRun(platform::HKEY_LOCAL_MACHINE, kMachineRun, machine), 2u);
  EXPECT_FALSE(CSettingWnd::IsAutoRun());
  EXPECT_NE(stat(path.c_str(), &st), 0);

  // Off again with nothing there: only logged.
  CSettingWnd::SetAutoRun(false);
  EXPECT_FALSE(CSettingWnd::IsAutoRun());
}

TEST(AutostartEntry, AnyValueUnderTheUserRunKeyCountsAsOn) {
  // Auto-run has to be off at the start, or the check at the end would prove nothing.
  EXPECT_FALSE(CSettingWnd::IsAutoRun());
  CRegistry registry;
  // Written by someone else, with another spelling of the key and any text.
  ASSERT_EQ(registry.WriteString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"VARNELMTOLVANE", L""), 0u);
  // The value is empty and both key and name differ in case, so existence alone decides, without
  // regard to case.
  EXPECT_TRUE(CSettingWnd::IsAutoRun());
}

TEST(AutostartEntry, EntryForAPathWithBlanksAndQuotesRunsThatPath) {
  const std::string program = "/games/Varnel \"Sable\" dir/Launcher";
  ASSERT_TRUE(platform::WriteAutostartEntry("probe", "Sablethorn", program));
  std::vector<std::string> args;
  ASSERT_TRUE(platform::ParseExecValue(ExecValue(testsupport::ReadFile(platform::AutostartEntryPath("probe"))), args));
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0], program);
  EXPECT_TRUE(platform::RemoveAutostartEntry("probe"));
  // Removing an entry that is already gone still reports success.
  EXPECT_TRUE(platform::RemoveAutostartEntry("probe"));
}
