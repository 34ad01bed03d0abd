// The S3 servers the uploader tests stand on: the fake refuses what real S3
// refuses (checked with libcurl's own SigV4), and the uploader works against s3rver.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/nimbrel/uploader_fixture.h"
#include "tests/support/temp_home.h"

namespace nimbreltest {
namespace {

// Two tests talk to real server processes. One sends signed requests through Send and compares the
// fake's answers with what S3 would give; the other runs the uploader against s3rver, then reads
// the object back from disk and over HTTP. A server has to be started first, because its port goes
// into the URLs. Collect gathers a response body for Send and must return the full byte count, as
// curl aborts the transfer on anything less.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The status stays 0 when the transfer itself fails, so a lost connection cannot pass for an HTTP
// answer.
struct Reply {
  long status = 0;
  std::string body;
};

// One SigV4 request; a PUT when body is given.
Reply Send(const std::string& url, const std::string& user, const std::string& region,
           const std::vector<std::string>& headerLines, const std::string* body) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  // curl copies each line but not the list, which therefore has to live until the transfer is
  // over.
  for (const auto& line : headerLines) headers = curl_slist_append(headers, line.c_str());
  // For us-east-1 this gives "aws:amz:us-east-1:s3"; region and service are spelled out because
  // curl could not derive them from a localhost name.
  const std::string sigv4 = "aws:amz:" + region + ":s3";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4.c_str());
  curl_easy_setopt(curl, CURLOPT_USERPWD, user.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  if (body != nullptr) {
    // POSTFIELDS alone would send a POST; this swaps the method and keeps the body.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    // With an explicit size curl does not call strlen, so zero bytes within the body and an empty
    // body both work. The data is not copied and must outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

TEST(FakeS3, RefusesWhatS3Refuses) {
  FakeS3 fake;
  ASSERT_TRUE(fake.Start());
  const std::string base = "http://dumps.s3.localhost:" + std::to_string(fake.server.port()) + "/";
  const std::string user = std::string(FakeS3::kKeyId) + ":" + FakeS3::kSecret;
  const std::vector<std::string> unsignedPayload{"x-amz-content-sha256: UNSIGNED-PAYLOAD"};
  // The empty string is passed by address, so Send sees a body and makes a zero-byte PUT; a null
  // pointer would make it a GET.
  const std::string data = "payload", empty;
  // The same key passes as "%2B" and is refused as a raw plus, so keys have to be encoded before
  // the request is signed.
  const struct {
    const char* name;
    std::string path;
    std::string user;
    std::string region;
    std::vector<std::string> headers;
    const std::string* body;
    long status;
  } rows[] = {
      {"right secret, blank", "a%20b.dmp", user, FakeS3::kRegion, unsignedPayload, &data, 200},
      {"right secret, encoded plus", "a%2Bb.dmp", user, FakeS3::kRegion, unsignedPayload, &data, 200},
      {"right secret, tilde and UTF-8", "x~y/%E4%B8%AD.dmp", user, FakeS3::kRegion, unsignedPayload, &data, 200},
      {"zero-byte body", "empty.dmp", user, FakeS3::kRegion, unsignedPayload, &empty, 200},
      {"wrong secret", "w.dmp", std::string(FakeS3::kKeyId) + ":wrong", FakeS3::kRegion, unsignedPayload, &data, 403},
      {"wrong region", "w.dmp", user, "us-east-1", unsignedPayload, &data, 403},
      {"raw plus", "a+b.dmp", user, FakeS3::kRegion, unsignedPayload, &data, 403},
      {"empty Expect header is signed but never sent",
       "e.dmp",
       user,
       FakeS3::kRegion,
       {"x-amz-content-sha256: UNSIGNED-PAYLOAD", "Expect:"},
       &data,
       403},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Reply reply = Send(base + row.path, row.user, row.region, row.headers, row.body);
    EXPECT_EQ(reply.status, row.status) << reply.body;
    if (row.status == 403) {
      EXPECT_NE(reply.body.find("<Code>SignatureDoesNotMatch</Code>"), std::string::npos);
    }
  }
  // Objects are looked up by decoded key: what was sent to "a%20b.dmp" is stored as "a b.dmp".
  EXPECT_EQ(fake.Stored("a b.dmp"), "payload");
  EXPECT_EQ(fake.Stored("a+b.dmp"), "payload");
  EXPECT_EQ(fake.Stored("x~y/\xE4\xB8\xAD.dmp"), "payload");
}

TEST(S3rver, UploaderStoresTheDumpThatAGetReturns) {
  const std::string dir = testsupport::MakeTempDir("s3rver");
  NodeServer s3rver;
  // Port 0 lets the system pick a free port, which NodeServer::Start then reads from the server's
  // output. The bucket is created at startup, so the uploader finds it in place.
  ASSERT_TRUE(s3rver.Start({S3Dir() + "/node_modules/.bin/s3rver", "-d", dir, "-a", "127.0.0.1", "-p", "0",
                            "--service-endpoint", "localhost", "--configure-bucket", "dumps"},
                           dir));
  const std::string endpoint = "http://s3.localhost:" + std::to_string(s3rver.port());
  const std::string cwd = testsupport::MakeTempDir("cwd");
  const std::string dump = testsupport::MakeTempDir("dump") + "/smoke.dmp";
  // The length is given because the two zero bytes would end a plain C string: 4 + 2 + 5 = 11.
  const std::string bytes = std::string("MDMP\0\0smoke", 11);
  testsupport::WriteFile(dump, bytes);
  const std::string key = "tool/pcgame/pclauncher_dmp/Quillmarch/32/20261217/1.6.0.0/smoke 1.dmp";

  const StorageSection good{endpoint, "S3RVER", "S3RVER", "dumps", "us-east-1"};
  // Both storage sections get the same values, so the outcome does not hinge on which one the
  // uploader picks.
  const RunResult ok = RunUploader(LauncherArgs(dump, key), cwd, WriteDeployConf(cwd, good, good));
  // The uploader exits with 1 on success and 0 on failure, the reverse of shell custom.
  EXPECT_EQ(ok.exitCode, 1) << ok.out << ok.err;
  EXPECT_NE(ok.out.find("OssTool::putObject success, ETag:\"" + Md5Hex(bytes) + "\""), std::string::npos) << ok.out;
  EXPECT_EQ(testsupport::ReadFile(dir + "/dumps/" + key + "._S3rver_object"), bytes);
  const Reply get = Send(endpoint.substr(0, 7) + "dumps." + endpoint.substr(7) +
                             "/tool/pcgame/pclauncher_dmp/Quillmarch/32/20261217/1.6.0.0/smoke%201.dmp",
                         "S3RVER:S3RVER", "us-east-1", {"x-amz-content-sha256: UNSIGNED-PAYLOAD"}, nullptr);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, bytes);

  const StorageSection unknownId{endpoint, "NOT-A-KEY-ID", "S3RVER", "dumps", "us-east-1"};
  // The configuration in the same folder is written over, so this run finds the unknown id in both
  // sections.
  const RunResult refused = RunUploader(LauncherArgs(dump, key), cwd, WriteDeployConf(cwd, unknownId, unknownId));
  EXPECT_EQ(refused.exitCode, 0);
  EXPECT_NE(refused.out.find("OssTool::putObject failed: The AWS Access Key Id you provided does not exist"),
            std::string::npos)
      << refused.out;
  EXPECT_NE(refused.err.find("dump文件发送失败"), std::string::npos);
}

}  // namespace
}  // namespace nimbreltest
