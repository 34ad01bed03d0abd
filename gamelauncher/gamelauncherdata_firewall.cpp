// Worker half: the firewall rules of the game and of the platform SDK's
// companion programs, added after every completed extraction run.
#include <string>

#include "foundation/firewall.h"
#include "foundation/gamecilentruntime.h"
#include "foundation/logger.h"
#include "foundation/productids.h"
#include "foundation/utils.h"
#include "gamelauncher/common/compactjson.h"
#include "gamelauncher/gamelauncherwnd.h"

namespace {

// Gives the bare JSON words, which AddRaw then writes without quotes.
std::string Bool(bool value) { return value ? "true" : "false"; }

// Adds the pair for one program and returns its result object.
std::string AddProgram(const std::wstring& rulePattern, const std::wstring& path, const char* pathKey) {
  // The pattern's %ls takes the product's app id, so each program gets a rule name of its own
  // under the same prefix.
  const std::wstring ruleName = FormatWString(rulePattern.c_str(), product::kAppIdW);
  bool alreadyPresent = false;
  const bool result = AddFirewallRules(ruleName, path, alreadyPresent);
  VLOG(L"添加防火墙规则：" + ruleName + L" 结果：" + (result ? L"true" : L"false") + L" 已存在：" +
       (alreadyPresent ? L"true" : L"false") + L" 程序：" + path);
  CompactJsonObject object;
  object.AddString("ruleName", UnicodeToUtf8(ruleName));
  object.AddString(pathKey, UnicodeToUtf8(path));
  object.AddRaw("result", Bool(result));
  object.AddRaw("filewall_has_added", Bool(alreadyPresent));
  return object.Text();
}

// "<folder>/<name>" without doubling the separator of a root folder.
std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'/') return folder + name;
  return folder + L"/" + name;
}

}  // namespace

// Adds the game's rule first, then those of the SDK's companion programs, and collects one JSON
// object per program. The path key differs in case: exepath for the game, exePath for the
// companions.
void CGameLauncherWnd::AddGamesToFirewall() {
  const std::wstring folder = TrimTrailingPathSeparators(CGameCilentRuntime::GetInstance()->GameSavePath());
  std::string objects = AddProgram(L"%ls_Game", Join(folder, Utf8ToUnicode(m_serverGameInfo.gameExe)), "exepath");

  // The 64-bit folder wins when both exist; the 32-bit one is looked for when the first search
  // finds nothing.
  std::wstring sdk = FindSubfolderPath(L"VARNELPlatform64", folder);
  if (sdk.empty()) sdk = FindSubfolderPath(L"VARNELPlatform32", folder);
  // Without an SDK folder the game's rule is already in place, but the method ends before the
  // event is posted.
  if (sdk.empty()) {
    VLOG(L"游戏目录下没有SDK目录：" + folder);
    return;
  }
  sdk = TrimTrailingPathSeparators(sdk);
  const struct {
    const wchar_t* pattern;
    const wchar_t* program;
  } companions[3] = {
      {L"%ls_SDK_OS", L"Ostrevel.exe"}, {L"%ls_SDK_WD", L"wardsel.exe"}, {L"%ls_SDK_NB", L"PcGameNimbrel.exe"}};
  for (const auto& companion : companions) {
    objects += "," + AddProgram(companion.pattern, Join(sdk, companion.program), "exePath");
  }
  // The objects are joined by commas and bracketed here, giving an array of four: the game and
  // three companions.
  PostEvent(L"launcher.add_filewall.api", "[" + objects + "]", L"launcher");
}
