/*
 * Sends real requests through HttpPost to local capture servers and checks both sides: the bytes
 * the server received and the HttpResponse the caller gets. The fixture first installs the test CA
 * through NetTest, then starts a TLS server whose certificate that CA vouches for. Request tests
 * compare header order, count and absence; response tests set a reply or a fault script before
 * posting. HttpResponse::code carries either an HTTP status or a libcurl error code, and in the
 * second case the body is libcurl's error text. The CA setting is shared by later requests, so the
 * order of the failure cases matters.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <vector>

#include "gamelauncher/common/httpconnection.h"
#include "tests/netservices/net_fixture.h"
#include "tests/support/net_util.h"
#include "tests/support/raw_http_server.h"

namespace {

using testsupport::CaptureScript;
using testsupport::CaptureServer;

// Content-Length must match the two bytes of "ok"; the client would otherwise wait for more or cut
// the body.
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

class HttpPostTest : public NetTest {
 protected:
  void SetUp() override {
    // Base set-up comes first, since it sets the CA that HttpPost needs to accept this server.
    NetTest::SetUp();
    ASSERT_TRUE(server.UseTls(pki().serverCert, pki().serverKey));
    ASSERT_TRUE(server.Start());
    server.SetReply(kOk);
  }
  // Header lines of the only captured request.
  std::vector<std::string> SentLines() {
    auto requests = server.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? std::vector<std::string>{} : requests[0].HeaderLines();
  }
  CaptureServer server;
};

// Index of the first line starting with prefix, -1 when absent; counts matches.
int Find(const std::vector<std::string>& lines, const std::string& prefix, int* count = nullptr) {
  // Matching is by prefix and case-sensitive. "X-UDID" therefore finds "X-UDID2: u2" as well,
  // while "X-UDID: u1" does not, because of the colon. Callers choose the prefix length
  // accordingly.
  int first = -1, n = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, prefix.size(), prefix) == 0) {
      if (first < 0) first = static_cast<int>(i);
      ++n;
    }
  }
  if (count != nullptr) *count = n;
  return first;
}

TEST_F(HttpPostTest, SendsHeaderSetsInNameOrderOverTls) {
  struct Case {
    const char* name;
    HttpHeaderList headers;
    const char* contentType;
    std::string body;
    std::vector<std::string> inOrder;  // each exactly once, in this order
    std::vector<std::string> absent;
  };
  // Seven bytes, which the form cases expect as Content-Length: 7.
  const std::string form = "a=1&b=2";
  const std::string accented = "name=caf\xC3\xA9";  // 9 characters, 10 bytes
  // Fields are expected sorted by name whatever order the list gave them. The contentType argument
  // wins over a Content-Type pair in the list, and a repeated name keeps its last value. In the
  // X-Nul entry the explicit length 3 keeps the bytes after the NUL, which a plain literal would
  // drop.
  const std::vector<Case> cases = {
      {"telemetry set",
       BuildEventLogHeaders(L"c2lnbg=="),
       "application/json",
       "{\"logs\":[]}",
       {"Content-Type: application/json", "L-App-Id: Q-TACXDU-QEXTR-CC",
        "L-Sign: c2lnbg==", "L-Topic-Id: pfwaqf-vgs-lxs-xuhsk-ktguy-rxm"},
       {"User-Agent: Mozilla"}},
      {"form set with ids",
       BuildFormHeadersWithUdid(static_cast<int>(form.size()), "u1", "u2"),
       "application/x-www-form-urlencoded",
       form,
       {"Content-Length: 7", "Content-Type: application/x-www-form-urlencoded", "User-Agent: Mozilla/5.0 Pelloran",
        "X-Requested-With: keep-alive", "X-UDID: u1", "X-UDID2: u2"},
       {"User-Agent: varnel"}},
      {"empty ids send no device headers",
       BuildFormHeadersWithUdid(static_cast<int>(form.size()), "", ""),
       "application/x-www-form-urlencoded",
       form,
       {"Content-Length: 7"},
       {"X-UDID"}},
      {"duplicate name keeps the later value; Content-Type pair overridden",
       {{"X-A", "first"}, {"Content-Type", "text/plain"}, {"X-A", "second"}},
       "application/json",
       "{}",
       {"Content-Type: application/json", "X-A: second"},
       {"X-A: first", "Content-Type: text/plain"}},
      {"line break or NUL in a field leaves it out",
       {{"X-Bad", "v\r\nX-Injected: 1"}, {"X-Nul", std::string("a\0b", 3)}, {"X-Good", "1"}},
       "text/plain",
       "x",
       {"X-Good: 1"},
       {"X-Bad", "X-Injected", "X-Nul"}},
      {"Content-Length is the byte length even when given in characters",
       BuildFormHeaders(9),
       "application/x-www-form-urlencoded",
       accented,
       {"Content-Length: 10"},
       {"Content-Length: 9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server for each case, so that its request list holds just that case's request.
    CaptureServer local;
    ASSERT_TRUE(local.UseTls(pki().serverCert, pki().serverKey));
    ASSERT_TRUE(local.Start());
    local.SetReply(kOk);
    HttpResponse r = HttpPost(local.Url("/collector/api/report"), c.contentType, c.body, c.headers, 5);
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, "ok");
    auto requests = local.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, c.body);
    auto lines = requests[0].HeaderLines();
    int last = -1;
    for (const std::string& expected : c.inOrder) {
      int count = 0;
      int at = Find(lines, expected, &count);
      EXPECT_EQ(count, 1) << expected;
      EXPECT_GT(at, last) << expected << " out of order";
      last = at;
    }
    for (const std::string& name : c.absent) EXPECT_EQ(Find(lines, name), -1) << name;
    // libcurl puts the agent before the fields; either form's agent goes exactly once.
    int agents = 0;
    Find(lines, "User-Agent: ", &agents);
    EXPECT_EQ(agents, 1);
    // Converted to std::string because == on two char pointers would compare addresses. The JSON
    // cases give no agent in their lists, so the default one must appear.
    if (c.contentType == std::string("application/json")) {
      EXPECT_GE(Find(lines, "User-Agent: varnel/1.0.0 (Windows; PC)"), 0);
    }
  }
}

TEST_F(HttpPostTest, KeepsResponseHeadersTrimmedAndLastWins) {
  server.SetReply(
      "HTTP/1.1 200 OK\r\nX-Weird:   v  \r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"
      "Content-Length: 0\r\nConnection: close\r\n\r\n");
  HttpResponse r = HttpPost(server.Url("/"), "text/plain", "x", {}, 5);
  ASSERT_EQ(r.code, 200);
  // Blanks on both sides of the value are removed: "   v  " becomes "v".
  EXPECT_EQ(r.headers["X-Weird"], "v");
  // The status line has no colon, so it is kept whole as a key with the value "present".
  EXPECT_EQ(r.headers["HTTP/1.1 200 OK"], "present");
  EXPECT_EQ(r.headers["Set-Cookie"], "b=2");
  // The blank line that ends the headers must not become an entry. count is used because
  // operator[] would insert the key it looks for.
  EXPECT_EQ(r.headers.count(""), 0u);
  // The map itself is looked up by exact spelling; Header ignores case.
  ASSERT_NE(r.Header("set-cookie"), nullptr);
  EXPECT_EQ(*r.Header("SET-COOKIE"), "b=2");
}

TEST_F(HttpPostTest, ReportsTransferFailuresAsCodes) {
  CaptureServer wrongHost;
  ASSERT_TRUE(wrongHost.UseTls(pki().wrongHostCert, pki().wrongHostKey));
  ASSERT_TRUE(wrongHost.Start());
  wrongHost.SetReply(kOk);

  struct Case {
    const char* name;
    // Run inside the loop, right before its request, so one case's settings do not reach the cases
    // ahead of it.
    std::function<std::string()> arrange;  // returns the URL
    long timeout;
    int code;
  };
  const std::vector<Case> cases = {
      {"closed port", [] { return "http://127.0.0.1:" + std::to_string(testsupport::ClosedLoopbackPort()) + "/"; }, 5,
       CURLE_COULDNT_CONNECT},
      {"stall with a 1 s limit",
       [&] {
         CaptureScript s;
         s.mode = CaptureScript::kStall;
         server.SetScript(s);
         return server.Url("/");
       },
       1, CURLE_OPERATION_TIMEDOUT},
      {"leaf for another host", [&] { return wrongHost.Url("/"); }, 5, CURLE_PEER_FAILED_VERIFICATION},
      {"unknown CA",
       [&] {
         server.SetReply(kOk);
         // This has to stay the last case: with the CA gone, the wrong-host case would fail with
         // the same code for another reason. NetTest::TearDown puts the CA back.
         SetNetSettings({"", "", ""});  // system store: does not know the test CA
         return server.Url("/");
       },
       5, CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = c.arrange();
    auto start = std::chrono::steady_clock::now();
    HttpResponse r = HttpPost(url, "text/plain", "x", {}, c.timeout);
    // libcurl's codes here are 7, 28 and 60, below 100 where HTTP statuses begin, so one field can
    // hold both.
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.body, curl_easy_strerror(static_cast<CURLcode>(c.code)));
    EXPECT_LT(testsupport::MsSince(start), 5000);
  }
}

TEST_F(HttpPostTest, PartialBodyThenResetGivesLibcurlTextAsBody) {
  CaptureScript s;
  s.mode = CaptureScript::kPartialReset;
  // Promises 100 bytes but carries the 7 of "partial". The 200 has already arrived when the
  // connection breaks, and it must not be reported as success.
  s.reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
  server.SetScript(s);
  HttpResponse r = HttpPost(server.Url("/"), "text/plain", "x", {}, 5);
  // The exact code is left open, as a reset can surface as different libcurl errors.
  EXPECT_NE(r.code, 200);
  EXPECT_GT(r.code, 0);
  EXPECT_EQ(r.body, curl_easy_strerror(static_cast<CURLcode>(r.code)));
}

TEST_F(HttpPostTest, ServerErrorKeepsStatusAndBody) {
  server.SetReply("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\nConnection: close\r\n\r\noops");
  HttpResponse r = HttpPost(server.Url("/"), "text/plain", "x", {}, 5);
  // The transfer itself succeeded, so the server's status and text are kept instead of a libcurl
  // message.
  EXPECT_EQ(r.code, 500);
  EXPECT_EQ(r.body, "oops");
}

// Without an overall limit, a peer dripping 10 B/s is still cut by the 30 B/s floor.
TEST_F(HttpPostTest, SlowDripWithoutTimeoutEndsWithLowSpeedAbort) {
  CaptureScript s;
  // At 10 bytes a second this body would need about 10000 seconds, so only an abort can end the
  // test in time.
  s.reply = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x');
  s.dripBytesPerSec = 10;
  server.SetScript(s);
  auto start = std::chrono::steady_clock::now();
  HttpResponse r = HttpPost(server.Url("/"), "text/plain", "x", {}, 0);
  EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
  // The lower bound shows that slowness is tolerated for a while before the cut; the upper one
  // shows that the cut does come.
  EXPECT_GE(testsupport::MsSince(start), 14000);
  EXPECT_LT(testsupport::MsSince(start), 40000);
}

}  // namespace
