// The stand-in publisher: its listeners, their routes and its state files (see
// publisher.h).
#include "tools/publisher/publisher.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "tests/support/flag_service_mock.h"
#include "tests/support/https_route_server.h"
#include "tests/support/mock_collector.h"
#include "tests/support/test_pki.h"
#include "tools/publisher/admin.h"
#include "tools/publisher/cdn.h"
#include "tools/publisher/launcherinfo.h"
#include "tools/publisher/netcheck.h"
#include "tools/publisher/sign_check.h"
#include "tools/publisher/version_service.h"

namespace fs = std::filesystem;

namespace publisher {

namespace {

// Runs the publisher's listeners as one object and keeps their order, shared state and state file
// together. Start builds them so that each gets what it needs from earlier ones: certificates
// first, then the CDN and web ports, then the pages and hosts that quote those ports, and the
// state file last. Requests on the version hosts read the current scenario from m_state, while the
// CDN and the flag service are handed their part whenever it changes. Observe feeds finished
// requests into m_state, and the Json methods turn that log and the mocks' tallies into admin
// answers. Stop wakes waiting handlers before it stops any listener.
constexpr size_t kMaxBody = 64 * 1024;
// A stalled host holds a request at most this long (or until Stop).
constexpr std::chrono::seconds kStallLimit(120);

// The empty indentation puts the whole value on one line, which suits both HTTP bodies and single
// log lines.
std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// A UDP port on 127.0.0.1 that was bound and released: nothing listens there.
int ClosedUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Port 9 is the fallback when no socket can be made, bound or queried, so the caller gets a
  // usable number in any case.
  if (fd < 0) return 9;
  sockaddr_in addr{};
  // sin_port stays 0 from the initialiser, which makes bind pick a free port; getsockname then
  // tells which one it was.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 9;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// Builds the flag service's answer; only the silent switch depends on the argument. The switches
// are the texts "0" and "1", not numbers, and vc_redist_6828 is itself JSON packed into a string.
std::string FlagReply(bool silent) {
  Json::Value map(Json::objectValue);
  map["game_log_switch"] = "0";
  map["game_log_path"] = "0";
  map["silent_nettry_switch_6828"] = silent ? "1" : "0";
  map["vc_redist_6828"] = "{\"switch\":0}";
  Json::Value root(Json::objectValue);
  root["code"] = 0;
  root["message"] = "success";
  root["data"]["dataMap"] = map;
  return Compact(root);
}

// Carries a request's start time from the pre-routing handler to the logger in Observe, which
// works because httplib runs both on the thread serving that request. 0 means no start was noted.
thread_local int64_t t_requestStart = 0;

}  // namespace

// StateJson walks this list and asks port() and baseUrl() for each name, so a name added here also
// needs a branch in port(), or the state file shows port 0 for it.
const std::vector<std::string>& ListenerNames() {
  static const std::vector<std::string> names = {"v1",       "v2",  "v3",  "flags",  "collector",
                                                 "netcheck", "web", "cdn", "mirror", "admin"};
  return names;
}

Publisher::Publisher(PublisherOptions options) : m_options(std::move(options)) {}

// The handlers hold a pointer to this object and the admin thread must be joined before its
// std::thread is destroyed, so everything is stopped before the members go.
Publisher::~Publisher() { Stop(); }

// Installs the body limit, the start stamp and the logger on one server. Start calls it before the
// server starts, and after m_state exists, because the logger writes there.
void Publisher::Observe(httplib::Server& server, const std::string& listener) {
  server.set_payload_max_length(kMaxBody);
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    t_requestStart = NowMs();
    // Unhandled lets the normal routing go on; this hook only takes the time.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_logger([this, listener](const httplib::Request& request, const httplib::Response& response) {
    RequestRecord r;
    r.listener = listener;
    r.method = request.method;
    r.path = request.path;
    r.range = request.get_header_value("Range");
    r.userAgent = request.get_header_value("User-Agent");
    r.status = response.status;
    r.bytes = static_cast<int64_t>(response.body.size());
    r.endMs = NowMs();
    // A request that is refused before routing has no start stamp, so it is recorded with start
    // equal to end. Clearing the stamp afterwards keeps an old time from leaking into the next
    // request on the same thread.
    r.startMs = t_requestStart != 0 ? t_requestStart : r.endMs;
    t_requestStart = 0;
    // 400 and 413 are the answers for an unparsable request and for a body above kMaxBody; a route
    // that answers 400 itself is counted here as well.
    if (response.status == 400 || response.status == 413) {
      ++m_state->counters().malformed;
      LogLine(listener + " " + request.method + " " + request.path + " refused with " +
              std::to_string(response.status));
    }
    m_state->Record(std::move(r));
  });
}

