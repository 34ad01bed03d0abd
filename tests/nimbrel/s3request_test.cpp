// URL building, key encoding, credential checks and error bodies of the PutObject.
#include <gtest/gtest.h>

#include "Nimbrel/s3request.h"

namespace {

// Runs the s3request functions over tables of inputs and expected results, without any network.
// Creds fixes the key id and secret, so a row varies only endpoint, bucket and region; the
// credentials then go to BuildObjectUrl or CheckCredentials. The trace set in the table loops
// names the failing row.
StorageCredentials Creds(const std::string& endpoint, const std::string& bucket, const std::string& region) {
  StorageCredentials c;
  c.endpoint = endpoint;
  c.accessKeyId = "AKID";
  c.secretAccessKey = "SECRET";
  c.bucket = bucket;
  c.region = region;
  return c;
}

TEST(S3Request, ObjectUrls) {
  const struct {
    const char* name;
    StorageCredentials creds;
    const char* key;
    const char* url;
  } rows[] = {
      {"empty endpoint, us-east-1", Creds("", "dumps", "us-east-1"), "a/b.dmp",
       "https://dumps.s3.amazonaws.com/a/b.dmp"},
      {"empty endpoint, other region", Creds("", "dumps", "eu-west-1"), "k",
       "https://dumps.s3.eu-west-1.amazonaws.com/k"},
      {"scheme and port", Creds("http://s3.localhost:9000", "dumps", "r"), "k", "http://dumps.s3.localhost:9000/k"},
      {"no scheme means https", Creds("oss-cn-hangzhou.aliyuncs.com", "dumps", "r"), "k",
       "https://dumps.oss-cn-hangzhou.aliyuncs.com/k"},
      {"trailing slash only", Creds("HTTPS://s3.example.com/", "dumps", "r"), "k", "https://dumps.s3.example.com/k"},
      {"non-DNS bucket goes path style", Creds("http://s3.localhost:9000", "My_Bucket", "r"), "a b",
       "http://s3.localhost:9000/My_Bucket/a%20b"},
      {"IPv4-looking bucket goes path style", Creds("http://h", "192.168.1.1", "r"), "k", "http://h/192.168.1.1/k"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(s3request::BuildObjectUrl(row.creds, row.key), row.url);
  }
}

// Encoding goes byte by byte, so one three-byte UTF-8 character becomes three escapes, while "/"
// stays as the separator. A "%" is escaped too: "%2F" turns into "%252F", so a key is never taken
// as already encoded.
TEST(S3Request, KeyEncoding) {
  const struct {
    const char* key;
    const char* encoded;
  } rows[] = {
      {"a b", "a%20b"},
      {"a+b", "a%2Bb"},
      {"x~y-_.z", "x~y-_.z"},
      {"tool/pcgame/\xE4\xB8\xAD.dmp", "tool/pcgame/%E4%B8%AD.dmp"},
      {"%2F?#&=", "%252F%3F%23%26%3D"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(s3request::EncodeObjectKey(row.key), row.encoded);
  }
}

// Only a whole segment of one or two dots is refused, since URL normalisation would drop it and
// address another object. Dots within a longer segment ("a..b", "...") and empty segments ("a//b")
// pass.
TEST(S3Request, KeysWithDotSegmentsOrEmptyAreRefused) {
  for (const char* bad : {"", ".", "..", "a/../b", "a/./b", "a/..", "../a"}) {
    EXPECT_FALSE(s3request::IsValidObjectKey(bad)) << bad;
  }
  for (const char* good : {"a", "a/b.dmp", "...", "a/.x/b", "a..b", "a//b"}) {
    EXPECT_TRUE(s3request::IsValidObjectKey(good)) << good;
  }
}

// An empty result means the credentials pass. With everything empty the key id is reported first,
// so the checks stop at one field. Comparing the whole result also proves that no part of a value,
// such as the password in an endpoint, gets into it.
TEST(S3Request, CredentialChecksNameTheFieldNeverTheValue) {
  const struct {
    const char* name;
    StorageCredentials creds;
    const char* field;
  } rows[] = {
      {"good", Creds("http://s3.localhost:1", "dumps", "eu-west-1"), ""},
      {"good without endpoint", Creds("", "dumps", "eu-west-1"), ""},
      {"all empty (unknown type)", StorageCredentials{}, "access_key_id"},
      {"region with colon", Creds("", "dumps", "eu:west"), "region"},
      {"region too long", Creds("", "dumps", std::string(65, 'r')), "region"},
      {"empty region", Creds("", "dumps", ""), "region"},
      {"empty bucket", Creds("", "", "r"), "bucket"},
      {"endpoint with path", Creds("http://h/path", "dumps", "r"), "endpoint"},
      {"endpoint with userinfo", Creds("http://user:pw@h", "dumps", "r"), "endpoint"},
      {"endpoint with query", Creds("h?x=1", "dumps", "r"), "endpoint"},
      {"endpoint with other scheme", Creds("ftp://h", "dumps", "r"), "endpoint"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(s3request::CheckCredentials(row.creds), row.field);
  }
  // Creds fills in a secret every time, so this case has to clear it by hand.
  StorageCredentials noSecret = Creds("", "dumps", "r");
  noSecret.secretAccessKey.clear();
  EXPECT_EQ(s3request::CheckCredentials(noSecret), "secret_access_key");
}

// The message comes from <Message> with its entities decoded, else from <Code>, else from the
// status, as in "HTTP 502". The code has no such fallback and stays empty.
TEST(S3Request, ErrorBodies) {
  const struct {
    const char* name;
    const char* body;
    long status;
    const char* message;
    const char* code;
  } rows[] = {
      {"message", "<Error><Code>SignatureDoesNotMatch</Code><Message>sig &amp; &quot;x&quot;</Message></Error>", 403,
       "sig & \"x\"", "SignatureDoesNotMatch"},
      {"code only", "<?xml version=\"1.0\"?><Error><Code>SlowDown</Code></Error>", 503, "SlowDown", "SlowDown"},
      {"not XML", "<html>Bad Gateway</html>", 502, "HTTP 502", ""},
      {"empty", "", 301, "HTTP 301", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(s3request::ErrorMessageFromBody(row.body, row.status), row.message);
    EXPECT_EQ(s3request::ErrorCodeFromBody(row.body), row.code);
  }
  EXPECT_TRUE(s3request::IsRetryableStatus(503, ""));
  EXPECT_TRUE(s3request::IsRetryableStatus(429, ""));
  // Status 400 is retried here on the strength of its code, whereas 503 and 429 need none.
  EXPECT_TRUE(s3request::IsRetryableStatus(400, "SlowDown"));
  EXPECT_FALSE(s3request::IsRetryableStatus(403, "AccessDenied"));
  EXPECT_FALSE(s3request::IsRetryableStatus(301, ""));
}

}  // namespace
