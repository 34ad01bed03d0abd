/*
 * Serves downloads over HTTP and misbehaves on request, so a client can be tested against
 * redirects, stalls, cuts and wrong headers. Handle loops over the requests of one connection.
 * HandleRequest answers from the files held in memory and applies the options, and hands names it
 * does not know to ServeTree when a root folder is set; that path follows the path rules instead.
 * m_mutex guards the files, options, rules, counters and log. Each request works on copies taken
 * under it, so a slow transfer does not hold the lock.
 */
#include "tests/support/download_server.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace testsupport {

DownloadServer::DownloadServer() : m_server([this](RawConnection& c) { Handle(c); }) {}

void DownloadServer::AddFile(const std::string& name, std::string bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_files[name] = std::move(bytes);
}

void DownloadServer::ServeFolder(const std::string& root) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_root = root;
}

void DownloadServer::SetPathRules(std::vector<PathRule> rules) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rules = std::move(rules);
  // m_ruleGets runs parallel to m_rules, so both are replaced under one lock. New rules start
  // counting from zero.
  m_ruleGets.assign(m_rules.size(), 0);
}

std::map<std::string, int> DownloadServer::PathHighWater() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pathMax;
}

// The callback runs with m_mutex held, so it must not call other methods of this server that lock
// it. Each request copies the options after it is read, so a change does not touch answers already
// under way.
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

// Restarts the GET count too, so options based on it, such as fail503First and swapAfterGets,
// begin anew. The high-water marks drop to what is active now rather than to zero, because running
// requests still count. The records of cutOnce and the GET counts of the path rules are kept.
void DownloadServer::ClearLog() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_log.clear();
  m_gets = 0;
  m_maxActive = m_active;
  m_pathMax = m_pathActive;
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

// Ends with the blank line, so a body can be appended directly.
std::string Head(int status, const char* reason, const std::vector<std::string>& lines, bool close = true) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const std::string& l : lines) out += l + "\r\n";
  return out + (close ? "Connection: close\r\n\r\n" : "\r\n");
}

// Cuts the body into chunks of 8192 bytes, each led by its size in hex. 10000 bytes become a chunk
// "2000" and a chunk "710" (1808 bytes), then the closing zero chunk. An empty body gives the
// closing chunk alone.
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

// Counts the connection as active once per request, starting before the request is read, so a kept
// connection waiting for its next request counts as well. HandleRequest clears the flag when it
// has already counted the request out; otherwise, as when reading fails, the count goes down here.
void DownloadServer::Handle(RawConnection& conn) {
  for (bool again = true; again;) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_maxActive = std::max(m_maxActive, ++m_active);
    }
    bool active = true;
    again = HandleRequest(conn, active);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (active) --m_active;
  }
}