// Applies a host's stall or delay and tells whether the request may still be answered. A stall
// ends in false, by time limit or by Stop, and takes precedence over a delay. With delayMs 1500
// the call returns true after 1.5 seconds, or false as soon as Stop sets m_stopping. The wait
// gives up m_mutex, so other handlers are not blocked meanwhile.
bool Publisher::WaitForSwitch(const HostSwitch& host) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (host.stall) {
    m_wake.wait_for(lock, kStallLimit, [this] { return m_stopping; });
    return false;
  }
  if (host.delayMs > 0) {
    m_wake.wait_for(lock, std::chrono::milliseconds(host.delayMs), [this] { return m_stopping; });
  }
  return !m_stopping;
}

void Publisher::MountVersionHost(testsupport::HttpsRouteServer& server, int hostNumber) {
  // The host's switches come first on both of its routes.
  auto gate = [this, hostNumber](const httplib::Request&, httplib::Response& response) {
    // This is a copy on purpose: the iterator below points into it across a wait that may last
    // minutes, while an admin request may replace the shared scenario.
    const Scenario scenario = m_state->scenario();
    const auto it = scenario.hosts.find(hostNumber);
    if (it == scenario.hosts.end()) return false;
    if (!WaitForSwitch(it->second)) {
      response.status = 503;
      return true;
    }
    int status = 200;
    std::string body;
    if (!HostSwitchAnswer(it->second, status, body)) return false;
    response.status = status;
    response.set_content(body, "application/json");
    return true;
  };
  server.server().Post(
      "/sdk/pc/config/pkgVerCheck", [this, gate](const httplib::Request& request, httplib::Response& response) {
        if (gate(request, response)) return;
        // The signature is checked only after the gate, so a host with a forced answer gives it to
        // badly signed requests too and counts no sign failure.
        const SignedForm form =
            CheckSignedForm(request, {"downloader_key", "downloader_version", "game_id", "timestamp"}, m_signingValue);
        if (!form.ok) {
          ++m_state->counters().signFailures;
          response.status = 403;
          response.set_content("{\"code\":403,\"message\":\"refused\"}", "application/json");
          LogLine("pkgVerCheck refused: " + form.reason);
          return;
        }
        VersionServiceUrls urls;
        // An outside CDN replaces only the main address; the mirror address still comes from the
        // built-in Cdn.
        urls.cdn = m_options.cdnBase.empty() ? m_cdn->cdnBase() : m_options.cdnBase;
        urls.mirror = m_cdn->mirrorBase();
        // The scenario is read again here, not taken from the gate, so a change made while the
        // request was delayed already shows in this answer.
        response.set_content(Compact(VersionAnswer(m_state->scenario(), m_manifest, urls)), "application/json");
      });
  m_launcherInfo->Mount(server.server(), gate);
}

