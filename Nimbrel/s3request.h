// Pure pieces of the PutObject request: credential checks, the object URL,
// key encoding, retry classification and the error body's message.
#pragma once

#include <string>

struct StorageCredentials {
  std::string endpoint;
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string bucket;
  std::string region;
};

namespace s3request {

// "" when the credentials can work; otherwise the name of the first field
// that cannot (never its value): empty key id, secret, bucket or region; a
// region with ":" or longer than 64; an endpoint with a path, query, userinfo,
// blank or a scheme other than http/https.
std::string CheckCredentials(const StorageCredentials& credentials);

// False for an empty key or one with "." or ".." segments (libcurl would
// rewrite the path it signs).
bool IsValidObjectKey(const std::string& key);

// Percent-encodes every byte outside A-Za-z0-9 "-._~" and "/" as %XX (upper case).
std::string EncodeObjectKey(const std::string& key);

// S3's rules for a bucket that can be the first label of a host name.
bool IsDnsCompatibleBucket(const std::string& bucket);

// <scheme>://<bucket>.<host[:port]>/<encoded key>; path style
// (<scheme>://<host[:port]>/<bucket>/<key>) for a bucket that is not
// DNS-compatible. Scheme from the endpoint, https when it has none; an empty
// endpoint is AWS's (s3.amazonaws.com for us-east-1, else s3.<region>.amazonaws.com).
// Expects credentials that passed CheckCredentials.
std::string BuildObjectUrl(const StorageCredentials& credentials, const std::string& key);

// "aws:amz:<region>:s3" for CURLOPT_AWS_SIGV4.
std::string SigV4Parameter(const std::string& region);

// The <Message> of an S3 XML error body, else its <Code>, else "HTTP <status>".
std::string ErrorMessageFromBody(const std::string& body, long status);
// The <Code> of an S3 XML error body, or "".
std::string ErrorCodeFromBody(const std::string& body);

// Whether a reply is worth another attempt: 5xx, 429 and "SlowDown".
bool IsRetryableStatus(long status, const std::string& errorCode);

}  // namespace s3request
