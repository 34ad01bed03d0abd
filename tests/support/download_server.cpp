#include "tests/support/download_server.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>

namespace testsupport {

std::string MakeTestBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x & 0xff);
  }
  return out;
}

DownloadServer::DownloadServer() : m_server([this](RawConnection& c) { Handle(c); }) {}

void DownloadServer::AddFile(const std::string& name, std::string bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_files[name] = std::move(bytes);
}

void DownloadServer::Configure(const std::function<void(Options&)>& change) {
  std::lock_guard<std::mutex> lock(m_mutex);
  change(m_options);
}

DownloadServer::Options DownloadServer::options() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_options;
}

std::vector<DownloadServer::LogEntry> DownloadServer::Log() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_log;
}

int DownloadServer::CountRequests(const std::string& method) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  int n = 0;
  for (const LogEntry& e : m_log) n += e.method == method ? 1 : 0;
  return n;
}

void DownloadServer::ClearLog() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_log.clear();
  m_gets = 0;
  m_maxActive = m_active;
}

int DownloadServer::ActiveConnections() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_active;
}

int DownloadServer::MaxConcurrent() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_maxActive;
}

namespace {

std::string Head(int status, const char* reason, const std::vector<std::string>& lines) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const std::string& l : lines) out += l + "\r\n";
  return out + "Connection: close\r\n\r\n";
}

std::string Chunked(const std::string& body) {
  std::string out;
  for (size_t pos = 0; pos < body.size(); pos += 8192) {
    std::string piece = body.substr(pos, 8192);
    char size[32];
    snprintf(size, sizeof(size), "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

}  // namespace

void DownloadServer::Handle(RawConnection& conn) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxActive = std::max(m_maxActive, ++m_active);
  }
  bool active = true;
  HandleRequest(conn, active);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (active) --m_active;
}

