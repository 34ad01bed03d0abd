// File server for download tests, on the raw HTTP core (plain or TLS).
//
//   testsupport::DownloadServer server;              // plain; UseTls(...) for https
//   server.AddFile("pkg.bin", bytes);
//   ASSERT_TRUE(server.Start());
//   std::string url = server.FileUrl("pkg.bin");    // http://127.0.0.1:<port>/f/pkg.bin
//   server.Configure([](auto& o) { o.throttleBytesPerSec = 512 * 1024; });
//   auto log = server.Log();                         // one entry per request
//
// GET/HEAD /f/<name> answer 200 with Content-Length (HEAD: headers only); a
// "Range: bytes=N-" or "bytes=N-M" answers 206 with Content-Range; an unknown
// name or a range past the end answers 404 / 416. Every answer closes the
// connection unless Options::keepAlive. Switches (Options) make the server misbehave in one way each.
// Options may be changed at any time; each request reads them once at its start.
//
// ServeFolder(root) also serves a folder tree from disk at "/": the path is
// percent-decoded, ".." parts, NUL bytes and links leading out of the root
// answer 404, and bodies are read in at most 64 KiB pieces. PathRules switch
// misbehaviours per path glob (fnmatch, "*" also matches "/") for the folder
// tree: status, close after N bytes for the first k GETs, throttle, one flipped byte,
// silence.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/raw_http_server.h"
#include "tests/support/test_bytes.h"

namespace testsupport {

class DownloadServer {
 public:
  struct Options {
    size_t throttleBytesPerSec = 0;  // body send rate; 0 = as fast as possible
    int64_t cutAfterBytes = -1;      // GET: send this many body bytes, then reset the connection
    bool ignoreRange = false;        // answer Range requests with 200 and the whole file
    bool noLength = false;           // GET chunked, HEAD without Content-Length
    bool head404 = false;            // HEAD -> 404 (GET still works)
    bool get503Body = false;         // HEAD fine, GET -> 503 with an HTML body
    bool headRedirectLen0 = false;   // HEAD -> 302 (Content-Length: 0) to the same file under "?moved"
    bool headLength0 = false;        // HEAD -> 200 with Content-Length: 0 (GET still sends the file)
    std::string headLengthText;      // HEAD -> 200 with this Content-Length text when not empty
    bool badContentRange = false;    // 206 whose Content-Range starts one byte after the asked offset
    bool redirect = false;           // every request without "?moved" -> 302 to "...?moved"
    // Further switches, one misbehaviour each:
    int headStatus = 0;                  // HEAD answers this status (with the usual headers); 0 = normal
    bool stallHead = false;              // HEAD: read the request, never answer
    bool stallAfterHeaders = false;      // GET: send the head, then never a body byte
    std::string acceptRanges = "bytes";  // Accept-Ranges value; "" = no such header
    std::string contentMd5;              // Content-MD5 header value when not empty
    int redirectHops = 0;                // n 302 hops (".../f/x?hop=k") before the file
    bool redirectLoop = false;           // 302 to itself, for ever
    std::string redirectLocation;        // when set, the first request gets 302 to this Location
    int cutFirstRequests = -1;           // cutAfterBytes applies to the first k GETs only; -1 = all
    int64_t overDeliverBytes = 0;        // a 206 carries this many extra bytes (counted in Content-Length)
    bool gzip206 = false;                // a 206 says "Content-Encoding: gzip" and sends other bytes
    int fail503First = 0;                // the first k GETs answer 503 with an HTML body
    std::string swapTo;                  // after swapAfterGets GETs, serve this file's bytes instead
    int swapAfterGets = -1;
    int idleTimeoutMs = 0;             // GET: drop the connection when the client stops reading this long
    bool keepAlive = false;            // in-memory files: keep the connection open for the next request
    std::vector<std::string> cutOnce;  // names whose first GET is reset after half its body
    // GET: the body waits until this many connections have been open at once
    // (10 s at most), so a test of parallel transfers does not hang on timing.
    int holdBodiesUntilConcurrent = 0;
  };
  // One misbehaviour set for the folder-tree paths matching glob; the first
  // matching rule applies.
  struct PathRule {
    std::string glob;
    int status = 0;                  // answer this status (GET and HEAD) with a short body; 0 = normal
    int64_t cutAfterBytes = -1;      // GET: reset the connection after this many body bytes
    int cutFirstRequests = -1;       // ... for the first k matching GETs only; -1 = all
    size_t throttleBytesPerSec = 0;  // body send rate; 0 = as fast as possible
    int64_t flipOffset = -1;         // XOR 0xFF into the byte at this file offset, in passing
    bool stall = false;              // read the request, never answer (until the client or Stop ends it)
  };
  struct LogEntry {
    std::string method, path, range, userAgent, acceptEncoding;
    int status = 0;
    int64_t bytesSent = 0;           // body bytes
    std::string decodedPath;         // folder tree: the percent-decoded path
    int64_t startMs = 0, endMs = 0;  // milliseconds since 1970: request read, answer ended
    int pathHighWater = 0;           // most requests for this path at once, when this one ended
  };

  DownloadServer();
  bool UseTls(const std::string& certFile, const std::string& keyFile) { return m_server.UseTls(certFile, keyFile); }
  bool Start() { return m_server.Start(); }
  void Stop() { m_server.Stop(); }
  int port() const { return m_server.port(); }
  std::string Url(const std::string& path) const { return m_server.Url(path); }
  std::string FileUrl(const std::string& name) const { return m_server.Url("/f/" + name); }

  void AddFile(const std::string& name, std::string bytes);
  // Serve this folder at "/" (call before Start; "" = none).
  void ServeFolder(const std::string& root);
  // Replaces the rules; their per-rule GET counts start again from 0.
  void SetPathRules(std::vector<PathRule> rules);
  // Most requests for each decoded path at once since the last ClearLog.
  std::map<std::string, int> PathHighWater() const;
  void Configure(const std::function<void(Options&)>& change);
  Options options() const;
  // Entries appear when a request has been read; status and bytesSent are
  // filled in when its answer ends.
  std::vector<LogEntry> Log() const;
  // Requests with this method so far.
  int CountRequests(const std::string& method) const;
  void ClearLog();
  // Most connections open at the same time since the last ClearLog.
  int MaxConcurrent() const;
  // TCP connections accepted / TLS handshakes that resumed no session, since Start.
  int AcceptedCount() const { return m_server.AcceptedCount(); }
  int FullHandshakeCount() const { return m_server.FullHandshakeCount(); }
  // Connections being served now (wait for 0 before ClearLog after a cut run).
  int ActiveConnections() const;

 private:
  void Handle(RawConnection& conn);
  // True when the connection may carry another request.
  bool HandleRequest(RawConnection& conn, bool& active);
  void ServeTree(RawConnection& conn, const RawRequest& req, LogEntry& entry, size_t logIndex, bool& active);
  mutable std::mutex m_mutex;
  std::map<std::string, std::string> m_files;
  Options m_options;
  std::vector<LogEntry> m_log;
  int m_gets = 0;
  std::vector<std::string> m_cutDone;
  int m_active = 0;
  int m_maxActive = 0;
  std::string m_root;
  std::vector<PathRule> m_rules;
  std::vector<int> m_ruleGets;
  std::map<std::string, int> m_pathActive, m_pathMax;
  RawHttpServer m_server;
};

}  // namespace testsupport