// Returns true when the connection should serve another request. The checks below run in a fixed
// order and the first that applies gives the answer, so an option further up hides those after it.
bool DownloadServer::HandleRequest(RawConnection& conn, bool& active) {
  RawRequest req;
  if (!conn.ReadRequest(req)) return false;
  Options opt;
  LogEntry entry;
  std::string file;
  bool found = false;
  std::string path = req.target;
  bool moved = false;
  int hop = 0;
  size_t q = path.find('?');
  if (q != std::string::npos) {
    // The redirect state travels in the query, so the server need not remember clients: "?moved"
    // marks a followed redirect and "?hop=2" the second step of a chain.
    moved = path.compare(q + 1, std::string::npos, "moved") == 0;
    if (path.compare(q + 1, 4, "hop=") == 0) hop = std::atoi(path.c_str() + q + 5);
    path.erase(q);
  }
  int getNumber = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    opt = m_options;
    // Stays 0 for HEAD, so only GET requests advance the counted options.
    if (req.method == "GET") getNumber = ++m_gets;
    std::string name = path.rfind("/f/", 0) == 0 ? path.substr(3) : std::string();
    // With swapAfterGets 2, the first two GETs get the named file and the third gets swapTo,
    // whatever path was asked for.
    if (!opt.swapTo.empty() && opt.swapAfterGets >= 0 && getNumber > opt.swapAfterGets) name = opt.swapTo;
    // A HEAD shows the file the next GET would get, so it switches once m_gets reaches the limit.
    // With a limit of 0 the GETs are swapped from the start while HEAD still shows the original.
    if (!opt.swapTo.empty() && opt.swapAfterGets >= 0 && req.method == "HEAD" && m_gets >= opt.swapAfterGets &&
        opt.swapAfterGets > 0) {
      name = opt.swapTo;
    }
    auto it = m_files.find(name);
    if (!name.empty() && it != m_files.end()) {
      found = true;
      // Copied under the lock, so AddFile may replace the entry while this answer is being sent.
      file = it->second;
    }
  }
  entry.acceptEncoding = req.Header("Accept-Encoding");
  entry.method = req.method;
  entry.path = req.target;
  entry.range = req.Header("Range");
  entry.userAgent = req.Header("User-Agent");
  const bool head = req.method == "HEAD";
  auto Answer = [&](int status, const char* reason, const std::vector<std::string>& lines) {
    return Head(status, reason, lines, !opt.keepAlive);
  };
  std::string reply;
  std::string body;

  // Logged as soon as the request is read, so a client that has its answer sees it.
  size_t logIndex;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    logIndex = m_log.size();
    m_log.push_back(entry);
  }
  // Completes the log entry and counts the request out unless lastSend already did; the shared
  // flag keeps the count from dropping twice. The index test skips the write when ClearLog has
  // emptied the log meanwhile. The result tells Handle whether to read another request.
  auto finish = [&](int status) {
    entry.status = status;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (logIndex < m_log.size()) m_log[logIndex] = entry;
    if (active) --m_active;
    active = false;
    return opt.keepAlive && !conn.WasReset();
  };
  // Counted out just before the last bytes go: the client cannot open its next
  // connection before it has them, so MaxConcurrent never counts a finished one.
  auto lastSend = [&]() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (active) --m_active;
    active = false;
  };

  // Files in memory take precedence over the folder. ServeTree finishes its own log entry and
  // announces "Connection: close", so the loop must end here.
  if (!found && !m_root.empty()) {
    ServeTree(conn, req, entry, logIndex, active);
    return false;
  }
  if (!found) {
    body = "missing";
    conn.Send(Answer(404, "Not Found", {"Content-Length: 7"}) + (head ? "" : body));
    return finish(404);
  }
  if (head && opt.stallHead) {
    // Must come before Hold, so the log shows status 0 and the active count drops while the client
    // is still waiting.
    finish(0);
    conn.Hold();
    return false;
  }
  // Requests carrying "?moved" or a hop number pass, so a location that leads back to this server
  // can end at the file.
  if (!opt.redirectLocation.empty() && !moved && hop == 0) {
    conn.Send(Answer(302, "Found", {"Location: " + opt.redirectLocation, "Content-Length: 0"}));
    return finish(302);
  }
  if (opt.redirectLoop) {
    // The location is the same path without its query, so every follow-up request arrives here
    // again.
    conn.Send(Answer(302, "Found", {"Location: " + path, "Content-Length: 0"}));
    return finish(302);
  }
  // With redirectHops 2 the plain path leads to "?hop=1", that to "?hop=2", and the third request
  // gets past this check.
  if (hop < opt.redirectHops) {
    std::vector<std::string> lines{"Location: " + path + "?hop=" + std::to_string(hop + 1)};
    if (opt.headRedirectLen0) lines.push_back("Content-Length: 0");
    conn.Send(Answer(302, "Found", lines));
    return finish(302);
  }
  // The redirectHops test keeps the last request of a chain, which carries no "?moved", from being
  // redirected once more.
  if ((opt.redirect || (head && opt.headRedirectLen0)) && !moved && opt.redirectHops == 0) {
    conn.Send(Answer(302, "Found", {"Location: " + path + "?moved", "Content-Length: 0"}));
    return finish(302);
  }
  if (head && opt.head404) {
    conn.Send(Answer(404, "Not Found", {"Content-Length: 7"}));
    return finish(404);
  }
  // The count covers the GETs of all files together: with fail503First 2, GETs 1 and 2 fail,
  // whichever files they ask for.
  if (!head && (opt.get503Body || getNumber <= opt.fail503First)) {
    body = "<html><body>busy</body></html>";
    conn.Send(Answer(503, "Service Unavailable",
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
  // A header that does not start with "bytes=" is ignored, and the whole file goes out with 200.
  if (!range.empty() && range.rfind("bytes=", 0) == 0 && !opt.ignoreRange) {
    size_t first = std::strtoull(range.c_str() + 6, nullptr, 10);
    size_t dash = range.find('-');
    // size() - 1 would wrap around for an empty file. Any byte range on one then ends in 416,
    // because first is not below 0.
    size_t last = file.empty() ? 0 : file.size() - 1;
    if (dash != std::string::npos && dash + 1 < range.size())
      last = std::strtoull(range.c_str() + dash + 1, nullptr, 10);
    if (first >= file.size() || last < first) {
      conn.Send(Answer(416, "Range Not Satisfiable",
                       {"Content-Range: bytes */" + std::to_string(file.size()), "Content-Length: 0"}));
      return finish(416);
    }
    // An end past the file is clamped: "bytes=4-99" on 10 bytes gives "bytes 4-9/10" and a body of
    // 6 bytes.
    last = std::min(last, file.size() - 1);
    status = 206;
    // Shifts only the header; the body still starts at the requested byte.
    size_t shown = opt.badContentRange ? first + 1 : first;
    lines.push_back("Content-Range: bytes " + std::to_string(shown) + "-" + std::to_string(last) + "/" +
                    std::to_string(file.size()));
    file = file.substr(first, last - first + 1);
    // Added before Content-Length is computed, so that header includes the extra bytes while
    // Content-Range does not.
    if (opt.overDeliverBytes > 0) file += MakeTestBytes(static_cast<size_t>(opt.overDeliverBytes), 99);
    if (opt.gzip206) {
      lines.push_back("Content-Encoding: gzip");
      // The body is not compressed, only altered byte by byte, so its length stays that of the
      // range.
      for (char& c : file) c = static_cast<char>(c ^ 0x5a);
    }
  }
  // Replaces the status after the range was handled, so a HEAD with a range keeps its
  // Content-Range line.
  if (head && opt.headStatus != 0) status = opt.headStatus;
  if (opt.noLength) {
    // A HEAD gets neither a length nor a transfer encoding, so it tells the client nothing about
    // the size.
    if (!head) lines.push_back("Transfer-Encoding: chunked");
  } else {
    const std::string length = std::to_string(head && opt.headLength0 ? 0 : file.size());
    // headLengthText goes out exactly as given, even when it is not a number, and wins over
    // headLength0.
    lines.push_back("Content-Length: " + (head && !opt.headLengthText.empty() ? opt.headLengthText : length));
  }
  // For a HEAD the header block is the whole answer, so it has to be counted out before this send.
  if (head) lastSend();
  if (!conn.Send(Answer(status, status == 206 ? "Partial Content" : "OK", lines)) || head) return finish(status);
  if (opt.stallAfterHeaders) {
    finish(status);
    conn.Hold();
    return false;
  }
  // Compares the high-water mark, not the current count, so once enough requests have overlapped,
  // later bodies pass at once until ClearLog lowers the mark. The lock is released between polls
  // so that other connections can be counted, and the 10 second limit frees the body when too few
  // arrive.
  if (opt.holdBodiesUntilConcurrent > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_maxActive >= opt.holdBodiesUntilConcurrent) break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (opt.idleTimeoutMs > 0) conn.SetSendTimeout(std::chrono::milliseconds(opt.idleTimeoutMs));

  // With chunked encoding, cutAfterBytes counts the chunk framing as well as the file's bytes.
  std::string wire = opt.noLength ? Chunked(file) : file;
  bool cutThis = opt.cutFirstRequests < 0 || getNumber <= opt.cutFirstRequests;
  // cutOnce replaces the decision above. Each listed name is cut on its first transfer that gets
  // this far and recorded in m_cutDone, so the retry is served whole. The cut falls at half of
  // what is being sent: 5 bytes of 10. opt is this request's copy, so the change does not reach
  // other requests.
  if (!opt.cutOnce.empty()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string name = path.rfind("/f/", 0) == 0 ? path.substr(3) : path;
    cutThis = std::find(opt.cutOnce.begin(), opt.cutOnce.end(), name) != opt.cutOnce.end() &&
              std::find(m_cutDone.begin(), m_cutDone.end(), name) == m_cutDone.end();
    if (cutThis) {
      m_cutDone.push_back(name);
      opt.cutAfterBytes = static_cast<int64_t>(file.size() / 2);
    }
  }
  // A cut at or beyond the end is no cut: with cutAfterBytes 10, a body of 10 bytes goes out
  // whole.
  if (cutThis && opt.cutAfterBytes >= 0 && static_cast<size_t>(opt.cutAfterBytes) < wire.size()) {
    conn.SendThrottled(wire.substr(0, static_cast<size_t>(opt.cutAfterBytes)), opt.throttleBytesPerSec,
                       &entry.bytesSent);
    conn.Reset();
    return finish(status);
  }
  // Holds back the last byte. The client cannot have a complete body before lastSend has counted
  // this request out, however slow the rest was. An empty body skips both sends.
  bool sentAll =
      wire.empty() || conn.SendThrottled(wire.substr(0, wire.size() - 1), opt.throttleBytesPerSec, &entry.bytesSent);
  if (sentAll && !wire.empty()) {
    lastSend();
    sentAll = conn.Send(wire.substr(wire.size() - 1));
    if (sentAll) entry.bytesSent += 1;
  }
  if (!sentAll) conn.Reset();
  return finish(status);
}

namespace {

// Wall-clock time for the log. It may jump when the system clock is set, so the pacing in
// ServeTree uses steady_clock instead.
int64_t NowEpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes a request path; false on a bad escape or a NUL byte.
bool DecodePath(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both digits have to be there: "%41" becomes 'A' (4 * 16 + 1 = 65), while a trailing "%4"
      // is refused.
      if (i + 2 >= in.size()) return false;
      const int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Catches a raw NUL as well as "%00". The decoded path is later used as a C string, which
    // would end early at that byte.
    if (c == '\0') return false;
    out.push_back(c);
  }
  return true;
}

// The file under root that a decoded path names, or "" when it leaves the
// root (".." parts, links), is not a regular file, or does not exist.
std::string ResolveInside(const std::string& root, const std::string& decoded) {
  if (decoded.empty() || decoded[0] != '/') return "";
  size_t start = 1;
  while (start <= decoded.size()) {
    size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    // Refuses ".." only as a whole part: "/a/../b" fails even though it would stay inside, while
    // "/a..b" passes.
    if (decoded.compare(start, end - start, "..") == 0 && end - start == 2) return "";
    start = end + 1;
  }
  std::error_code ec;
  // Both paths are made canonical, so a root that is itself reached through a link still matches,
  // and a link leading out of the root shows its real target. A missing file sets ec.
  const std::filesystem::path base = std::filesystem::canonical(root, ec);
  if (ec) return "";
  const std::filesystem::path real = std::filesystem::canonical(base.string() + decoded, ec);
  if (ec) return "";
  // The slash keeps a root "/srv/a" from accepting "/srv/ab/x".
  const std::string baseText = base.string() + "/";
  if (real.string().compare(0, baseText.size(), baseText) != 0) return "";
  struct stat st {};
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  return real.string();
}

}  // namespace

// Serves one request from the root folder. Since the path is counted in m_pathActive near the top,
// each return after that has to go through finish exactly once, directly or by way of sendSmall,
// or the count would stay too high.
void DownloadServer::ServeTree(RawConnection& conn, const RawRequest& req, LogEntry& entry, size_t logIndex,
                               bool& active) {
  const bool head = req.method == "HEAD";
  std::string path = req.target;
  const size_t q = path.find('?');
  if (q != std::string::npos) path.erase(q);
  std::string decoded;
  const bool decodedOk = DecodePath(path, decoded);
  // A path that does not decode is logged and matched against the rules as it came, then answered
  // with 404.
  entry.decodedPath = decodedOk ? decoded : path;
  entry.startMs = NowEpochMs();

  PathRule rule;
  bool cutThis = false;
  std::string root;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    root = m_root;
    for (size_t i = 0; i < m_rules.size(); ++i) {
      // The first matching rule wins, so narrow patterns belong before broad ones. Without flags
      // '*' also matches '/', so "*.zip" covers "/a/b.zip".
      if (fnmatch(m_rules[i].glob.c_str(), entry.decodedPath.c_str(), 0) != 0) continue;
      rule = m_rules[i];
      if (!head) {
        // Counted per rule, so all paths matching it share the number. With cutFirstRequests 1 the
        // first GET is cut and the next is whole; a negative value cuts them all. HEAD requests do
        // not use up a cut.
        const int n = ++m_ruleGets[i];
        cutThis = rule.cutAfterBytes >= 0 && (rule.cutFirstRequests < 0 || n <= rule.cutFirstRequests);
      }
      break;
    }
    const int now = ++m_pathActive[entry.decodedPath];
    int& high = m_pathMax[entry.decodedPath];
    high = std::max(high, now);
    // Stores the decoded path and start time now, so they can be read while the transfer is still
    // running.
    if (logIndex < m_log.size()) m_log[logIndex] = entry;
  }
  auto finish = [&](int status) {
    entry.status = status;
    entry.endMs = NowEpochMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_pathActive[entry.decodedPath];
    // The highest overlap on this path since the counts began or ClearLog last ran, which may be
    // older than this request.
    entry.pathHighWater = m_pathMax[entry.decodedPath];
    if (logIndex < m_log.size()) m_log[logIndex] = entry;
    if (active) --m_active;
    active = false;
  };
  auto sendSmall = [&](int status, const char* reason, const std::string& text) {
    conn.Send(Head(status, reason, {"Content-Type: text/plain", "Content-Length: " + std::to_string(text.size())}) +
              (head ? "" : text));
    if (!head) entry.bytesSent = static_cast<int64_t>(text.size());
    finish(status);
  };

  if (req.method != "GET" && !head) return sendSmall(405, "Method Not Allowed", "method");
  const std::string file = decodedOk ? ResolveInside(root, decoded) : std::string();
  // Comes before the rule's status, so a missing file is 404 even when a matching rule sets
  // another status.
  if (file.empty()) return sendSmall(404, "Not Found", "missing");
  if (rule.status != 0) return sendSmall(rule.status, rule.status == 404 ? "Not Found" : "Error", "switched");
  if (rule.stall) {
    finish(0);
    conn.Hold();
    return;
  }
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return sendSmall(404, "Not Found", "missing");
  }
  // The size comes from the opened descriptor, so it belongs to the file being read even if the
  // name is replaced meanwhile.
  const int64_t size = st.st_size;
  int64_t first = 0, last = size - 1;
  int status = 200;
  std::vector<std::string> lines{"Content-Type: application/octet-stream", "Accept-Ranges: bytes"};
  if (!entry.range.empty()) {
    const std::string& range = entry.range;
    const size_t dash = range.find('-');
    // Unlike the files in memory, other units are refused here instead of ignored, and so are
    // lists of ranges.
    if (range.rfind("bytes=", 0) != 0 || dash == std::string::npos || range.find(',') != std::string::npos) {
      close(fd);
      return sendSmall(416, "Range Not Satisfiable", "");
    }
    first = std::strtoll(range.c_str() + 6, nullptr, 10);
    if (dash + 1 < range.size())
      last = std::min<int64_t>(std::strtoll(range.c_str() + dash + 1, nullptr, 10), size - 1);
    // A dash at index 6 is the suffix form "bytes=-5", which is not served. On an empty file every
    // range fails, because first is never below 0.
    if (dash == 6 || first >= size || last < first) {
      close(fd);
      conn.Send(
          Head(416, "Range Not Satisfiable", {"Content-Range: bytes */" + std::to_string(size), "Content-Length: 0"}));
      return finish(416);
    }
    status = 206;
    lines.push_back("Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                    std::to_string(size));
  }
  const int64_t length = size == 0 ? 0 : last - first + 1;
  lines.push_back("Content-Length: " + std::to_string(length));
  if (!conn.Send(Head(status, status == 206 ? "Partial Content" : "OK", lines)) || head) {
    close(fd);
    return finish(status);
  }

  // Body in pieces of at most 64 KiB, paced over the whole body when throttled.
  const size_t piece = rule.throttleBytesPerSec > 0
                           ? std::max<size_t>(1, std::min<size_t>(65536, rule.throttleBytesPerSec / 20))
                           : 65536;
  // Pacing measures from here. A throttled piece is about a twentieth of a second's data, 5000
  // bytes at 100000 per second, and at least 1 byte so that very low rates still move.
  const auto start = std::chrono::steady_clock::now();
  std::string buffer;
  int64_t offset = first;
  int64_t sent = 0;
  bool ok = true;
  while (ok && offset <= last && length > 0) {
    int64_t want = std::min<int64_t>(static_cast<int64_t>(piece), last - offset + 1);
    // With cutAfterBytes 100000 and full pieces the body goes out as 65536 and 34464 bytes; then
    // want is 0 and the loop ends with ok still true.
    if (cutThis) want = std::min<int64_t>(want, rule.cutAfterBytes - sent);
    if (want <= 0) break;
    buffer.resize(static_cast<size_t>(want));
    const ssize_t got = pread(fd, &buffer[0], static_cast<size_t>(want), offset);
    // The file became shorter than the announced length, so the transfer has to end as a failure.
    if (got <= 0) {
      ok = false;
      break;
    }
    buffer.resize(static_cast<size_t>(got));
    // flipOffset counts from the start of the file, not of the range, so a range that leaves that
    // byte out arrives unchanged. Only the buffer is altered, not the file.
    if (rule.flipOffset >= offset && rule.flipOffset < offset + got) {
      buffer[static_cast<size_t>(rule.flipOffset - offset)] ^= static_cast<char>(0xFF);
    }
    if (!conn.Send(buffer)) {
      ok = false;
      break;
    }
    offset += got;
    sent += got;
    entry.bytesSent = sent;
    // The due time comes from all bytes sent so far: 50000 bytes at 100000 per second are due 500
    // ms after the start. One late sleep therefore shortens the next instead of adding up. No wait
    // follows the final piece, and a SleepFor that returns false ends the transfer.
    if (rule.throttleBytesPerSec > 0 && offset <= last) {
      const auto due =
          start + std::chrono::microseconds(sent * 1000000 / static_cast<int64_t>(rule.throttleBytesPerSec));
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
      if (wait.count() > 0 && !m_server.SleepFor(wait)) ok = false;
    }
  }
  close(fd);
  // A cut ends with a plain close, so the client keeps every byte sent before
  // it (a reset could discard bytes still unread in its buffer).
  if (!ok) conn.Reset();
  finish(status);
}

}  // namespace testsupport