void DownloadServer::HandleRequest(RawConnection& conn, bool& active) {
  RawRequest req;
  if (!conn.ReadRequest(req)) return;
  Options opt;
  LogEntry entry;
  std::string file;
  bool found = false;
  std::string path = req.target;
  bool moved = false;
  int hop = 0;
  size_t q = path.find('?');
  if (q != std::string::npos) {
    moved = path.compare(q + 1, std::string::npos, "moved") == 0;
    if (path.compare(q + 1, 4, "hop=") == 0) hop = std::atoi(path.c_str() + q + 5);
    path.erase(q);
  }
  int getNumber = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    opt = m_options;
    if (req.method == "GET") getNumber = ++m_gets;
    std::string name = path.rfind("/f/", 0) == 0 ? path.substr(3) : std::string();
    if (!opt.swapTo.empty() && opt.swapAfterGets >= 0 && getNumber > opt.swapAfterGets) name = opt.swapTo;
    if (!opt.swapTo.empty() && opt.swapAfterGets >= 0 && req.method == "HEAD" && m_gets >= opt.swapAfterGets &&
        opt.swapAfterGets > 0) {
      name = opt.swapTo;
    }
    auto it = m_files.find(name);
    if (!name.empty() && it != m_files.end()) {
      found = true;
      file = it->second;
    }
  }
  entry.acceptEncoding = req.Header("Accept-Encoding");
  entry.method = req.method;
  entry.path = req.target;
  entry.range = req.Header("Range");
  entry.userAgent = req.Header("User-Agent");
  const bool head = req.method == "HEAD";
  std::string reply;
  std::string body;

  // Logged as soon as the request is read, so a client that has its answer sees it.
  size_t logIndex;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    logIndex = m_log.size();
    m_log.push_back(entry);
  }
  auto finish = [&](int status) {
    entry.status = status;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (logIndex < m_log.size()) m_log[logIndex] = entry;
    if (active) --m_active;
    active = false;
  };
  // Counted out just before the last bytes go: the client cannot open its next
  // connection before it has them, so MaxConcurrent never counts a finished one.
  auto lastSend = [&]() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (active) --m_active;
    active = false;
  };

  if (!found) {
    body = "missing";
    conn.Send(Head(404, "Not Found", {"Content-Length: 7"}) + (head ? "" : body));
    return finish(404);
  }
  if (head && opt.stallHead) {
    finish(0);
    conn.Hold();
    return;
  }
  if (!opt.redirectLocation.empty() && !moved && hop == 0) {
    conn.Send(Head(302, "Found", {"Location: " + opt.redirectLocation, "Content-Length: 0"}));
    return finish(302);
  }
  if (opt.redirectLoop) {
    conn.Send(Head(302, "Found", {"Location: " + path, "Content-Length: 0"}));
    return finish(302);
  }
  if (hop < opt.redirectHops) {
    std::vector<std::string> lines{"Location: " + path + "?hop=" + std::to_string(hop + 1)};
    if (opt.headRedirectLen0) lines.push_back("Content-Length: 0");
    conn.Send(Head(302, "Found", lines));
    return finish(302);
  }
  if ((opt.redirect || (head && opt.headRedirectLen0)) && !moved && opt.redirectHops == 0) {
    conn.Send(Head(302, "Found", {"Location: " + path + "?moved", "Content-Length: 0"}));
    return finish(302);
  }
  if (head && opt.head404) {
    conn.Send(Head(404, "Not Found", {"Content-Length: 7"}));
    return finish(404);
  }
  if (!head && (opt.get503Body || getNumber <= opt.fail503First)) {
    body = "<html><body>busy</body></html>";
    conn.Send(Head(503, "Service Unavailable",
                   {"Content-Type: text/html", "Content-Length: " + std::to_string(body.size())}) +
              body);
    entry.bytesSent = static_cast<int64_t>(body.size());
    return finish(503);
  }

  int status = 200;
  std::vector<std::string> lines{"Content-Type: application/octet-stream"};
  if (!opt.acceptRanges.empty()) lines.push_back("Accept-Ranges: " + opt.acceptRanges);
  if (!opt.contentMd5.empty()) lines.push_back("Content-MD5: " + opt.contentMd5);
  std::string range = entry.range;
  if (!range.empty() && range.rfind("bytes=", 0) == 0 && !opt.ignoreRange) {
    size_t first = std::strtoull(range.c_str() + 6, nullptr, 10);
    size_t dash = range.find('-');
    size_t last = file.empty() ? 0 : file.size() - 1;
    if (dash != std::string::npos && dash + 1 < range.size()) last = std::strtoull(range.c_str() + dash + 1, nullptr, 10);
    if (first >= file.size() || last < first) {
      conn.Send(Head(416, "Range Not Satisfiable",
                     {"Content-Range: bytes */" + std::to_string(file.size()), "Content-Length: 0"}));
      return finish(416);
    }
    last = std::min(last, file.size() - 1);
    status = 206;
    size_t shown = opt.badContentRange ? first + 1 : first;
    lines.push_back("Content-Range: bytes " + std::to_string(shown) + "-" + std::to_string(last) + "/" +
                    std::to_string(file.size()));
    file = file.substr(first, last - first + 1);
    if (opt.overDeliverBytes > 0) file += MakeTestBytes(static_cast<size_t>(opt.overDeliverBytes), 99);
    if (opt.gzip206) {
      lines.push_back("Content-Encoding: gzip");
      for (char& c : file) c = static_cast<char>(c ^ 0x5a);
    }
  }
  if (head && opt.headStatus != 0) status = opt.headStatus;
  if (opt.noLength) {
    if (!head) lines.push_back("Transfer-Encoding: chunked");
  } else {
    lines.push_back("Content-Length: " + std::to_string(head && opt.headLength0 ? 0 : file.size()));
  }
  if (head) lastSend();
  if (!conn.Send(Head(status, status == 206 ? "Partial Content" : "OK", lines)) || head) return finish(status);
  if (opt.stallAfterHeaders) {
    finish(status);
    conn.Hold();
    return;
  }
  if (opt.idleTimeoutMs > 0) conn.SetSendTimeout(std::chrono::milliseconds(opt.idleTimeoutMs));

  std::string wire = opt.noLength ? Chunked(file) : file;
  const bool cutThis = opt.cutFirstRequests < 0 || getNumber <= opt.cutFirstRequests;
  if (cutThis && opt.cutAfterBytes >= 0 && static_cast<size_t>(opt.cutAfterBytes) < wire.size()) {
    conn.SendThrottled(wire.substr(0, static_cast<size_t>(opt.cutAfterBytes)), opt.throttleBytesPerSec,
                       &entry.bytesSent);
    conn.Reset();
    return finish(status);
  }
  bool sentAll = wire.empty() || conn.SendThrottled(wire.substr(0, wire.size() - 1), opt.throttleBytesPerSec,
                                                    &entry.bytesSent);
  if (sentAll && !wire.empty()) {
    lastSend();
    sentAll = conn.Send(wire.substr(wire.size() - 1));
    if (sentAll) entry.bytesSent += 1;
  }
  if (!sentAll) conn.Reset();
  finish(status);
}

}  // namespace testsupport
