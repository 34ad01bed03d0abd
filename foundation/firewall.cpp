// Firewall rule pairs through the INetFwPolicy2-shaped platform store.
#include "foundation/firewall.h"

#include "foundation/logger.h"
#include "platform/regtext.h"

namespace {

// Lets a program through the firewall by working on the rule store in one pass: rules that already
// name its path are switched to allow and enabled, and a direction with no such rule gets a new
// one. The work sits between CoInitializeEx and CoUninitialize, and one Save at the end decides
// whether the call can succeed. Paths are compared without regard to case, but rules get the
// caller's spelling.
std::wstring LowerAsciiLetters(std::wstring text) {
  for (auto& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

}  // namespace

bool AddFirewallRule(platform::INetFwRules* rules, const std::wstring& ruleName, const std::wstring& applicationPath,
                     int32_t direction) {
  if (rules == nullptr) return false;
  auto rule = std::make_shared<platform::INetFwRule>();
  rule->put_Name(ruleName);
  rule->put_ApplicationName(applicationPath);
  rule->put_Action(platform::NET_FW_ACTION_ALLOW);
  rule->put_Enabled(true);
  rule->put_Direction(direction);
  rule->put_Description(applicationPath);
  return rules->Add(rule);
}

// With only an inbound rule present, the outbound one is added, alreadyPresent becomes true and
// the result is false. Callers must therefore read both values to tell "was there" from "failed".
bool AddFirewallRules(const std::wstring& ruleName, const std::wstring& applicationPath, bool& alreadyPresent) {
  if (platform::CoInitializeEx(nullptr, platform::COINIT_APARTMENTTHREADED) < 0) return false;
  alreadyPresent = false;
  bool inboundFound = false;
  bool outboundFound = false;
  const std::wstring wantedPath = platform::FoldCase(LowerAsciiLetters(applicationPath));

  int32_t status = 0;
  std::unique_ptr<platform::INetFwPolicy2> policy = platform::INetFwPolicy2::Create(&status);
  if (!policy) {
    VLOGA(std::string(status == 1009 ? "firewall rule store is damaged and left as it is: "
                                     : "firewall rule store cannot be read: ") +
          platform::INetFwPolicy2::StorePath());
    platform::CoUninitialize();
    return false;
  }
  platform::INetFwRules* rules = policy->get_Rules();

  auto enumerator = rules->get__NewEnum();
  std::shared_ptr<platform::INetFwRule> rule;
  while (enumerator->Next(rule)) {
    std::wstring ruleApplication;
    if (!rule->get_ApplicationName(ruleApplication)) continue;
    if (platform::FoldCase(LowerAsciiLetters(ruleApplication)) != wantedPath) continue;
    int32_t direction = 0;
    // The direction is read before the first put_ call, so a rule whose direction cannot be read
    // stays unchanged and does not count as present.
    if (!rule->get_Direction(direction)) continue;
    rule->put_ApplicationName(applicationPath);
    rule->put_Action(platform::NET_FW_ACTION_ALLOW);
    rule->put_Enabled(true);
    // The flags are kept per direction, so several rules for one direction still leave the other
    // to be added.
    if (direction == platform::NET_FW_RULE_DIR_IN) inboundFound = true;
    if (direction == platform::NET_FW_RULE_DIR_OUT) outboundFound = true;
    alreadyPresent = true;
  }

  bool inboundAdded = false;
  bool outboundAdded = false;
  if (!inboundFound) inboundAdded = AddFirewallRule(rules, ruleName, applicationPath, platform::NET_FW_RULE_DIR_IN);
  if (!outboundFound) {
    outboundAdded = AddFirewallRule(rules, ruleName + L" Out", applicationPath, platform::NET_FW_RULE_DIR_OUT);
  }
  // Without a saved store nothing was changed, as when Windows refuses a non-administrator.
  const bool saved = policy->Save();
  if (!saved) VLOGA("firewall rule store cannot be saved: " + platform::INetFwPolicy2::StorePath());
  policy.reset();
  platform::CoUninitialize();
  return saved && inboundAdded && outboundAdded;
}
