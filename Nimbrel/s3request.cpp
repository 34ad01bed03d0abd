// URL, key and error-body helpers of the S3 PutObject; no I/O.
#include "Nimbrel/s3request.h"

#include <cstdio>

#include "platform/ascii.h"

namespace s3request {
namespace {

// Storage credentials and an object key become the URL and signing parameter of a PUT, and error
// replies become a message and a retry decision. CheckCredentials and IsValidObjectKey belong
// before BuildObjectUrl, which returns an empty URL for an endpoint that does not parse. The check
// and the URL builder share ParseEndpoint, so they accept the same endpoints. Characters are
// tested against ASCII ranges, so the result does not depend on the locale.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

struct Endpoint {
  std::string scheme;
  std::string authority;  // host[:port]
};

// Splits "[scheme://]host[:port][/]"; false for anything else.
bool ParseEndpoint(const std::string& endpoint, Endpoint& out) {
  std::string rest = endpoint;
  out.scheme = "https";
  const auto sep = rest.find("://");
  if (sep != std::string::npos) {
    out.scheme = rest.substr(0, sep);
    out.scheme = platform::AsciiLower(out.scheme);
    if (out.scheme != "http" && out.scheme != "https") return false;
    rest = rest.substr(sep + 3);
  }
  // Removes one slash only, so "host//" still holds a "/" and is refused below.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty()) return false;
  for (unsigned char c : rest) {
    // These characters would change how the finished URL splits: "@" would turn the text before it
    // into user info, and "?" or "#" would end the path before the key.
    if (c <= ' ' || c == 0x7f || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\' || c == '%') return false;
  }
  out.authority = rest;
  return true;
}

std::string XmlElement(const std::string& body, const std::string& name) {
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  // A plain search for the first bare start tag: one with attributes is not found, and a missing
  // end tag gives an empty text.
  const auto start = body.find(open);
  if (start == std::string::npos) return "";
  const auto end = body.find(close, start + open.size());
  if (end == std::string::npos) return "";
  std::string raw = body.substr(start + open.size(), end - start - open.size());
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string text;
  // A single pass, so decoded text is not decoded again: "&amp;lt;" becomes "&lt;" and stays so.
  // Entities outside the table are copied unchanged.
  for (size_t i = 0; i < raw.size();) {
    bool replaced = false;
    if (raw[i] == '&') {
      for (const auto& e : kEntities) {
        const std::string entity = e.entity;
        if (raw.compare(i, entity.size(), entity) == 0) {
          text += e.c;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) text += raw[i++];
  }
  return text;
}

}  // namespace

std::string CheckCredentials(const StorageCredentials& credentials) {
  if (credentials.accessKeyId.empty()) return "access_key_id";
  if (credentials.secretAccessKey.empty()) return "secret_access_key";
  if (credentials.bucket.empty()) return "bucket";
  // ":" separates the fields of the SigV4 parameter, so one inside the region would shift the
  // service name.
  if (credentials.region.empty() || credentials.region.size() > 64 ||
      credentials.region.find(':') != std::string::npos) {
    return "region";
  }
  for (unsigned char c : credentials.bucket) {
    // EncodeObjectKey leaves "/" as it is, so in a path-style URL a slash here would add a path
    // segment.
    if (c <= ' ' || c == 0x7f || c == '/' || c == '?' || c == '#') return "bucket";
  }
  Endpoint endpoint;
  // An empty endpoint passes, since BuildObjectUrl then forms the AWS host from the region.
  if (!credentials.endpoint.empty() && !ParseEndpoint(credentials.endpoint, endpoint)) return "endpoint";
  return "";
}

bool IsValidObjectKey(const std::string& key) {
  if (key.empty()) return false;
  size_t start = 0;
  while (true) {
    const auto slash = key.find('/', start);
    const std::string segment = key.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Whole segments are compared: "a/../b" fails, while "..a", "a//b" and "a/" pass. For "a/" the
    // last start equals the key's size, where substr still gives an empty segment.
    if (segment == "." || segment == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

std::string EncodeObjectKey(const std::string& key) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(key.size() * 3);
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 0x7f: the UTF-8 bytes C3 A9
  // become "%C3%A9".
  for (unsigned char c : key) {
    if (IsUnreserved(c) || c == '/') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0f];
    }
  }
  return encoded;
}

bool IsDnsCompatibleBucket(const std::string& bucket) {
  if (bucket.size() < 3 || bucket.size() > 63) return false;
  bool allDigitsAndDots = true;
  for (size_t i = 0; i < bucket.size(); ++i) {
    const char c = bucket[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '.') return false;
    // Has to precede the dot test, which reads both neighbours: a dot at either end is refused
    // here, so those indexes stay inside the name.
    if ((i == 0 || i + 1 == bucket.size()) && !alnum) return false;
    if (c == '.' && (bucket[i - 1] == '.' || bucket[i - 1] == '-' || bucket[i + 1] == '-')) return false;
    if (!(c >= '0' && c <= '9') && c != '.') allDigitsAndDots = false;
  }
  return !allDigitsAndDots;  // an IPv4-looking name is not a host label
}

std::string BuildObjectUrl(const StorageCredentials& credentials, const std::string& key) {
  Endpoint endpoint;
  if (credentials.endpoint.empty()) {
    endpoint.scheme = "https";
    endpoint.authority =
        credentials.region == "us-east-1" ? "s3.amazonaws.com" : "s3." + credentials.region + ".amazonaws.com";
  } else if (!ParseEndpoint(credentials.endpoint, endpoint)) {
    return "";
  }
  if (IsDnsCompatibleBucket(credentials.bucket)) {
    return endpoint.scheme + "://" + credentials.bucket + "." + endpoint.authority + "/" + EncodeObjectKey(key);
  }
  return endpoint.scheme + "://" + endpoint.authority + "/" + EncodeObjectKey(credentials.bucket) + "/" +
         EncodeObjectKey(key);
}

// Region and service are spelled out so that libcurl need not derive them from the host name,
// which a custom endpoint may not carry.
std::string SigV4Parameter(const std::string& region) { return "aws:amz:" + region + ":s3"; }

std::string ErrorMessageFromBody(const std::string& body, long status) {
  std::string message = XmlElement(body, "Message");
  // An empty element counts as absent, so a 503 with no body ends as "HTTP 503".
  if (message.empty()) message = XmlElement(body, "Code");
  if (message.empty()) message = "HTTP " + std::to_string(status);
  return message;
}

std::string ErrorCodeFromBody(const std::string& body) { return XmlElement(body, "Code"); }

bool IsRetryableStatus(long status, const std::string& errorCode) {
  // The code is tested apart from the status, so SlowDown is retried under any status, while a
  // plain 403 is final.
  return status >= 500 || status == 429 || errorCode == "SlowDown";
}

}  // namespace s3request
