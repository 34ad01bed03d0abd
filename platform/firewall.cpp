// Firewall rule store over firewall.json in the registry folder.
#include "platform/firewall.h"

#include <json/writer.h>

#include "platform/jsonstore.h"
#include "platform/registry.h"
#include "platform/regtext.h"

namespace platform {
namespace {

const char kStoreFile[] = "firewall.json";

// Checks every field's type before filling the rule, so a refused item leaves it untouched. A
// missing application name stays unset, whereas a missing description becomes an empty string.
bool ReadRule(const Json::Value& item, INetFwRule& rule) {
  if (!item.isObject() || !item["name"].isString() || !item["action"].isInt() || !item["enabled"].isBool() ||
      !item["direction"].isInt()) {
    return false;
  }
  const Json::Value& application = item["applicationName"];
  const Json::Value& description = item["description"];
  if (!(application.isNull() || application.isString()) || !(description.isNull() || description.isString())) {
    return false;
  }
  const int action = item["action"].asInt();
  if (action != NET_FW_ACTION_BLOCK && action != NET_FW_ACTION_ALLOW) return false;
  rule.put_Name(Utf8ToWide(item["name"].asString()));
  if (application.isString()) rule.put_ApplicationName(Utf8ToWide(application.asString()));
  rule.put_Description(Utf8ToWide(description.asString()));
  rule.put_Action(action);
  rule.put_Enabled(item["enabled"].asBool());
  rule.put_Direction(item["direction"].asInt());
  return true;
}

Json::Value WriteRule(const INetFwRule& rule) {
  Json::Value item(Json::objectValue);
  item["name"] = WideToUtf8(rule.get_Name());
  std::wstring application;
  // An unset application is written as null, not as "", so that ReadRule can restore the
  // difference.
  item["applicationName"] =
      rule.get_ApplicationName(application) ? Json::Value(WideToUtf8(application)) : Json::Value();
  item["description"] = WideToUtf8(rule.get_Description());
  item["action"] = rule.get_Action();
  item["enabled"] = rule.get_Enabled();
  // get_Direction leaves its argument alone when the direction is neither in nor out, and such a
  // rule is stored with 0.
  int32_t direction = 0;
  rule.get_Direction(direction);
  item["direction"] = direction;
  return item;
}

// Yields an object whose only member is the "rules" array, present even when empty; Create accepts
// no other shape.
Json::Value WriteStore(const INetFwRules& rules) {
  Json::Value doc(Json::objectValue);
  doc["rules"] = Json::Value(Json::arrayValue);
  auto enumerator = rules.get__NewEnum();
  std::shared_ptr<INetFwRule> rule;
  while (enumerator->Next(rule)) doc["rules"].append(WriteRule(*rule));
  return doc;
}

// Object members are kept sorted by name, so equal rules in equal order give equal text. Save
// relies on this to detect changes.
std::string Serialise(const Json::Value& doc) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, doc);
}

}  // namespace

int32_t CoInitializeEx(void* /*reserved*/, uint32_t /*coInit*/) { return 0; }
void CoUninitialize() {}

bool INetFwRule::get_ApplicationName(std::wstring& path) const {
  if (!m_applicationName) return false;
  path = *m_applicationName;
  return true;
}

bool INetFwRule::get_Direction(int32_t& direction) const {
  if (m_direction != NET_FW_RULE_DIR_IN && m_direction != NET_FW_RULE_DIR_OUT) return false;
  direction = m_direction;
  return true;
}

bool INetFwRules::Enumerator::Next(std::shared_ptr<INetFwRule>& rule) {
  if (m_next >= m_rules.size()) return false;
  rule = m_rules[m_next++];
  return true;
}

std::unique_ptr<INetFwRules::Enumerator> INetFwRules::get__NewEnum() const {
  return std::make_unique<Enumerator>(m_rules);
}

bool INetFwRules::Add(const std::shared_ptr<INetFwRule>& rule) {
  if (!rule) return false;
  // The list shares the rule with the caller, so later edits through the caller's pointer are
  // saved too. Rules with the same name are all kept.
  m_rules.push_back(rule);
  return true;
}

// Keeps the store session open in Change mode for as long as the policy lives, from the load in
// Create through any Save.
struct INetFwPolicy2::Session {
  JsonStoreSession store{JsonStoreSession::Mode::Change};
};

INetFwPolicy2::INetFwPolicy2(std::unique_ptr<Session> session) : m_session(std::move(session)) {}
// Defined here because destroying the unique_ptr needs the complete Session type.
INetFwPolicy2::~INetFwPolicy2() = default;

std::string INetFwPolicy2::StorePath() { return RegistryFolder() + "/" + kStoreFile; }

std::unique_ptr<INetFwPolicy2> INetFwPolicy2::Create(int32_t* status) {
  auto session = std::make_unique<Session>();
  Json::Value doc;
  // The session's own status comes first; nothing is loaded if it could not be opened.
  int32_t result = session->store.status();
  if (result == 0) result = session->store.Load(kStoreFile, doc);
  std::unique_ptr<INetFwPolicy2> policy;
  if (result == 0) {
    policy = std::make_unique<INetFwPolicy2>(std::move(session));
    // A null document after a successful load means no rules are stored yet, and the policy starts
    // empty.
    if (!doc.isNull()) {
      const Json::Value& rules = doc["rules"];
      if (doc.size() != 1 || !rules.isArray()) result = ERROR_BADDB;
      for (Json::ArrayIndex i = 0; result == 0 && i < rules.size(); ++i) {
        auto rule = std::make_shared<INetFwRule>();
        // One unreadable rule fails the whole load. Carrying on without it would let the next Save
        // erase it from the store.
        if (!ReadRule(rules[i], *rule)) {
          result = ERROR_BADDB;
        } else {
          policy->m_rules.Add(rule);
        }
      }
    }
    if (result != 0) policy.reset();
  }
  // The snapshot is made from the parsed rules, not the file's text, so differences in layout
  // alone never cause a write. An empty store gives {"rules":[]}.
  if (policy) policy->m_loadedBytes = Serialise(WriteStore(policy->m_rules));
  if (status != nullptr) *status = result;
  return policy;
}

bool INetFwPolicy2::Save() {
  const Json::Value doc = WriteStore(m_rules);
  const std::string bytes = Serialise(doc);
  // Compares content instead of tracking edits, which also catches a rule changed through a shared
  // pointer.
  if (bytes == m_loadedBytes) return true;
  if (m_session->store.Save(kStoreFile, doc) != 0) return false;
  // Updated only after a successful write, so calling Save again after a failure tries once more.
  m_loadedBytes = bytes;
  return true;
}

}  // namespace platform
