// Makes sure the firewall lets a program through in both directions: rules
// that already name the program are enabled and set to allow, missing ones are
// added as the pair "<name>" (inbound) and "<name> Out" (outbound).
#pragma once

#include <string>

#include "platform/firewall.h"

// True only when both rules were added by this call. `alreadyPresent` becomes
// true when an existing rule (under any name) named the program; it stays as
// the caller set it when the firewall cannot be reached, and is false when
// the rule store cannot be read or is damaged.
bool AddFirewallRules(const std::wstring& ruleName, const std::wstring& applicationPath, bool& alreadyPresent);

// Adds one allowing, enabled rule for the program to the collection of the
// current AddFirewallRules session. True when it was added.
bool AddFirewallRule(platform::INetFwRules* rules, const std::wstring& ruleName, const std::wstring& applicationPath,
                     int32_t direction);