// Brings everything up in dependency order and stops at the first failure with a reason in error.
// A failed call leaves the listeners started so far running until Stop or the destructor ends
// them. A call on a started object does nothing and returns true.
bool Publisher::Start(std::string& error) {
  if (m_started) return true;
  std::error_code ec;
  if (m_options.root.empty() || m_options.stateDir.empty()) {
    error = "a CDN root and a state folder are needed";
    return false;
  }
  // Absolute paths keep stateFile() and the paths derived from the root valid if the process later
  // changes its working directory.
  m_options.root = fs::absolute(m_options.root).string();
  m_options.stateDir = fs::absolute(m_options.stateDir).string();
  if (!LoadManifest(m_options.root, m_manifest, error)) return false;
  std::string templateText;
  if (!platform::ReadFileBytes(m_options.templatePath, templateText)) {
    error = "cannot read the deploy.conf template " + m_options.templatePath;
    return false;
  }
  // The signing value and the telemetry ids come from the same template the launcher's
  // configuration is based on, so both sides must be given the same file to agree.
  m_signingValue = IniValue(templateText, "SECRETS", "signing_value");
  m_passPhrase = IniValue(templateText, "SECRETS", "netcheck_pass_phrase");
  m_appId = IniValue(templateText, "TELEMETRY", "app_id");
  m_topicId = IniValue(templateText, "TELEMETRY", "topic_id");
  Scenario scenario;
  if (!PresetScenario(m_options.preset, scenario)) {
    error = "unknown preset " + m_options.preset;
    return false;
  }
  m_state = std::make_unique<ServiceState>(scenario);

  fs::create_directories(m_options.stateDir, ec);
  // The state file of an earlier run goes before any listener starts and the new one is written
  // after all of them, so its presence tells a waiting process that the ports in it can be used.
  fs::remove(stateFile(), ec);
  m_pkiDir = m_options.stateDir + "/pki";
  // The PKI is made anew at each start, so a client must load the ca.pem of this run. The folder
  // is closed to other users before any key is written into it.
  fs::remove_all(m_pkiDir, ec);
  fs::create_directories(m_pkiDir, ec);
  chmod(m_pkiDir.c_str(), 0700);
  if (!testsupport::MakeTestPki(m_pkiDir)) {
    error = "cannot make the PKI in " + m_pkiDir;
    return false;
  }
  const std::string cert = m_pkiDir + "/server.pem", key = m_pkiDir + "/server.key";
  const std::string wrongCert = m_pkiDir + "/wronghost.pem", wrongKey = m_pkiDir + "/wronghost.key";

  // An empty certificate and key select plain HTTP for both CDN listeners; baseUrl() picks its
  // scheme from the same plainCdn option and must stay in step.
  m_cdn = std::make_unique<Cdn>(m_options.root, m_options.plainCdn ? "" : cert, m_options.plainCdn ? "" : key);
  if (!m_cdn->Start()) {
    error = "cannot start the cdn listeners";
    return false;
  }
  m_cdn->ApplyRules(scenario.cdnRules);
  const std::string cdnBase = m_options.cdnBase.empty() ? m_cdn->cdnBase() : m_options.cdnBase;

  // The web listener has to run before the launcher information and netcheck are set up, because
  // both are given its port, which is known only after Start.
  m_web = std::make_unique<testsupport::HttpsRouteServer>(cert, key);
  MountWebPages(m_web->server());
  Observe(m_web->server(), "web");
  if (!m_web->Start()) {
    error = "cannot start the web listener";
    return false;
  }

  LauncherInfoOptions info;
  info.signingValue = m_signingValue;
  info.pictureDir = m_options.root + "/img";
  info.pictureBaseUrl = cdnBase + "/img";
  info.webBaseUrl = m_web->Url("");
  // Refusals of the launcher information routes go into the same counter as those of pkgVerCheck,
  // so sign_failures in CountersJson is the sum of both.
  info.onRefused = [this](const std::string&) { ++m_state->counters().signFailures; };
  m_launcherInfo = std::make_unique<LauncherInfo>(info);
  if (!m_launcherInfo->DrawPictures(error)) return false;

  for (int host = 1; host <= 3; ++host) {
    bool wrong = false;
    // With wrongHosts {2}, v2 serves the wronghost pair while v1 and v3 keep the normal one.
    // Numbers outside 1 to 3 match no host and have no effect.
    for (int w : m_options.wrongHosts) wrong = wrong || w == host;
    auto server = std::make_unique<testsupport::HttpsRouteServer>(wrong ? wrongCert : cert, wrong ? wrongKey : key);
    MountVersionHost(*server, host);
    Observe(server->server(), "v" + std::to_string(host));
    if (!server->Start()) {
      error = "cannot start version host " + std::to_string(host);
      return false;
    }
    // port() finds a host by position, so the hosts must be added in number order: v1 at index 0,
    // v3 at index 2.
    m_versionHosts.push_back(std::move(server));
  }

  m_closedUdpPort = ClosedUdpPort();
  NetcheckOptions netcheck;
  netcheck.passPhrase = m_passPhrase;
  netcheck.webPort = m_web->port();
  netcheck.closedUdpPort = m_closedUdpPort;
  m_netcheck = std::make_unique<testsupport::HttpsRouteServer>(cert, key);
  MountNetcheck(m_netcheck->server(), netcheck);
  Observe(m_netcheck->server(), "netcheck");
  if (!m_netcheck->Start()) {
    error = "cannot start the netcheck listener";
    return false;
  }

  m_flags = std::make_unique<testsupport::FlagServiceMock>(cert, key);
  // The first reply is set before the mock starts, so no client can see an answer that ignores the
  // preset.
  m_flags->SetReply(200, FlagReply(scenario.silentDiagnosis));
  Observe(m_flags->routeServer().server(), "flags");
  m_collector = std::make_unique<testsupport::MockCollector>(m_appId, m_topicId, cert, key);
  Observe(m_collector->routeServer().server(), "collector");
  if (!m_flags->Start() || !m_collector->Start()) {
    error = "cannot start the flag or collector listener";
    return false;
  }

  m_admin = std::make_unique<httplib::Server>();
  MountAdmin(*m_admin, *this);
  // Observe is not used for the admin server, only its body limit is repeated, so reading the log
  // through an admin route does not add to the log.
  m_admin->set_payload_max_length(kMaxBody);
  // Binding here and listening on the thread makes the port, or the failure to get one, known
  // before Start goes on.
  m_adminPort = m_admin->bind_to_any_port("127.0.0.1");
  if (m_adminPort <= 0) {
    error = "cannot bind the admin listener";
    return false;
  }
  httplib::Server* admin = m_admin.get();
  m_adminThread = std::make_unique<std::thread>([admin] { admin->listen_after_bind(); });
  // Waits up to 500 times 10 ms, about 5 seconds, for the admin loop to run before its address is
  // published.
  for (int i = 0; i < 500 && !m_admin->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // Stop removes the state file only when this flag is set, so it is set before the file is
  // written.
  m_started = true;
  if (!platform::AtomicReplace(stateFile(), Json::writeString(Json::StreamWriterBuilder(), StateJson()) + "\n")) {
    error = "cannot write " + stateFile();
    return false;
  }
  LogLine("serving " + m_options.root + " (preset " + m_options.preset + "); state in " + stateFile());
  return true;
}

// Works after a failed Start and when called twice: listeners that were never made are skipped,
// and the admin thread is joined only while it is joinable.
void Publisher::Stop() {
  {
    // Setting the flag under the mutex closes the gap in which a handler has tested m_stopping but
    // is not yet waiting; it would miss the wake-up and hold its server for up to kStallLimit.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  // The admin routes work on the other listeners' objects, so the admin server ends first and its
  // thread is joined before the rest is stopped.
  if (m_admin) m_admin->stop();
  if (m_adminThread && m_adminThread->joinable()) m_adminThread->join();
  for (auto& server : m_versionHosts) server->Stop();
  if (m_netcheck) m_netcheck->Stop();
  if (m_web) m_web->Stop();
  if (m_flags) m_flags->Stop();
  if (m_collector) m_collector->Stop();
  if (m_cdn) m_cdn->Stop();
  if (m_started) {
    std::error_code ec;
    fs::remove(stateFile(), ec);
    m_started = false;
  }
}

// Gives 0 for an unknown name and for a listener that has not been made yet. The digit picks the
// version host: "v3" gives index 2, and "v4" matches nothing and ends at 0.
int Publisher::port(const std::string& listener) const {
  if (listener.size() == 2 && listener[0] == 'v' && listener[1] >= '1' && listener[1] <= '3') {
    const size_t i = static_cast<size_t>(listener[1] - '1');
    return i < m_versionHosts.size() ? m_versionHosts[i]->port() : 0;
  }
  if (listener == "flags") return m_flags ? m_flags->routeServer().port() : 0;
  if (listener == "collector") return m_collector ? m_collector->routeServer().port() : 0;
  if (listener == "netcheck") return m_netcheck ? m_netcheck->port() : 0;
  if (listener == "web") return m_web ? m_web->port() : 0;
  if (listener == "cdn") return m_cdn ? m_cdn->cdnPort() : 0;
  if (listener == "mirror") return m_cdn ? m_cdn->mirrorPort() : 0;
  if (listener == "admin") return m_adminPort;
  return 0;
}

std::string Publisher::baseUrl(const std::string& listener) const {
  const bool plain = listener == "admin" || (m_options.plainCdn && (listener == "cdn" || listener == "mirror"));
  return (plain ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port(listener));
}

std::string Publisher::caFile() const { return m_pkiDir + "/ca.pem"; }

std::string Publisher::stateFile() const { return m_options.stateDir + "/state.json"; }

// Can be called before Start has finished, since port() reports missing listeners as 0; Start
// itself calls it last, when the ports are final.
Json::Value Publisher::StateJson() const {
  Json::Value root(Json::objectValue);
  root["pid"] = static_cast<Json::Int64>(getpid());
  root["root"] = m_options.root;
  root["ca_file"] = caFile();
  root["preset"] = m_options.preset;
  root["closed_udp_port"] = m_closedUdpPort;
  for (const std::string& name : ListenerNames()) {
    root["ports"][name] = port(name);
    root["urls"][name] = baseUrl(name);
  }
  // Only the URL is replaced. The "cdn" port above remains that of the built-in listener, which
  // runs even when an outside CDN is used.
  if (!m_options.cdnBase.empty()) root["urls"]["cdn"] = m_options.cdnBase;
  return root;
}

DeployTargets Publisher::Targets() const {
  DeployTargets t;
  for (int i = 0; i < 3; ++i) t.apiPorts[i] = port("v" + std::to_string(i + 1));
  t.flagsPort = port("flags");
  t.netcheckPort = port("netcheck");
  // The web listener serves both roles, so these two targets share one port.
  t.sdkApiPort = port("web");
  t.webPort = port("web");
  t.collectorPort = port("collector");
  t.caFile = caFile();
  return t;
}

// Lists the collector's requests since the last Reset, one event per request, taken from the first
// entry of its "logs" array. Needs a started publisher.
Json::Value Publisher::EventsJson() const {
  Json::Value out(Json::arrayValue);
  // The list is copied before the offset is read. If a Reset falls in between, the offset may
  // exceed this copy's size, and the loop simply yields no events.
  const auto requests = m_collector->Requests();
  size_t offset;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    offset = m_eventsOffset;
  }
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  for (size_t i = offset; i < requests.size(); ++i) {
    Json::Value body, event(Json::objectValue);
    std::string errors;
    const std::string& text = requests[i].body;
    event["status"] = requests[i].status;
    if (!reader->parse(text.data(), text.data() + text.size(), &body, &errors) || !body.isObject() ||
        !body["logs"].isArray() || body["logs"].empty() || !body["logs"][0].isObject()) {
      // A body of another shape still gives an event with its status, so the number of events
      // matches the number of requests.
      event["unreadable"] = true;
      out.append(event);
      continue;
    }
    const Json::Value& log = body["logs"][0];
    const Json::Value& kvs = log["kvs"];
    event["event_id"] = kvs.isObject() ? kvs["event_id"] : Json::Value("");
    event["page_name"] = kvs.isObject() ? kvs["page_name"] : Json::Value("");
    const std::string ext = kvs.isObject() && kvs["extensions"].isString() ? kvs["extensions"].asString() : "";
    Json::Value parsed;
    // The extensions arrive as JSON text inside a string. They are unpacked when they parse and
    // passed on as plain text otherwise, so a reader must accept both forms.
    if (!ext.empty() && reader->parse(ext.data(), ext.data() + ext.size(), &parsed, &errors)) {
      event["extensions"] = parsed;
    } else {
      event["extensions"] = ext;
    }
    event["ts"] = log["ts"];
    event["log_id"] = log["log_id"];
    event["trace_id"] = log["trace_id"];
    out.append(event);
  }
  return out;
}

// The mocks' tallies only get an offset at Reset: a tally of 7 with an offset of 5 reports 2. The
// lock keeps the two offsets from one and the same Reset.
Json::Value Publisher::CountersJson() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  Json::Value c(Json::objectValue);
  c["sign_failures"] = m_state->counters().signFailures.load();
  c["lsign_failures"] = m_collector->SignFailures() - m_lsignOffset;
  c["query_order_failures"] = m_flags->QueryOrderFailures() - m_queryOrderOffset;
  c["malformed"] = m_state->counters().malformed.load();
  return c;
}

