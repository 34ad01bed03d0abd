// The size limit of answers read into memory or a file: kept to the byte,
// whether the length is announced or the answer comes chunked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>

#include "foundation/utils.h"
#include "gamelauncher/common/curlhttprequest.h"
#include "gamelauncher/common/httpconnection.h"
#include "tests/netservices/net_fixture.h"
#include "tests/support/https_route_server.h"
#include "tests/support/sized_answer.h"
#include "tests/support/temp_home.h"

namespace {

// /announced?n=N and /chunked?n=N answer N bytes, to GET and POST alike.
class SizedServer {
 public:
  SizedServer() {
    for (bool chunked : {false, true}) {
      auto handler = [chunked](const httplib::Request& request, httplib::Response& response) {
        testsupport::ServeSizedAnswer(response, std::stoull(request.get_param_value("n")), chunked);
      };
      server.server().Get(Path(chunked), handler);
      server.server().Post(Path(chunked), handler);
    }
  }
  bool Start() { return server.Start(); }
  std::string Url(bool chunked, uint64_t bytes) { return server.Url(Path(chunked) + "?n=" + std::to_string(bytes)); }

 private:
  static std::string Path(bool chunked) { return chunked ? "/chunked" : "/announced"; }
  testsupport::HttpsRouteServer server;
};

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class AnswerLimitTest : public NetTest {};

// Each helper keeps an answer of exactly the limit and refuses one byte more
// with CURLE_FILESIZE_EXCEEDED, keeping nothing of it.
TEST_F(AnswerLimitTest, EachHelperKeepsTheLimitAndRefusesOneByteMore) {
  constexpr uint64_t kLimit = 100000;  // more than one write callback's worth
  SizedServer server;
  ASSERT_TRUE(server.Start());
  const std::string dir = testsupport::MakeTempDir("limit");
  const std::atomic<bool> stop{false};
  for (bool chunked : {false, true}) {
    for (uint64_t bytes : {kLimit, kLimit + 1}) {
      SCOPED_TRACE(std::string(chunked ? "chunked, " : "announced, ") + std::to_string(bytes));
      const std::string url = server.Url(chunked, bytes);
      const bool over = bytes > kLimit;

      const HttpResponse post = HttpPost(url, "text/plain", "", {}, 10, nullptr, kLimit);
      EXPECT_EQ(post.code, over ? CURLE_FILESIZE_EXCEEDED : 200);
      EXPECT_EQ(post.body.size(), over ? std::string(curl_easy_strerror(CURLE_FILESIZE_EXCEEDED)).size() : kLimit);

      std::string text;
      EXPECT_EQ(CurlHttpRequest::Get(url, text, kLimit), over ? CURLE_FILESIZE_EXCEEDED : CURLE_OK);
      EXPECT_EQ(text.size(), over ? 0u : kLimit);

      const std::string path = dir + "/list.json";
      EXPECT_EQ(DownloadToFileUntil(url, Utf8ToUnicode(path), stop, 30, 0, kLimit),
                over ? CURLE_FILESIZE_EXCEEDED : CURLE_OK);
      EXPECT_EQ(Exists(path), !over);
      if (!over) {
        EXPECT_EQ(testsupport::ReadFile(path).size(), kLimit);
      }
      EXPECT_FALSE(Exists(path + ".part"));
      std::remove(path.c_str());
    }
  }
}

}  // namespace
