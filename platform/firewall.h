// Stand-in for Windows Firewall's COM interfaces (INetFwPolicy2, INetFwRules,
// INetFwRule) and for COM initialisation.
//
// Linux has no per-program firewall rules: the rules are recorded in
// firewall.json in the registry folder and filter nothing.
//   {"rules": [{"name", "applicationName", "description", "action" (0 block,
//     1 allow), "enabled", "direction" (1 in, 2 out)}]}
// A policy object is one session: it holds the registry folder's exclusive
// lock from creation to destruction, and Save() replaces the file atomically.
// The store lives in the user's folder, so no administrator rights are needed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;
// COM needs no start-up here: both are no-ops, CoInitializeEx answers S_OK (0).
int32_t CoInitializeEx(void* reserved, uint32_t coInit);
void CoUninitialize();

constexpr int32_t NET_FW_ACTION_BLOCK = 0;
constexpr int32_t NET_FW_ACTION_ALLOW = 1;
constexpr int32_t NET_FW_RULE_DIR_IN = 1;
constexpr int32_t NET_FW_RULE_DIR_OUT = 2;

// One rule's properties; a new rule allows, is disabled and inbound, as
// Windows makes it.
class INetFwRule {
 public:
  std::wstring get_Name() const { return m_name; }
  void put_Name(const std::wstring& name) { m_name = name; }
  // False when the rule names no program.
  bool get_ApplicationName(std::wstring& path) const;
  void put_ApplicationName(const std::wstring& path) { m_applicationName = path; }
  std::wstring get_Description() const { return m_description; }
  void put_Description(const std::wstring& text) { m_description = text; }
  int32_t get_Action() const { return m_action; }
  void put_Action(int32_t action) { m_action = action; }
  bool get_Enabled() const { return m_enabled; }
  void put_Enabled(bool enabled) { m_enabled = enabled; }
  // False when the direction is neither in nor out.
  bool get_Direction(int32_t& direction) const;
  void put_Direction(int32_t direction) { m_direction = direction; }

 private:
  std::wstring m_name;
  std::optional<std::wstring> m_applicationName;
  std::wstring m_description;
  int32_t m_action = NET_FW_ACTION_ALLOW;
  bool m_enabled = false;
  int32_t m_direction = NET_FW_RULE_DIR_IN;
};

class INetFwRules {
 public:
  // Walks the rules present when it was made; changes through the rules it
  // gives are changes of the collection.
  class Enumerator {
   public:
    explicit Enumerator(std::vector<std::shared_ptr<INetFwRule>> rules) : m_rules(std::move(rules)) {}
    // False when no rule is left.
    bool Next(std::shared_ptr<INetFwRule>& rule);

   private:
    std::vector<std::shared_ptr<INetFwRule>> m_rules;
    size_t m_next = 0;
  };

  std::unique_ptr<Enumerator> get__NewEnum() const;
  size_t get_Count() const { return m_rules.size(); }
  // Adds the rule (shared, so later property changes show). False for null.
  bool Add(const std::shared_ptr<INetFwRule>& rule);

 private:
  friend class INetFwPolicy2;
  std::vector<std::shared_ptr<INetFwRule>> m_rules;
};

class INetFwPolicy2 {
 public:
  // Locks the store and loads it. Null when it cannot be locked or read
  // (status 5) or is damaged (status 1009); the file is left as it is.
  static std::unique_ptr<INetFwPolicy2> Create(int32_t* status = nullptr);
  struct Session;  // the locked store; only Create makes one
  explicit INetFwPolicy2(std::unique_ptr<Session> session);
  ~INetFwPolicy2();
  INetFwPolicy2(const INetFwPolicy2&) = delete;
  INetFwPolicy2& operator=(const INetFwPolicy2&) = delete;

  INetFwRules* get_Rules() { return &m_rules; }
  // Writes the rules when they changed. False when the file cannot be
  // replaced; the old one stays.
  bool Save();

  // Path of the rule store file (for messages).
  static std::string StorePath();

 private:
  std::unique_ptr<Session> m_session;
  INetFwRules m_rules;
  std::string m_loadedBytes;
};

}  // namespace platform
