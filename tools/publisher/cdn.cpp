// The stand-in publisher's content host and its mirror (see cdn.h).
#include "tools/publisher/cdn.h"

#include <algorithm>

namespace publisher {

// Runs two download servers over the same folder, either both with TLS or both without. ApplyRules
// splits the scenario's rules between them, and LogJson merges their separate logs into one list
// labelled by listener.
Cdn::Cdn(const std::string& root, const std::string& certFile, const std::string& keyFile) {
  m_tls = !certFile.empty();
  for (testsupport::DownloadServer* server : {&m_cdn, &m_mirror}) {
    server->ServeFolder(root);
    if (m_tls) server->UseTls(certFile, keyFile);
  }
}

// The mirror is not started if the content host fails to start.
bool Cdn::Start() { return m_cdn.Start() && m_mirror.Start(); }

void Cdn::Stop() {
  m_cdn.Stop();
  m_mirror.Stop();
}

std::string Cdn::cdnBase() const { return m_cdn.Url(""); }
std::string Cdn::mirrorBase() const { return m_mirror.Url(""); }

void Cdn::ApplyRules(const std::vector<CdnRule>& rules) {
  std::vector<testsupport::DownloadServer::PathRule> forCdn, forMirror;
  for (const CdnRule& r : rules) {
    testsupport::DownloadServer::PathRule p;
    p.glob = r.glob;
    p.status = r.status;
    p.cutAfterBytes = r.dropAfterBytes;
    p.cutFirstRequests = r.dropFirst;
    p.throttleBytesPerSec = static_cast<size_t>(r.throttleBytesPerSec);
    p.flipOffset = r.flipOffset;
    p.stall = r.stall;
    // Both tests are negative, so a rule naming neither listener goes to both: "cdn" reaches the
    // first list, "mirror" the second, and an empty name each of them.
    if (r.listener != "mirror") forCdn.push_back(p);
    if (r.listener != "cdn") forMirror.push_back(p);
  }
  // Set even when a list is empty, so that rules from an earlier scenario don't linger.
  m_cdn.SetPathRules(forCdn);
  m_mirror.SetPathRules(forMirror);
}

void Cdn::ClearLog() {
  m_cdn.ClearLog();
  m_mirror.ClearLog();
}

Json::Value Cdn::LogJson() const {
  std::vector<std::pair<std::string, testsupport::DownloadServer::LogEntry>> all;
  for (const auto& e : m_cdn.Log()) all.emplace_back("cdn", e);
  for (const auto& e : m_mirror.Log()) all.emplace_back("mirror", e);
  // Stable, so entries with equal times keep the order they were added in: cdn at 5 and 9 with
  // mirror at 5 gives cdn 5, mirror 5, cdn 9.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.second.startMs < b.second.startMs; });
  Json::Value out(Json::arrayValue);
  for (const auto& item : all) {
    const auto& e = item.second;
    Json::Value v(Json::objectValue);
    v["listener"] = item.first;
    v["method"] = e.method;
    v["path"] = e.decodedPath.empty() ? e.path : e.decodedPath;
    v["raw_path"] = e.path;
    v["range"] = e.range;
    v["user_agent"] = e.userAgent;
    v["status"] = e.status;
    v["bytes"] = Json::Int64(e.bytesSent);
    v["start_ms"] = Json::Int64(e.startMs);
    v["end_ms"] = Json::Int64(e.endMs);
    v["path_high_water"] = e.pathHighWater;
    out.append(v);
  }
  return out;
}

}  // namespace publisher
