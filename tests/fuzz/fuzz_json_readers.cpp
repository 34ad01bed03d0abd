// JSON read from files and servers: the registry's root files, the firewall
// store, the language table, the feature-flag reply, the ad extension
// parameters and the extraction record file.
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/gamecilentruntime.h"
#include "foundation/packagerecord.h"
#include "foundation/registry.h"
#include "gamelauncher/common/adparam.h"
#include "gamelauncher/common/cloudconfiguration.h"
#include "platform/firewall.h"
#include "platform/registry.h"
#include "tests/fuzz/fuzz_targets.h"
#include "uikit/skinresourcemanager.h"

namespace fuzz {

int RegistryFile(const uint8_t* data, size_t size) {
  // The folder has to exist before the write: ofstream creates no folders, and a failed open would
  // pass silently with the input never read.
  platform::EnsureRegistryFolder();
  const std::string path = std::string(getenv("XDG_CONFIG_HOME")) + "/varnel/registry/HKCU.json";
  {
    // Closing the stream at the end of this block puts the whole input on disk before CRegistry
    // looks for it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CRegistry registry;
  std::wstring text;
  uint32_t type = 0;
  registry.ReadString(L"SOFTWARE\\varnelmtolvane", L"Language", text, type);
  return 0;
}

int FirewallStore(const uint8_t* data, size_t size) {
  platform::EnsureRegistryFolder();
  {
    std::ofstream out(platform::INetFwPolicy2::StorePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  int32_t status = 0;
  // Both the status and the returned object are dropped, as a refused store is a valid outcome;
  // only getting through the read counts.
  platform::INetFwPolicy2::Create(&status);
  return 0;
}

int LanguageTable(const uint8_t* data, size_t size) {
  CSkinResourceManager resources;
  // The lookup runs only on a table that loaded, so it searches entries that came from the input.
  if (resources.LoadTextTableJson(std::string(reinterpret_cast<const char*>(data), size))) {
    resources.LookupText(L"OK");
  }
  return 0;
}

int CloudReply(const uint8_t* data, size_t size) {
  // The options hold a pointer to the runtime, so it is declared first and destroyed last, after
  // the cloud object.
  CGameCilentRuntime runtime;
  CloudConfigOptions options;
  options.host = "127.0.0.1:9";
  options.runtime = &runtime;
  CCloudConfiguration cloud(options);
  // The reply is handed over directly, so the input takes the place of a server's answer.
  cloud.ApplyReply(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}

int AdExtParams(const uint8_t* data, size_t size) {
  // The parser's result goes straight to the flag reader with no check between, so the flag reader
  // must cope with whatever unreadable parameters yield.
  ReadInternetCafeFlag(ParseAdExtParams(std::string(reinterpret_cast<const char*>(data), size)));
  return 0;
}

// Inside this namespace the plain name means this function, so the record type needs its leading
// colons.
int PackageRecord(const uint8_t* data, size_t size) {
  ::PackageRecord record;
  PackageRecordFromJson(std::string(reinterpret_cast<const char*>(data), size), record);
  return 0;
}

}  // namespace fuzz
