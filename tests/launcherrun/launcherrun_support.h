// Shared pieces of the launcher-process tests: a launcher folder as the
// installer lays it out, the stand-in publisher as a separate process, and
// readers for what the publisher saw.
#pragma once

#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace launcherrun {

// A new folder holding program under name, with libdownloader.so and 7z.so
// beside it; ends with "/".
std::string MakeLauncherFolder(const std::string& program, const std::string& name);

// The sample game under the build tree, generated once by the publisher
// program (under a lock, so parallel test processes share it).
const std::string& SampleGame();
// The manifest of the sample game (sizes, MD5s and modes of every version).
const Json::Value& SampleManifest();

// A CDN root holding the sample game (hard links) and a larger package made
// from the 1.0.0 tree plus big random paks, so that verifying and extracting
// it take a noticeable time. Made once per build tree, under a lock.
struct BigPackage {
  std::string root;  // the CDN root to serve
  std::string path;  // "/game/big/Sablethorn_1.0.0_big.7z"
  std::string md5;   // lower case
  int64_t size = 0;
  std::vector<std::string> tree;  // DescribeTree of what it unpacks to
  // The publisher's package_override switch for it.
  std::string OverrideJson() const;
};
const BigPackage& SampleBigPackage();

// Environment of a headless launcher: no display, English texts, and the
// sanitizer's fatal-signal handlers off (the launcher has its own).
std::vector<std::string> HeadlessUnsetEnv();

// GET (or POST with a body) over plain HTTP on loopback; "" with status 0 on failure.
struct Reply {
  long status = 0;
  std::string body;
};
Reply Http(const std::string& url, const std::string& postBody = std::string(), bool post = false);
Json::Value ParseJson(const std::string& text);

// `publisher serve` over the sample game, writing the launcher's deploy.conf.
class PublisherProcess {
 public:
  ~PublisherProcess();
  // extraArgs go after the fixed ones (e.g. {"--cdn-base", url}); root ""
  // serves SampleGame().
  bool Start(const std::string& preset, const std::string& deployConf, const std::vector<std::string>& extraArgs = {},
             const std::string& root = "");
  void Stop();

  std::string Url(const std::string& listener) const;
  std::string CaFile() const { return m_state["ca_file"].asString(); }
  Json::Value Admin(const std::string& path) const;
  // POST /_admin/scenario; true when accepted.
  bool SetScenario(const std::string& json) const;
  Json::Value Events() const { return Admin("/_admin/events"); }
  Json::Value Log() const { return Admin("/_admin/log"); }

 private:
  std::unique_ptr<testsupport::Child> m_child;
  std::string m_stateDir;
  Json::Value m_state;
};

// Starts folder + name headless (English texts, cwd in its own folder),
// output in outputPrefix.out/.err.
std::unique_ptr<testsupport::Child> StartHeadless(const std::string& folder, const std::string& name,
                                                  const std::string& outputPrefix,
                                                  const std::vector<std::string>& args = {});

// Status events ("launcher_mainInterface.0.show") in order: code and message.
struct Status {
  int code = 0;
  std::string message;
};
std::vector<Status> Statuses(const Json::Value& events);
std::vector<int> StatusCodes(const Json::Value& events);
bool HasEvent(const Json::Value& events, const std::string& eventId);
// The events from index `from` on.
Json::Value EventsFrom(const Json::Value& events, size_t from);
// Waits until an event from index `from` on is the status; true when seen.
bool WaitForStatus(const PublisherProcess& publisher, int code, int timeoutMs, size_t from = 0);
bool WaitForEvent(const PublisherProcess& publisher, const std::string& eventId, int timeoutMs, size_t from = 0);

// The demo's reserved automatic download: FEATURE_DOWN in the settings of
// the current test's home, with gameFolder (ending in "/") as AutoDownPath.
bool WriteAutoDownloadSettings(const std::string& gameFolder);

// Every entry under root, sorted: "path dir" for folders, else "path mode
// size md5" (links marked "link"); empty when root cannot be read.
std::vector<std::string> DescribeTree(const std::string& root);

// The launcher's log lines (every .log file of LauncherLog/ under folder).
std::string LauncherLog(const std::string& folder);

}  // namespace launcherrun
