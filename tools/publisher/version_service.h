// Version service of the stand-in publisher: POST "/sdk/pc/config/pkgVerCheck"
// with the signed form answers the current game and launcher per scenario.
#pragma once

#include <httplib.h>
#include <json/json.h>

#include <string>

#include "tools/publisher/sample_game.h"
#include "tools/publisher/scenario.h"

namespace publisher {

struct VersionServiceUrls {
  std::string cdn;     // base of the content host, no trailing "/"
  std::string mirror;  // base of the mirror
};

// The answer for a scenario ("code" 0 with "data").
Json::Value VersionAnswer(const Scenario& scenario, const Manifest& manifest, const VersionServiceUrls& urls);

// What a host switch answers instead (status and body), or false when the
// host answers normally. Waits (delay, stall) happen in the caller.
bool HostSwitchAnswer(const HostSwitch& host, int& status, std::string& body);

}  // namespace publisher
