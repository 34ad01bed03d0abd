// Firewall rule pairs against the recorded rule store in the temporary home.
#include "foundation/firewall.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/registry.h"
#include "tests/support/temp_home.h"

namespace {

const std::wstring kLauncher = L"/opt/Varnel/Launcher";
const std::string kLauncherUtf8 = "/opt/Varnel/Launcher";

std::string StorePath() { return platform::RegistryFolder() + "/firewall.json"; }

// A text that does not parse gives a null value, whose size is 0, so the size assertions in the
// tests fail before an element is used.
Json::Value ReadRules() {
  const std::string bytes = testsupport::ReadFile(StorePath());
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value doc;
  std::string errors;
  if (!reader->parse(bytes.data(), bytes.data() + bytes.size(), &doc, &errors)) return Json::Value();
  return doc["rules"];
}

// Names and paths are pasted in without escaping, so they may hold no quote or backslash. The
// fixed description d lets a test see that an existing rule kept its own. Direction 1 is inbound
// and 2 outbound; action 1 allows.
std::string Rule(const std::string& name, const std::string& application, int action, bool enabled, int direction) {
  return "{\"name\": \"" + name + "\", \"applicationName\": \"" + application + "\", \"description\": \"d\", " +
         "\"action\": " + std::to_string(action) + ", \"enabled\": " + (enabled ? "true" : "false") +
         ", \"direction\": " + std::to_string(direction) + "}";
}

// Takes the rules joined by commas, without brackets. A failed assertion leaves just this helper;
// the calling test runs on, already marked as failed.
void SeedRules(const std::string& rulesJson) {
  ASSERT_TRUE(platform::EnsureRegistryFolder());
  ASSERT_TRUE(testsupport::WriteFile(StorePath(), "{\"rules\": [" + rulesJson + "]}"));
}

void ExpectAllowingRule(const Json::Value& rule, const std::string& name, int direction) {
  EXPECT_EQ(rule["name"].asString(), name);
  EXPECT_EQ(rule["applicationName"].asString(), kLauncherUtf8);
  EXPECT_EQ(rule["action"].asInt(), 1);
  EXPECT_TRUE(rule["enabled"].asBool());
  EXPECT_EQ(rule["direction"].asInt(), direction);
}

TEST(Firewall, NoRuleForTheProgramAddsThePair) {
  // Starts true so that the call has to clear it.
  bool alreadyPresent = true;
  EXPECT_TRUE(AddFirewallRules(L"varnelmtolvane_Launcher", kLauncher, alreadyPresent));
  EXPECT_FALSE(alreadyPresent);

  const Json::Value rules = ReadRules();
  ASSERT_EQ(rules.size(), 2u);
  ExpectAllowingRule(rules[0], "varnelmtolvane_Launcher", 1);
  ExpectAllowingRule(rules[1], "varnelmtolvane_Launcher Out", 2);
  EXPECT_EQ(rules[0]["description"].asString(), kLauncherUtf8);
  EXPECT_EQ(rules[1]["description"].asString(), kLauncherUtf8);
  struct stat st {};
  ASSERT_EQ(stat(StorePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Firewall, DisabledInboundRuleUnderAnyNameIsEnabledAndOnlyOutboundAdded) {
  // The program is matched by path without regard to case, not by rule name. The inbound rule is
  // found, set to allow and enabled, and its path takes the caller's spelling, while name and
  // description stay.
  SeedRules(Rule("Old rule", "/OPT/varnel/LAUNCHER", 0, false, 1) + "," +
            Rule("Other_Game", "/opt/Other/Game", 0, false, 2));
  bool alreadyPresent = false;
  // False although an outbound rule is added: true came with a whole new pair, and here the flag
  // reports the rule that was found.
  EXPECT_FALSE(AddFirewallRules(L"varnelmtolvane_Launcher", kLauncher, alreadyPresent));
  EXPECT_TRUE(alreadyPresent);

  const Json::Value rules = ReadRules();
  ASSERT_EQ(rules.size(), 3u);
  ExpectAllowingRule(rules[0], "Old rule", 1);
  EXPECT_EQ(rules[0]["description"].asString(), "d");
  EXPECT_EQ(rules[1]["name"].asString(), "Other_Game") << "another program's rule is untouched";
  EXPECT_EQ(rules[1]["action"].asInt(), 0);
  EXPECT_FALSE(rules[1]["enabled"].asBool());
  ExpectAllowingRule(rules[2], "varnelmtolvane_Launcher Out", 2);
}

TEST(Firewall, BothRulesPresentAreEnabledAndNothingIsAdded) {
  // The outbound rule is stored first, so finding the pair must not depend on order. B already
  // allows but is disabled, so enabling cannot hinge on the action being wrong.
  SeedRules(Rule("A", kLauncherUtf8, 0, false, 2) + "," + Rule("B", kLauncherUtf8, 1, false, 1));
  bool alreadyPresent = false;
  EXPECT_FALSE(AddFirewallRules(L"varnelmtolvane_Launcher", kLauncher, alreadyPresent));
  EXPECT_TRUE(alreadyPresent);
  const Json::Value rules = ReadRules();
  ASSERT_EQ(rules.size(), 2u);
  ExpectAllowingRule(rules[0], "A", 2);
  ExpectAllowingRule(rules[1], "B", 1);

  // A second start finds both and changes nothing.
  const std::string before = testsupport::ReadFile(StorePath());
  EXPECT_FALSE(AddFirewallRules(L"varnelmtolvane_Launcher", kLauncher, alreadyPresent));
  EXPECT_EQ(testsupport::ReadFile(StorePath()), before);
}

TEST(Firewall, UnreadableOrDamagedStoreChangesNothing) {
  // In turn: no JSON, rules that are no array, a rule whose name is no string, no rules member,
  // and nesting too deep. The file must stay as it is rather than be replaced by a fresh pair.
  const std::string damaged[] = {"not json", "{\"rules\": 3}", "{\"rules\": [{\"name\": 1}]}", "{}",
                                 "{\"rules\": " + std::string(1000, '[')};  // past the reader's nesting limit
  for (const auto& bytes : damaged) {
    SCOPED_TRACE(bytes);
    ASSERT_TRUE(platform::EnsureRegistryFolder());
    ASSERT_TRUE(testsupport::WriteFile(StorePath(), bytes));
    bool alreadyPresent = true;
    EXPECT_FALSE(AddFirewallRules(L"N", kLauncher, alreadyPresent));
    EXPECT_FALSE(alreadyPresent);
    EXPECT_EQ(testsupport::ReadFile(StorePath()), bytes);
  }

  std::filesystem::remove(StorePath());
  std::filesystem::create_directory(StorePath());  // present but not readable as a file
  bool alreadyPresent = true;
  EXPECT_FALSE(AddFirewallRules(L"N", kLauncher, alreadyPresent));
  EXPECT_FALSE(alreadyPresent);
  EXPECT_TRUE(std::filesystem::is_directory(StorePath()));
}

// The store's folder is read-only for the process: a folder without write
// permission, and for root (who writes past permissions) a read-only bind
// mount of it in a mount namespace of the child's own.
TEST(Firewall, StoreThatCannotBeSavedAnswersLikeAMissingRight) {
  // The rule is disabled and has no outbound partner, so the call has something to save.
  SeedRules(Rule("In", kLauncherUtf8, 0, false, 1));
  const std::string before = testsupport::ReadFile(StorePath());
  const std::string folder = platform::RegistryFolder();
  // Kept apart from the results 0 to 3, so the parent can skip the test rather than fail it.
  constexpr int kNoNamespace = 77;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0) {
      if (unshare(CLONE_NEWNS) != 0) _exit(kNoNamespace);
      // The order matters. Private propagation first keeps the later mounts out of the parent's
      // namespace. Binding the folder onto itself turns it into a mount point, and a further call
      // makes it read-only because a plain bind ignores that flag.
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        _exit(kNoNamespace);
      }
    } else if (chmod(folder.c_str(), 0500) != 0) {
      _exit(3);
    }
    bool alreadyPresent = false;
    const bool added = AddFirewallRules(L"N", kLauncher, alreadyPresent);
    // 0: refused, and the flag says what was found.
    _exit(added ? 1 : (alreadyPresent ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child that is not root changed the real folder's mode, so it is undone before an assertion
  // can end the test.
  chmod(folder.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no mount namespace for a read-only store";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: saved anyway, 2: the found rules not reported";
  EXPECT_EQ(testsupport::ReadFile(StorePath()), before);
}

TEST(Firewall, TwoProcessesAddingTheSameProgramLeaveOnePair) {
  pid_t children[2];
  // Both children are started before either is waited for, so their calls can overlap.
  for (auto& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool alreadyPresent = false;
      const bool added = AddFirewallRules(L"varnelmtolvane_Game", L"/games/Sablethorn/game", alreadyPresent);
      _exit(added ? 10 : (alreadyPresent ? 11 : 12));
    }
  }
  int outcomes[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    int status = 0;
    ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
    ASSERT_TRUE(WIFEXITED(status));
    outcomes[i] = WEXITSTATUS(status);
  }
  // The sum 21 arises from 10 and 11 alone: two pairs added give 20, two finds 22, and a 12 gives
  // at least 22.
  EXPECT_EQ(outcomes[0] + outcomes[1], 21) << "one added the pair, the other found it";
  const Json::Value rules = ReadRules();
  ASSERT_EQ(rules.size(), 2u);
  // One rule of each direction gives 1 + 2 = 3, in either order; two alike would give 2 or 4.
  EXPECT_EQ(rules[0]["direction"].asInt() + rules[1]["direction"].asInt(), 3);
}

}  // namespace
