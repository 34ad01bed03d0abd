// The HTTP client for one request at a time (see httpconnection.h).
#include "gamelauncher/common/httpconnection.h"

#include <strings.h>

#include <cctype>
#include <memory>

#include "foundation/curlbase.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "gamelauncher/common/netsettings.h"

namespace {

const char kAgent[] = "varnel/1.0.0 (Windows; PC)";

// The length 3 is needed because a plain literal would end at its NUL, and NUL would then not be
// searched for.
bool HasLineBreakOrNul(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// For log lines naming a refused field: control bytes shown as '?'.
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

std::string Trim(const std::string& text) {
  // " a b \r\n" gives "a b", and text of white space only gives an empty string. The casts matter
  // because isspace is undefined for negative char values.
  size_t begin = 0, end = text.size();
  while (begin < end && isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Reporting all bytes as taken keeps the transfer going; any other count would make libcurl fail
// it.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// The write callback's data when the body has a limit.
struct CappedBody {
  HttpResponse* response;
  CurlBodyLimit* limit;
};

// The limit is asked before the append, so a refused block never reaches the body.
size_t WriteCappedBody(char* data, size_t size, size_t count, void* capped) {
  CappedBody* target = static_cast<CappedBody*>(capped);
  const size_t bytes = size * count;
  if (!target->limit->Admit(bytes)) return 0;  // libcurl ends the transfer
  target->response->body.append(data, bytes);
  return bytes;
}

}  // namespace

// Names match without regard to case. The pointer refers into headers, so it holds only while the
// response lives and that field is not removed; null means there is no such field.
const std::string* HttpResponse::Header(const std::string& name) const {
  for (const auto& field : headers) {
    if (field.first.size() == name.size() && strcasecmp(field.first.c_str(), name.c_str()) == 0) return &field.second;
  }
  return nullptr;
}

// A failed handle does not throw: the object stays usable, and its requests answer with
// CURLE_FAILED_INIT.
HttpConnection::HttpConnection(const std::string& baseUrl) : m_curl(MakeCurlEasy()), m_baseUrl(baseUrl) {
  if (m_curl == nullptr) VLOGA("Couldn't initialize curl handle");
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::SetHeader(const std::string& name, const std::string& value) {
  // Each field becomes one line of the request, so a line break inside it would start another
  // header. A refused call leaves an earlier value of the same name in place, and the log shows
  // only the name.
  if (name.empty() || HasLineBreakOrNul(name) || HasLineBreakOrNul(value)) {
    VLOGA("refused request header with a line break or NUL: " + Printable(name));
    return;
  }
  m_headers[name] = value;
}

HttpResponse HttpConnection::Post(const std::string& uri, const std::string& body) {
  // Checked here as well as in PerformRequest because the POST options are set on the handle
  // first.
  if (m_curl == nullptr) {
    HttpResponse response;
    response.code = CURLE_FAILED_INIT;
    response.body = "Connection terminated";
    return response;
  }
  curl_easy_setopt(m_curl.get(), CURLOPT_POST, 1L);
  // libcurl keeps this pointer instead of copying the bytes. That works because Request blocks
  // until the transfer is over, while body is still alive.
  curl_easy_setopt(m_curl.get(), CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(m_curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  return Request(uri);
}

HttpResponse HttpConnection::Request(const std::string& uri) {
  HttpResponse response;
  PerformRequest(uri, response);
  return response;
}

void HttpConnection::PerformRequest(const std::string& uri, HttpResponse& response) {
  // The callbacks append to the body and add to the headers, so a reused response has to start
  // empty.
  response = HttpResponse();
  if (m_curl == nullptr) {
    response.code = CURLE_FAILED_INIT;
    response.body = "Connection terminated";
    return;
  }
  const std::string url = m_baseUrl + uri;
  // A negative m_maxRedirects selects 5; 0 and above are passed on unchanged.
  ApplyCurlBaseline(m_curl.get(), m_maxRedirects < 0 ? 5 : m_maxRedirects);
  curl_easy_setopt(m_curl.get(), CURLOPT_URL, url.c_str());
  // libcurl gets the addresses of limit and capped, so both must stay in scope until
  // curl_easy_perform returns.
  CurlBodyLimit limit(m_maxBodyBytes);
  CappedBody capped{&response, &limit};
  // Discarding takes precedence over a body limit, which is then not applied to the handle. A
  // callback is still installed, as libcurl's default one writes to stdout.
  if (m_discardBody) {
    curl_easy_setopt(m_curl.get(), CURLOPT_WRITEFUNCTION, &DiscardBody);
    curl_easy_setopt(m_curl.get(), CURLOPT_WRITEDATA, nullptr);
  } else if (limit.Active()) {
    limit.Apply(m_curl.get());
    curl_easy_setopt(m_curl.get(), CURLOPT_WRITEFUNCTION, &WriteCappedBody);
    curl_easy_setopt(m_curl.get(), CURLOPT_WRITEDATA, &capped);
  } else {
    curl_easy_setopt(m_curl.get(), CURLOPT_WRITEFUNCTION, &HttpConnection::WriteCallback);
    curl_easy_setopt(m_curl.get(), CURLOPT_WRITEDATA, &response);
  }
  curl_easy_setopt(m_curl.get(), CURLOPT_HEADERFUNCTION, &HttpConnection::HeaderCallback);
  curl_easy_setopt(m_curl.get(), CURLOPT_HEADERDATA, &response);

  std::unique_ptr<curl_slist, SlistDeleter> headerList;
  for (const auto& field : m_headers) {
    // An empty value gives "Name: ", which libcurl takes as an order to leave that header out.
    const std::string line = field.first + ": " + field.second;
    curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
    if (grown == nullptr) break;
    // curl_slist_append returns the same head for a list that already has entries. Without the
    // release, reset would free the very list it is about to hold.
    headerList.release();
    headerList.reset(grown);
  }
  // libcurl does not copy the list, so headerList has to outlive the transfer.
  if (headerList) curl_easy_setopt(m_curl.get(), CURLOPT_HTTPHEADER, headerList.get());

  std::string userPassword;
  if (!m_authUser.empty()) {
    // libcurl splits this at the first colon, so the password may contain colons but the user name
    // may not.
    userPassword = m_authUser + ":" + m_authPassword;
    curl_easy_setopt(m_curl.get(), CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(m_curl.get(), CURLOPT_USERPWD, userPassword.c_str());
  }
  m_errorBuffer[0] = '\0';
  curl_easy_setopt(m_curl.get(), CURLOPT_ERRORBUFFER, m_errorBuffer);
  // A prefix "abc" gives "abc varnel/1.0.0 (Windows; PC)". A "User-Agent" field among m_headers
  // replaces this text in the request.
  const std::string agent = m_userAgentPrefix.empty() ? kAgent : m_userAgentPrefix + " " + kAgent;
  curl_easy_setopt(m_curl.get(), CURLOPT_USERAGENT, agent.c_str());
  if (m_timeoutSeconds != 0) curl_easy_setopt(m_curl.get(), CURLOPT_TIMEOUT, m_timeoutSeconds);
  if (m_followRedirects) curl_easy_setopt(m_curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  // A stalled peer still ends the request when no overall limit is set.
  curl_easy_setopt(m_curl.get(), CURLOPT_LOW_SPEED_LIMIT, 30L);
  // Less than 30 bytes a second for 15 seconds ends the request with CURLE_OPERATION_TIMEDOUT,
  // even when m_timeoutSeconds allows more.
  curl_easy_setopt(m_curl.get(), CURLOPT_LOW_SPEED_TIME, 15L);
  if (m_progress != nullptr) {
    // libcurl calls the progress function only while NOPROGRESS is 0.
    curl_easy_setopt(m_curl.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl.get(), CURLOPT_XFERINFOFUNCTION, m_progress);
    curl_easy_setopt(m_curl.get(), CURLOPT_XFERINFODATA, m_progressData != nullptr ? m_progressData : this);
  }
  if (!m_caFile.empty()) curl_easy_setopt(m_curl.get(), CURLOPT_CAINFO, m_caFile.c_str());
  if (!m_certPath.empty()) curl_easy_setopt(m_curl.get(), CURLOPT_SSLCERT, m_certPath.c_str());
  if (!m_certType.empty()) curl_easy_setopt(m_curl.get(), CURLOPT_SSLCERTTYPE, m_certType.c_str());
  if (!m_keyPath.empty()) curl_easy_setopt(m_curl.get(), CURLOPT_SSLKEY, m_keyPath.c_str());
  if (!m_keyPassword.empty()) curl_easy_setopt(m_curl.get(), CURLOPT_KEYPASSWD, m_keyPassword.c_str());
  if (!m_proxy.empty()) {
    curl_easy_setopt(m_curl.get(), CURLOPT_PROXY, m_proxy.c_str());
    // With the tunnel the proxy gets a CONNECT request for plain http addresses too.
    curl_easy_setopt(m_curl.get(), CURLOPT_HTTPPROXYTUNNEL, 1L);
  }
  if (!m_unixSocket.empty()) curl_easy_setopt(m_curl.get(), CURLOPT_UNIX_SOCKET_PATH, m_unixSocket.c_str());

  CURLcode result = curl_easy_perform(m_curl.get());
  // The limit has to see the result before it is tested, so that a body over the limit can be
  // reported as such.
  result = limit.Outcome(result);
  if (result != CURLE_OK) {
    // code holds either a libcurl code or an HTTP status. Statuses start at 100, so 28 is a
    // libcurl time-out and 404 a server's answer; a libcurl code of 100 or more would be ambiguous
    // and becomes -1. The error text replaces whatever part of the body had arrived.
    response.code = result < 100 ? static_cast<int>(result) : -1;
    response.body = curl_easy_strerror(result);
    VLOGA("request to " + UrlForLog(url) + " failed: curl " + std::to_string(static_cast<int>(result)) + " " +
          response.body +
          (result == CURLE_FILESIZE_EXCEEDED ? " (limit " + std::to_string(m_maxBodyBytes) + " bytes)" : ""));
  } else {
    long status = 0;
    // A completed transfer keeps its status and body even for 404 or 500; judging the status is
    // left to the caller.
    curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &status);
    response.code = static_cast<int>(status);
  }
  // The handle still points at locals of this call and at the caller's POST body. The reset drops
  // those along with the POST mode, so the next request starts from defaults, while open
  // connections stay available for reuse.
  curl_easy_reset(m_curl.get());
}

size_t HttpConnection::WriteCallback(char* data, size_t size, size_t count, void* response) {
  static_cast<HttpResponse*>(response)->body.append(data, size * count);
  return size * count;
}

size_t HttpConnection::HeaderCallback(char* data, size_t size, size_t count, void* response) {
  // libcurl does not end the line with a NUL, so its length comes from size * count.
  const std::string line(data, size * count);
  HttpResponse* r = static_cast<HttpResponse*>(response);
  const size_t colon = line.find(':');
  if (colon == std::string::npos) {
    const std::string key = Trim(line);
    // A status line such as "HTTP/1.1 200 OK" has no colon and is stored whole as a name. The
    // blank line that closes the headers trims to nothing and is skipped.
    if (!key.empty()) r->headers[key] = "present";
  } else {
    r->headers[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
  }
  return size * count;
}

HttpResponse HttpPost(const std::string& url, const std::string& contentType, const std::string& body,
                      const HttpHeaderList& headers, long timeoutSeconds, const std::atomic<bool>* abort,
                      size_t maxBodyBytes) {
  HttpConnection connection("");
  connection.SetTimeout(timeoutSeconds);
  connection.SetMaxBodyBytes(maxBodyBytes);
  if (abort != nullptr) {
    // A flag that is already set answers without any network traffic, with the code an aborted
    // transfer gives.
    if (abort->load()) return HttpResponse{CURLE_ABORTED_BY_CALLBACK, "aborted", {}};
    connection.SetProgressCallback(&AbortWhenFlagged, const_cast<std::atomic<bool>*>(abort));
  }
  for (const auto& pair : headers) connection.SetHeader(pair.first, pair.second);
  // Set after the caller's headers, so contentType wins over a "Content-Type" among them, such as
  // the one from BuildFormHeaders.
  connection.SetHeader("Content-Type", contentType);
  const std::string length = std::to_string(body.size());
  for (const auto& field : connection.headerFields()) {
    // A caller's "Content-Length" of 10 for a 12-byte body is sent as 12; a wrong figure would
    // make the server cut the body or wait for more. With no such field libcurl writes the length
    // itself.
    if (strcasecmp(field.first.c_str(), "Content-Length") == 0 && field.second != length) {
      VLOGA("corrected Content-Length " + field.second + " to the body's " + length + " bytes for " + UrlForLog(url));
      connection.SetHeader(field.first, length);
      break;
    }
  }
  return connection.Post(url, body);
}

HttpHeaderList BuildEventLogHeaders(const std::wstring& signature) {
  // One copy of the settings supplies both ids.
  const NetSettings settings = GetNetSettings();
  return {{"L-App-Id", settings.appId}, {"L-Topic-Id", settings.topicId}, {"L-Sign", UnicodeToUtf8(signature)}};
}

HttpHeaderList BuildFormHeaders(int contentLength) {
  // The length is the caller's figure; HttpPost replaces it when it differs from the body's size.
  return {{"Content-Length", UnicodeToUtf8(FormatWString(L"%d", contentLength))},
          {"Content-Type", "application/x-www-form-urlencoded"},
          {"X-Requested-With", "keep-alive"},
          {"User-Agent", "Mozilla/5.0 Pelloran"}};
}

HttpHeaderList BuildFormHeadersWithUdid(int contentLength, const std::string& udid, const std::string& udid2) {
  HttpHeaderList list = BuildFormHeaders(contentLength);
  list.emplace_back("X-UDID", udid);
  list.emplace_back("X-UDID2", udid2);
  return list;
}
