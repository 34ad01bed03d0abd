// The stand-in publisher: every service and download of the launcher for the
// sample game, on listeners bound to 127.0.0.1 with ephemeral ports.
//
//   publisher::PublisherOptions options;
//   options.root = cdnFolder;            // made by MakeSampleGame
//   options.stateDir = stateFolder;      // fresh PKI and state.json go here
//   publisher::Publisher p(options);
//   if (!p.Start(error)) ...;
//   p.port("v1"); p.caFile(); p.state().SetScenario(...);
//   p.Stop();                            // also done by the destructor
//
// Listeners: v1, v2, v3 (version service and launcher information), flags,
// collector, netcheck, web (linked pages, diagnosis targets, the SDK action
// report), cdn and mirror (HTTPS, or plain with plainCdn), admin (plain HTTP).
#pragma once

#include <json/json.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/publisher/deploy_writer.h"
#include "tools/publisher/sample_game.h"
#include "tools/publisher/scenario.h"

namespace httplib {
class Server;
}
namespace testsupport {
class HttpsRouteServer;
class MockCollector;
class FlagServiceMock;
}  // namespace testsupport

namespace publisher {

class Cdn;
class LauncherInfo;

struct PublisherOptions {
  std::string root;          // the sample game's folder (CDN root)
  std::string stateDir;      // PKI and state.json
  std::string templatePath;  // deploy.conf template: signing value, pass phrase, telemetry ids
  std::string preset = "fresh";
  bool plainCdn = false;
  std::string cdnBase;          // an outside CDN over the same folder ("" = ours)
  std::vector<int> wrongHosts;  // version hosts (1..3) that serve the wronghost leaf
};

// Names of the listeners, in state-file order.
const std::vector<std::string>& ListenerNames();

class Publisher {
 public:
  explicit Publisher(PublisherOptions options);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // PKI, pictures, every listener, then the state file. False with a reason.
  bool Start(std::string& error);
  // Stops every listener (stalled requests are let go first); removes the state file.
  void Stop();

  int port(const std::string& listener) const;
  std::string baseUrl(const std::string& listener) const;
  std::string caFile() const;
  std::string stateFile() const;
  Json::Value StateJson() const;
  DeployTargets Targets() const;
  ServiceState& state() { return *m_state; }
  const Manifest& manifest() const { return m_manifest; }
  LauncherInfo& launcherInfo() { return *m_launcherInfo; }

  // Admin route bodies (also used in-process by tests).
  Json::Value EventsJson() const;
  Json::Value CountersJson() const;
  Json::Value LogJson() const;
  bool ApplyScenario(const std::string& body, std::string& reason);
  void Reset();

 private:
  void MountVersionHost(testsupport::HttpsRouteServer& server, int hostNumber);
  bool WaitForSwitch(const HostSwitch& host);
  void Observe(httplib::Server& server, const std::string& listener);

  PublisherOptions m_options;
  Manifest m_manifest;
  std::string m_signingValue, m_passPhrase, m_appId, m_topicId;
  std::string m_pkiDir;
  std::unique_ptr<ServiceState> m_state;
  std::unique_ptr<LauncherInfo> m_launcherInfo;
  std::vector<std::unique_ptr<testsupport::HttpsRouteServer>> m_versionHosts;
  std::unique_ptr<testsupport::HttpsRouteServer> m_netcheck, m_web;
  std::unique_ptr<testsupport::MockCollector> m_collector;
  std::unique_ptr<testsupport::FlagServiceMock> m_flags;
  std::unique_ptr<Cdn> m_cdn;
  std::unique_ptr<httplib::Server> m_admin;
  std::unique_ptr<std::thread> m_adminThread;
  int m_adminPort = 0;
  int m_closedUdpPort = 0;
  bool m_started = false;

  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopping = false;
  // What /_admin/reset last saw of the mocks' own tallies.
  size_t m_eventsOffset = 0;
  int m_lsignOffset = 0, m_queryOrderOffset = 0;
};

}  // namespace publisher