Json::Value Publisher::LogJson() const {
  Json::Value out(Json::objectValue);
  Json::Value requests(Json::arrayValue);
  for (const RequestRecord& r : m_state->Records()) {
    Json::Value v(Json::objectValue);
    v["listener"] = r.listener;
    v["method"] = r.method;
    v["path"] = r.path;
    v["range"] = r.range;
    v["user_agent"] = r.userAgent;
    v["status"] = r.status;
    v["bytes"] = Json::Int64(r.bytes);
    v["start_ms"] = Json::Int64(r.startMs);
    v["end_ms"] = Json::Int64(r.endMs);
    requests.append(v);
  }
  // The Cdn keeps its own log, so its entries follow the others as a block; a reader who wants one
  // timeline has to sort by time.
  const Json::Value cdn = m_cdn->LogJson();
  Json::Value highWater(Json::objectValue);
  for (const Json::Value& v : cdn) {
    requests.append(v);
    const std::string key = v["listener"].asString() + " " + v["path"].asString();
    // Keeps the largest value seen per listener and path. A new key starts as null, which reads as
    // 0, so entries of 1, 3 and 2 leave 3.
    highWater[key] = std::max(highWater[key].asInt(), v["path_high_water"].asInt());
  }
  out["requests"] = requests;
  out["path_high_water"] = highWater;
  return out;
}

