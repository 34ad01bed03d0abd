// General HTTP client for one request at a time over one libcurl easy handle,
// the blocking POST helper built on it, and the fixed header sets of the
// telemetry and form posts.
//
// Failures are results: HttpResponse::code is the HTTP status, or the libcurl
// code of a failed transfer (-1 for codes of 100 and above) with libcurl's text
// as the body. Request headers and bodies are never logged.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gamelauncher/common/curleasy.h"

struct HttpResponse {
  int code = 0;
  std::string body;
  // Field names exactly as received (HTTP/2 sends them lower-case): look them up with Header().
  std::map<std::string, std::string> headers;

  // Value of the header whose name matches case-insensitively, or null.
  const std::string* Header(const std::string& name) const;
};

// (name, value) pairs in insertion order; duplicates allowed.
using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

class HttpConnection {
 public:
  // Signature of CURLOPT_XFERINFOFUNCTION; data defaults to the connection.
  using ProgressCallback = int (*)(void* data, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                                   curl_off_t ulNow);

  explicit HttpConnection(const std::string& baseUrl);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // The body is not copied: it must stay alive until the call returns.
  HttpResponse Post(const std::string& uri, const std::string& body);
  HttpResponse Request(const std::string& uri);
  void PerformRequest(const std::string& uri, HttpResponse& response);

  static size_t WriteCallback(char* data, size_t size, size_t count, void* response);
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* response);

  // A field whose name or value holds CR, LF or NUL is refused (logged by name).
  void SetHeader(const std::string& name, const std::string& value);
  const std::map<std::string, std::string>& headerFields() const { return m_headers; }
  void SetTimeout(long seconds) { m_timeoutSeconds = seconds; }
  void SetFollowRedirects(bool follow, long maxRedirects = -1) {
    m_followRedirects = follow;
    m_maxRedirects = maxRedirects;
  }
  void SetNoSignal(bool noSignal) { m_noSignal = noSignal; }
  // A longer answer body (announced or received) ends the transfer with
  // CURLE_FILESIZE_EXCEEDED and no body; 0 = no limit.
  void SetMaxBodyBytes(size_t bytes) { m_maxBodyBytes = bytes; }
  // The answer body is read and dropped (the result's body stays empty): for
  // requests where only the status counts, whatever length the server sends.
  void SetDiscardBody(bool discard) { m_discardBody = discard; }
  void SetProgressCallback(ProgressCallback callback, void* data) {
    m_progress = callback;
    m_progressData = data;
  }
  void SetBasicAuth(const std::string& user, const std::string& password) {
    m_authUser = user;
    m_authPassword = password;
  }
  void SetUserAgentPrefix(const std::string& prefix) { m_userAgentPrefix = prefix; }
  void SetCaFile(const std::string& path) { m_caFile = path; }
  void SetClientCertificate(const std::string& certPath, const std::string& certType, const std::string& keyPath,
                            const std::string& keyPassword) {
    m_certPath = certPath;
    m_certType = certType;
    m_keyPath = keyPath;
    m_keyPassword = keyPassword;
  }
  void SetProxy(const std::string& uri) { m_proxy = uri; }
  void SetUnixSocketPath(const std::string& path) { m_unixSocket = path; }

 private:
  CurlEasy m_curl;
  std::string m_baseUrl;
  std::map<std::string, std::string> m_headers;
  long m_timeoutSeconds = 0;
  bool m_followRedirects = false;
  long m_maxRedirects = -1;
  bool m_noSignal = false;
  size_t m_maxBodyBytes = 0;
  bool m_discardBody = false;
  ProgressCallback m_progress = nullptr;
  void* m_progressData = nullptr;
  std::string m_authUser, m_authPassword;
  std::string m_userAgentPrefix;
  std::string m_caFile;
  std::string m_certPath, m_certType, m_keyPath, m_keyPassword;
  std::string m_proxy;
  std::string m_unixSocket;
  char m_errorBuffer[CURL_ERROR_SIZE] = {};
};

// One blocking POST on a fresh connection. Header pairs are applied in list
// order (a later duplicate wins); contentType replaces any "Content-Type" pair;
// a "Content-Length" pair is corrected to body's byte length when it differs.
// abort (may be null): once set, the transfer ends at libcurl's next progress
// call (within about a second) with CURLE_ABORTED_BY_CALLBACK.
// maxBodyBytes: as HttpConnection::SetMaxBodyBytes (0 = no limit).
HttpResponse HttpPost(const std::string& url, const std::string& contentType, const std::string& body,
                      const HttpHeaderList& headers, long timeoutSeconds, const std::atomic<bool>* abort = nullptr,
                      size_t maxBodyBytes = 0);

// "L-App-Id", "L-Topic-Id" (from NetSettings), "L-Sign" = the signature in UTF-8.
HttpHeaderList BuildEventLogHeaders(const std::wstring& signature);
// "Content-Length", "Content-Type", "X-Requested-With", "User-Agent" of the form posts.
HttpHeaderList BuildFormHeaders(int contentLength);
// BuildFormHeaders, then "X-UDID" and "X-UDID2" (empty values are not sent by libcurl).
HttpHeaderList BuildFormHeadersWithUdid(int contentLength, const std::string& udid, const std::string& udid2);
