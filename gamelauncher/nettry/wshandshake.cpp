// The WebSocket opening handshake of the diagnosis (see wshandshake.h).
#include "gamelauncher/nettry/wshandshake.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdlib>
#include <memory>

#include "platform/sysinfo.h"

namespace {

std::string Base64(const unsigned char* data, size_t size) {
  // Room for the padded text and the terminating NUL that EVP_EncodeBlock writes: 16 bytes need 4
  // * 6 + 1 = 25. The returned length leaves out the NUL, so the resize cuts it off.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(size));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size() ||
        std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies one part out of the parsed URL and frees libcurl's string. present tells a missing part
// from an empty one.
std::string UrlPart(CURLU* url, CURLUPart part, bool& present) {
  char* value = nullptr;
  present = curl_url_get(url, part, &value, 0) == CURLUE_OK && value != nullptr;
  std::string text = present ? value : "";
  curl_free(value);
  return text;
}

}  // namespace

std::string MapWebSocketScheme(const std::string& target) {
  if (StartsWithNoCase(target, "ws://")) return "http://" + target.substr(5);
  if (StartsWithNoCase(target, "wss://")) return "https://" + target.substr(6);
  return target;
}

// Each handshake needs a fresh key, since the answer is checked against it. 16 bytes give 24
// characters.
std::string MakeWebSocketKey() {
  unsigned char nonce[16];
  if (!platform::GetRandomBytes(nonce, sizeof nonce)) return "";
  return Base64(nonce, sizeof nonce);
}

std::string WebSocketAcceptFor(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-1 yields 20 bytes, so the accept value has 28 characters. A failed digest gives "", which
  // CheckWebSocketAnswer refuses.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1) return "";
  return Base64(digest, length);
}

std::string BuildWebSocketRequest(const std::string& urlText, const std::string& key) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, urlText.c_str(), CURLU_DEFAULT_SCHEME) != CURLUE_OK) return "";
  bool present = false;
  const std::string host = UrlPart(url.get(), CURLUPART_HOST, present);
  if (!present || host.empty()) return "";
  // Without a default-port flag libcurl returns a port only if the URL names one; otherwise Host
  // carries the name alone.
  const std::string port = UrlPart(url.get(), CURLUPART_PORT, present);
  std::string path = UrlPart(url.get(), CURLUPART_PATH, present);
  if (path.empty()) path = "/";
  const std::string query = UrlPart(url.get(), CURLUPART_QUERY, present);
  if (present) path += "?" + query;
  std::string request = "GET " + path + " HTTP/1.1\r\n";
  request += "Host: " + host + (port.empty() ? "" : ":" + port) + "\r\n";
  request += "Upgrade: websocket\r\n";
  request += "Connection: Upgrade\r\n";
  request += "Sec-WebSocket-Version: 13\r\n";
  request += "Sec-WebSocket-Key: " + key + "\r\n\r\n";
  return request;
}

bool CheckWebSocketAnswer(const std::string& head, const std::string& key, int& status) {
  // Set first, so each early return below leaves the status as unreadable.
  status = -1;
  const size_t lineEnd = head.find("\r\n");
  const std::string statusLine = head.substr(0, lineEnd);
  if (!StartsWithNoCase(statusLine, "HTTP/")) return false;
  const size_t blank = statusLine.find(' ');
  if (blank == std::string::npos) return false;
  const char* digits = statusLine.c_str() + blank + 1;
  // strtol would also accept leading blanks or a sign, so the first character must be a digit.
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
  char* end = nullptr;
  const long code = std::strtol(digits, &end, 10);
  // Requires exactly three digits: "99" and "1010" are refused, "101 Switching Protocols" gives
  // 101.
  if (end - digits != 3) return false;
  status = static_cast<int>(code);
  if (status != 101) return false;

  std::string accept;
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    const std::string line = head.substr(pos, next - pos);
    pos = next + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The name has 20 characters, so a colon at index 20 rules out longer names with the same
    // start. If the header is repeated, the last one counts.
    if (StartsWithNoCase(line, "Sec-WebSocket-Accept") && colon == 20) accept = Trim(line.substr(colon + 1));
  }
  const std::string expected = WebSocketAcceptFor(key);
  // Without the test for empty, a failed digest would match an answer that has no accept header.
  return !expected.empty() && accept == expected;
}
