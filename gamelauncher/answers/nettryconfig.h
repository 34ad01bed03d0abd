// The network-check configuration once deciphered: its switch and the probe
// targets it names for a game. Outside text: read without throwing, and an
// entry of the wrong kind is skipped with a log line.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

// Values of a target's "protocol"; any other value is kept but never probed.
enum NetTryProtocol : int32_t {
  kNetTryHttp = 1,
  kNetTryTcp = 2,
  kNetTryUdp = 3,
  kNetTryWebsocket = 5,
  kNetTryDownload = 6,
};

struct NetTryTarget {
  std::string address;  // host, or host ":" port, or a URL
  int32_t protocol = 0;
  bool operator==(const NetTryTarget& other) const { return address == other.address && protocol == other.protocol; }
};

// False (error = why) only when the text is not JSON. configs = the root's
// "configs" (null when absent or the root is no object); switchStatus = whether
// "checkInfo"."switchStatus" reads "1" (false, logged, when it is missing).
bool ReadNetTryConfig(const std::string& plaintext, Json::Value& configs, bool& switchStatus, std::string& error);

// The targets in configs for gameId, in order: entries whose "gameId" is gameId
// and whose "gameSwitch" is 1 (or absent), as host or host ":" port.
std::vector<NetTryTarget> NetTryTargetsOf(const std::string& gameId, const Json::Value& configs);