// Changes the scenario while the listeners run. All checks are done on a copy, so a refused body
// changes nothing; members that are absent keep their current value.
bool Publisher::ApplyScenario(const std::string& body, std::string& reason) {
  Json::CharReaderBuilder builder;
  // A version_merge may nest deeper than any reader of the launcher allows.
  builder["stackLimit"] = 4096;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value json;
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), &json, &errors)) {
    reason = "the scenario is not JSON";
    return false;
  }
  Scenario scenario = m_state->scenario();
  if (!ApplyScenarioJson(json, scenario, reason)) return false;
  m_state->SetScenario(scenario);
  // The version hosts read the shared scenario on each request, but the Cdn and the flag mock hold
  // their own part, so it has to be pushed to them here and in Reset.
  m_cdn->ApplyRules(scenario.cdnRules);
  m_flags->SetReply(200, FlagReply(scenario.silentDiagnosis));
  LogLine("scenario now " + Compact(ScenarioToJson(scenario)));
  return true;
}

// Goes back to the preset given in the options, not to one applied later through ApplyScenario,
// and starts the logs and counters afresh. Needs a started publisher.
void Publisher::Reset() {
  Scenario scenario;
  // The result needs no check, because Start has already accepted this preset name.
  PresetScenario(m_options.preset, scenario);
  m_state->SetScenario(scenario);
  m_state->ClearRecords();
  m_state->counters().signFailures = 0;
  m_state->counters().malformed = 0;
  m_cdn->ApplyRules(scenario.cdnRules);
  m_cdn->ClearLog();
  m_flags->SetReply(200, FlagReply(scenario.silentDiagnosis));
  std::lock_guard<std::mutex> lock(m_mutex);
  // The mocks' requests and tallies are not cleared; their present values become the new zero for
  // EventsJson and CountersJson.
  m_eventsOffset = m_collector->Requests().size();
  m_lsignOffset = m_collector->SignFailures();
  m_queryOrderOffset = m_flags->QueryOrderFailures();
}

}  // namespace publisher
