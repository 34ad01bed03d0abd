// Network-check configuration: the request, the answer's use, the decipher,
// the cache in the settings, the target table and the silent run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "foundation/configfile.h"
#include "gamelauncher/nettry/nettryhelper.h"
#include "tests/foundation/stdout_capture.h"
#include "tests/nettry/nettry_fixture.h"
#include "tests/support/download_server.h"
#include "tests/support/https_route_server.h"
#include "tests/support/listing.h"
#include "tests/support/raw_http_server.h"

namespace {

using namespace std::chrono_literals;

// The route the mock services listen on; the request test also compares it with the target seen on
// the wire.
const char kPath[] = "/netcheck/config/safe";

// Pastes the data into the JSON without escaping. That is enough for Base64, whose alphabet has no
// quote or backslash; other text would need escaping. The wrapper adds 20 bytes to the data.
std::string Answer(const std::string& data) { return "{\"code\":0,\"data\":\"" + data + "\"}"; }

// Reads through a settings object of its own, not the one a test wrote with, so a test can compare
// the stored copy apart from the one in the runtime object.
std::string StoredNetTryData() {
  CConfigFile store;
  return store.GetNetTryData();
}

// Adds an HTTPS configuration service to the shared set-up. The service is a member, so it lives
// until after TearDown, where the helper is destroyed and waits for its threads; a request still
// under way then finds its server in place.
class NetTryConfigTest : public NetTryTest {
 protected:
  // A configuration service answering each request with (status, body).
  void Serve(int status, std::string body) {
    // Status and body are captured by value because the handler runs on the server's side long
    // after Serve has returned and its parameters are gone.
    service.server().Post(kPath, [status, body](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "application/json");
    });
    // A failed ASSERT returns from Serve only, not from the test that called it: the failure is
    // recorded and the test body goes on.
    ASSERT_TRUE(service.Start());
  }
  std::string Url() const { return service.Url(kPath); }

  testsupport::HttpsRouteServer service;
};

const std::string kTwoTargets = R"({"checkInfo":{"switchStatus":"1"},"configs":[)"
                                R"({"gameId":"6828","gameSwitch":1,"host":"127.0.0.1","port":"8443","protocol":2},)"
                                R"({"gameId":"6828","host":"https://127.0.0.1/x","protocol":1}]})";

// Differs from kTwoTargets in count and host, so the resulting target table shows whether the
// answer or the cache supplied it.
const std::string kOtherTargets = R"({"checkInfo":{"switchStatus":"1"},"configs":[)"
                                  R"({"gameId":"6828","host":"other.test","protocol":1}]})";

// Uses the capturing server and not the routed one, since the claims are about the raw request:
// its exact body, its header values and the headers that must be absent.
TEST_F(NetTryConfigTest, RequestIsAPlainFormWithoutUdidLines) {
  testsupport::CaptureServer capture;
  ASSERT_TRUE(capture.UseTls(pki().serverCert, pki().serverKey));
  const std::string body = Answer(FixtureEncipher(kTwoTargets));
  // The reply goes out as raw text, so its head is written by hand and Content-Length has to be
  // the real size of the body.
  capture.SetReply("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  ASSERT_TRUE(capture.Start());
  CNetTryHelp& h = MakeHelp();
  std::string data;
  // The call returns the HTTP status and hands out the data member still enciphered; deciphering
  // is a later step of ProcessNetTryCfg.
  EXPECT_EQ(h.RequestNetTryData(capture.Url(kPath), "6828", data), 200);
  EXPECT_EQ(data, FixtureEncipher(kTwoTargets));

  const auto requests = capture.Requests();
  // Exactly one request: a repeated one would show here. It also guards the index in the next
  // line.
  ASSERT_EQ(requests.size(), 1u);
  const testsupport::RawRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, kPath);
  EXPECT_EQ(r.body, "gameId=6828");
  // "gameId=" is 7 bytes and "6828" is 4, so the length must be 11 with no line break or
  // terminator after the form.
  EXPECT_EQ(r.Header("Content-Length"), "11");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.Header("X-Requested-With"), "keep-alive");
  EXPECT_EQ(r.Header("User-Agent"), "Mozilla/5.0 Pelloran");
  for (const std::string& line : r.HeaderLines()) {
    // rfind from position 0 can match only at the start of the line, so this is a "starts with"
    // check. The next check looks for "sign" anywhere in the line.
    EXPECT_NE(line.rfind("X-UDID", 0), 0u) << line;
    EXPECT_EQ(line.find("sign"), std::string::npos) << line;
  }
}

// ProcessNetTryCfg works on the test's own thread, so targets and caches are checked as soon as it
// returns. Events travel separately to the collector and have to be waited for.
TEST_F(NetTryConfigTest, ValidAnswerSetsTargetsCachesThePlaintextAndReports) {
  const std::string data = FixtureEncipher(kTwoTargets);
  Serve(200, Answer(data));
  CNetTryHelp& h = MakeHelp();
  h.ProcessNetTryCfg(Url(), "6828");

  // The order of the entries in the answer is kept, and the vector comparison depends on it.
  const std::vector<NetTryTarget> expected = {{"127.0.0.1:8443", 2}, {"https://127.0.0.1/x", 1}};
  EXPECT_EQ(h.GetTargets(), expected);
  // The deciphered text is kept in two places, the runtime object and the settings. Both must hold
  // the same plaintext, never the Base64.
  EXPECT_EQ(runtime->NetTryData(), kTwoTargets);
  EXPECT_EQ(StoredNetTryData(), kTwoTargets);

  ASSERT_TRUE(WaitForEvent("probe_network.setup_cfg.end"));
  ASSERT_TRUE(WaitForEvent("probe_network.success.parser"));
  ASSERT_TRUE(WaitForEvent("probe_network.success.api"));
  // Index 0 is valid because the waits above are assertions and end the test when an event is
  // missing. The count is sent as text, "2", not as a number.
  EXPECT_EQ(EventsWithId("probe_network.setup_cfg.end")[0].extensions, R"({"work_count":"2"})");
  EXPECT_EQ(EventsWithId("probe_network.setup_cfg.end")[0].page, "probe_network");
  EXPECT_EQ(EventsWithId("probe_network.success.parser")[0].extensions, R"({"aes_data":")" + data + R"(","code":"0"})");
  Json::Value api;
  // The answer contains quotes, which are escaped inside the extensions, so this event is parsed
  // before comparing instead of being matched as text.
  ASSERT_TRUE(Json::Reader().parse(EventsWithId("probe_network.success.api")[0].extensions, api));
  EXPECT_EQ(api["res_body"].asString(), Answer(data));
  // The silent switch is off: no run.
  DrainEvents();
  // Absence means something only after the drain: before it, a start event could still be queued
  // and this check would pass too early.
  EXPECT_TRUE(EventsWithId("probe_network.net_try.start").empty());
}

// Each row runs a whole configuration pass against its own server and checks three things: whether
// targets are set up, that neither cached copy changes, and which events arrive.
TEST_F(NetTryConfigTest, UnusableAnswersAndFailuresFollowTheCacheRules) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool cached;  // a plaintext from an earlier start
    // Each id must gain at least one event during the row; their order and other events are not
    // checked.
    std::vector<std::string> events;
    bool targets;  // the cached targets are set up
  };
  // Three outcomes show here. A failed request (500) falls back to the cache, and without one the
  // empty plaintext ends as a parse error. An answer that is not JSON, or whose code is not the
  // number 0, sets up nothing even with a cache: "0" as text and an array root count as not zero.
  // With code 0 but no usable data, deciphering fails and the cached targets are used, if there
  // are any.
  const Case cases[] = {
      {"500 with a cache", 500, "oops", true, {"probe_network.readcfg.api", "probe_network.setup_cfg.end"}, true},
      {"500 without a cache",
       500,
       "oops",
       false,
       {"probe_network.readcfg.api", "probe_network.parser_decoded_json.error"},
       false},
      {"not JSON",
       200,
       "<html>",
       true,
       {"probe_network.success.api", "probe_network.parser_decoded_json.error"},
       false},
      {"code 1",
       200,
       R"({"code":1,"data":"x"})",
       true,
       {"probe_network.error_rescode.notzero", "probe_network.parser_decoded_json.error"},
       false},
      {"code as text",
       200,
       R"({"code":"0","data":"x"})",
       true,
       {"probe_network.error_rescode.notzero", "probe_network.parser_decoded_json.error"},
       false},
      {"root is an array",
       200,
       R"([0])",
       true,
       {"probe_network.error_rescode.notzero", "probe_network.parser_decoded_json.error"},
       false},
      // An answer that deciphers to nothing leaves the cached targets in charge.
      {"no data",
       200,
       R"({"code":0})",
       true,
       {"probe_network.decode_base64.error", "probe_network.setup_cfg.end"},
       true},
      {"no data, nothing cached", 200, R"({"code":0})", false, {"probe_network.decode_base64.error"}, false},
      {"data is an object",
       200,
       R"({"code":0,"data":{}})",
       true,
       {"probe_network.decode_base64.error", "probe_network.setup_cfg.end"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::HttpsRouteServer server;
    const int status = c.status;
    const std::string body = c.body;
    server.server().Post(kPath, [status, body](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "text/plain");
    });
    ASSERT_TRUE(server.Start());
    // Both copies are reset for every row, including to empty, or a row marked as having no cache
    // would inherit the one of the row before.
    const std::string cache = c.cached ? kTwoTargets : "";
    runtime->SetNetTryData(cache);
    {
      // The settings object is closed at the end of this block, before the helper starts its own
      // pass.
      CConfigFile store;
      store.SetNetTryData(cache);
    }
    // The collector keeps the events of all rows, so the counts are taken first.
    // "probe_network.setup_cfg.end" is expected by several rows, and an older one would otherwise
    // satisfy a later row.
    std::vector<size_t> before;
    for (const std::string& id : c.events) before.push_back(EventsWithId(id).size());
    // A local helper rather than the fixture's, so each row starts without targets from the one
    // before. Declared after the server, it is destroyed before it.
    CNetTryHelp h(HelpOptions());
    h.ProcessNetTryCfg(server.Url(kPath), "6828");
    EXPECT_EQ(h.HasTargets(), c.targets);
    // None of these answers may change the cache: a row with one keeps it as it was, and a row
    // without one stays empty.
    EXPECT_EQ(runtime->NetTryData(), cache);
    EXPECT_EQ(StoredNetTryData(), cache);
    for (size_t i = 0; i < c.events.size(); ++i) {
      const std::string& id = c.events[i];
      EXPECT_TRUE(testsupport::WaitUntil([&] { return EventsWithId(id).size() > before[i]; }, 10s)) << id;
    }
  }
  const auto decode = EventsWithId("probe_network.decode_base64.error");
  ASSERT_FALSE(decode.empty());
  // An absent data member and one that is an object both read as empty text, so the reported
  // ciphertext is empty whichever row the first event came from.
  EXPECT_EQ(decode[0].extensions, R"({"ciphertext":""})");
  // Answers with code 0 are reported as parsed even when their data is empty. The test does not
  // wait for this id, so it checks a lower bound and not the exact count.
  EXPECT_TRUE(EventsWithId("probe_network.success.parser").size() >= 2);
}

// Only a plaintext with a usable target replaces the cache; a damaged answer,
// or one with nothing to probe, leaves the last good configuration stored and in use.
TEST_F(NetTryConfigTest, DamagedConfigurationKeepsTheGoodCache) {
  // Every row serves an altered form of a usable configuration, or one with no target, while the
  // cache holds kTwoTargets. Since the good answer names other.test, any use of the damaged one
  // would show in the table.
  const std::string good = FixtureEncipher(kOtherTargets);
  std::string changed = good;
  // Base64 character 5 carries bits of bytes 3 and 4, inside the first cipher block. In ECB mode
  // the change scrambles that block alone, so the last block keeps its valid padding and the
  // damage is noticed only when the JSON is parsed. Choosing between A and B makes sure that the
  // character really changes.
  changed[5] = changed[5] == 'A' ? 'B' : 'A';  // inside the first block: "{" is gone
  struct Case {
    const char* name;
    std::string data;
    const char* event;
  };
  const char* kParseError = "probe_network.parser_decoded_json.error";
  // The two cuts fail at different stages. 40 characters give 30 bytes, which is no multiple of
  // 16, so deciphering refuses them. 64 characters give 48 bytes, three whole blocks; the last
  // plaintext byte is then the "g" of gameId, above 16, so the text counts as unpadded and fails
  // later as unfinished JSON.
  const Case cases[] = {
      {"one Base64 character changed", changed, kParseError},
      {"answer cut short", good.substr(0, 40), "probe_network.decode_base64.error"},
      {"answer cut at a block's end", good.substr(0, 64), kParseError},
      // Its last byte happens to pass the padding check: the garbage fails as JSON.
      {"another pass phrase", FixtureEncipher(kOtherTargets, "another-pass-phrase"), kParseError},
      {"JSON without a target list", FixtureEncipher(R"({"checkInfo":{"switchStatus":"1"}})"),
       "probe_network.setup_cfg.end"},
      {"a target list without a usable target",
       FixtureEncipher(R"({"checkInfo":{"switchStatus":"1"},"configs":[1,"x",null]})"), "probe_network.setup_cfg.end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the table itself: a row whose data equals the good ciphertext would test nothing.
    ASSERT_NE(c.data, good);
    testsupport::HttpsRouteServer server;
    const std::string body = Answer(c.data);
    server.server().Post(kPath, [body](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/json");
    });
    ASSERT_TRUE(server.Start());
    // Both cached copies are set again for each row, so a row that wrongly replaced them cannot
    // affect the next one.
    runtime->SetNetTryData(kTwoTargets);
    {
      CConfigFile store;
      store.SetNetTryData(kTwoTargets);
    }
    const size_t before = EventsWithId(c.event).size();
    // Counted separately from the row's own event, because a row that fails with an error must
    // also end with a set-up from the cache.
    const size_t setupsBefore = EventsWithId("probe_network.setup_cfg.end").size();
    CNetTryHelp h(HelpOptions());
    h.ProcessNetTryCfg(server.Url(kPath), "6828");
    EXPECT_EQ(runtime->NetTryData(), kTwoTargets);
    EXPECT_EQ(StoredNetTryData(), kTwoTargets);
    EXPECT_EQ(h.GetTargets(), (std::vector<NetTryTarget>{{"127.0.0.1:8443", 2}, {"https://127.0.0.1/x", 1}}));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return EventsWithId(c.event).size() > before; }, 10s));
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return EventsWithId("probe_network.setup_cfg.end").size() > setupsBefore; }, 10s));
    // The collector keeps arrival order, and the assertion above made sure that a new set-up event
    // is there, so the last one belongs to this row.
    EXPECT_EQ(EventsWithId("probe_network.setup_cfg.end").back().extensions, R"({"work_count":"2"})");
  }
}

// An answer above 1 MiB is refused like a failed request: the cached targets
// are used, and the answer reaches neither an event nor the cache.
TEST_F(NetTryConfigTest, OversizedAnswerIsRefusedAndTheCacheUsed) {
  // 2 << 20 is 2097152 characters, twice the limit of 1048576. The body is otherwise well-formed
  // JSON with valid Base64, so its size is what makes it unacceptable.
  const std::string body = Answer(std::string(2 << 20, 'A'));
  char chunkSize[32];
  std::snprintf(chunkSize, sizeof chunkSize, "%zx", body.size());
  // Three ways to mark the end of a body: a declared length, the close of the connection, and
  // chunks. The limit must hold in each, as only the first announces the size in advance. The
  // single chunk is 2097172 bytes, written as 200014 in hexadecimal.
  const std::string framings[] = {
      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
      "\r\n" + body,
      "Transfer-Encoding: chunked\r\n\r\n" + std::string(chunkSize) + "\r\n" + body + "\r\n0\r\n\r\n",
  };
  for (const std::string& framing : framings) {
    SCOPED_TRACE(framing.substr(0, 40));
    testsupport::CaptureServer server;
    server.SetReply("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n" + framing);
    ASSERT_TRUE(server.Start());
    runtime->SetNetTryData(kTwoTargets);
    const size_t before = EventsWithId("probe_network.readcfg.api").size();
    CNetTryHelp h(HelpOptions());
    // The capture starts just before the call and is taken right after it, so the log text
    // searched belongs to this round.
    StdoutCapture log;
    h.ProcessNetTryCfg(server.Url(kPath), "6828");
    const std::string logged = log.Take();
    EXPECT_NE(logged.find("larger than 1048576 bytes: refused"), std::string::npos);
    EXPECT_EQ(h.GetTargets().size(), 2u);
    EXPECT_EQ(runtime->NetTryData(), kTwoTargets);
    // The same event as for a 500 answer: a refused body is treated as a failed request.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return EventsWithId("probe_network.readcfg.api").size() > before; }, 10s));
  }
  DrainEvents();
  // Checked after all rounds because the drain shuts telemetry down, and the rounds above still
  // need their events delivered.
  EXPECT_TRUE(EventsWithId("probe_network.success.api").empty());
}

// An answer under the limit reaches events and log lines only as an excerpt.
TEST_F(NetTryConfigTest, EventsAndLogLinesCarryABoundedExcerpt) {
  // The length divides by 4, so it is well-formed Base64, and the whole answer of 921624 bytes
  // stays below the 1 MiB limit. The decoded bytes make 43200 blocks and 3 bytes over, so the
  // decipher refuses them and the cached targets are used.
  const std::string data(900 * 1024 + 4, 'A');  // Base64 of 691203 bytes: no whole cipher blocks
  Serve(200, Answer(data));
  runtime->SetNetTryData(kTwoTargets);
  CNetTryHelp& h = MakeHelp();
  StdoutCapture log;
  h.ProcessNetTryCfg(Url(), "6828");
  const std::string logged = log.Take();
  EXPECT_EQ(h.GetTargets().size(), 2u);
  size_t longest = 0;
  // Measures the longest log line. On a last line without a line break find returns npos, which
  // min turns into the end of the text; begin then passes the end and the loop stops.
  for (size_t begin = 0; begin < logged.size();) {
    const size_t end = std::min(logged.find('\n', begin), logged.size());
    longest = std::max(longest, end - begin);
    begin = end + 1;
  }
  // Twice the 4096-character excerpt, which leaves room for the words around it while still
  // catching a line that carries the whole answer.
  EXPECT_LT(longest, 8192u);
  DrainEvents();
  for (const char* id :
       {"probe_network.success.api", "probe_network.success.parser", "probe_network.decode_base64.error"}) {
    SCOPED_TRACE(id);
    // After the drain the count is final, so exactly one can be required, and index 0 is valid.
    ASSERT_EQ(EventsWithId(id).size(), 1u);
    EXPECT_LT(EventsWithId(id)[0].extensions.size(), 8192u);
  }
  Json::Value parser;
  ASSERT_TRUE(Json::Reader().parse(EventsWithId("probe_network.success.parser")[0].extensions, parser));
  // The first 4096 characters are kept, and the suffix gives the full length of the data, 900 *
  // 1024 + 4 = 921604.
  EXPECT_EQ(parser["aes_data"].asString(), std::string(4096, 'A') + "...(921604 bytes)");
}

TEST_F(NetTryConfigTest, PlaintextWithLineBreaksIsCachedCompact) {
  const std::string pretty =
      "{\n  \"configs\": [ {\"gameId\": \"6828\", \"host\": \"a.test\", \"protocol\": 1} ]\r\n}\n";
  Serve(200, Answer(FixtureEncipher(pretty)));
  CNetTryHelp& h = MakeHelp();
  h.ProcessNetTryCfg(Url(), "6828");
  // The cached form loses the blanks as well as both kinds of line break, so the copy in the
  // settings is a single line and not the text as received.
  const std::string compact = R"({"configs":[{"gameId":"6828","host":"a.test","protocol":1}]})";
  EXPECT_EQ(runtime->NetTryData(), compact);
  EXPECT_EQ(StoredNetTryData(), compact);
  EXPECT_EQ(h.GetTargets(), (std::vector<NetTryTarget>{{"a.test", 1}}));
}

// A ciphertext under another pass phrase whose last byte, deciphered with
// ours, looks like padding (2 to 16) but is not: the rule must refuse it.
std::string WrongPhraseCiphertext() {
  // Under the wrong key the last byte is close to random, and 15 of 256 values lie between 2 and
  // 16, about one try in 17. A thousand tries make it practically certain that one is found. A
  // last byte of 1 is left out because it alone is valid padding.
  for (int i = 0; i < 1000; ++i) {
    // "attempt 999" has 11 characters, so every text is padded to a single block and the block
    // checked below is also the last.
    const std::string base64 = FixtureEncipher("attempt " + std::to_string(i), "another-pass-phrase");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // sizeof counts the terminating zero of the array, which must not enter the digest. AES-128
    // then reads the first 16 of the 20 digest bytes as the key.
    EVP_Digest(kPassPhrase, sizeof kPassPhrase - 1, digest, &length, EVP_sha1(), nullptr);
    unsigned char bytes[64];
    // EVP_DecodeBlock does not subtract the "=" signs: 24 characters give 18 bytes, of which the
    // last two are filler.
    const int n =
        EVP_DecodeBlock(bytes, reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
    if (base64.size() != 24 || n != 18) continue;  // one block: 16 bytes and two padding zeros
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    unsigned char plain[32];
    int written = 0;
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, digest, nullptr);
    // With padding on, OpenSSL would hold back this last block from the update call; switched off,
    // it hands over the raw 16 bytes to look at.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_DecryptUpdate(ctx.get(), plain, &written, bytes, 16);
    // With a last byte of at least 2, valid padding needs the byte before it to be equal. A
    // difference there proves that the padding is broken.
    if (written == 16 && plain[15] >= 2 && plain[15] <= 16 && plain[14] != plain[15]) return base64;
  }
  return "";
}

TEST_F(NetTryConfigTest, DecipherFollowsThePaddingRule) {
  CNetTryHelp& h = MakeHelp();
  const std::string block(16, 'A');
  const std::string wrongPhrase = WrongPhraseCiphertext();
  ASSERT_FALSE(wrongPhrase.empty());
  struct Case {
    const char* name;
    std::string base64;
    std::string plaintext;
  };
  // A last byte n from 1 to 16 claims n padding bytes: all must equal n and are removed, or the
  // whole text is refused. With 0 or more than 16 nothing is removed and every byte is returned.
  // For example, an ending of 01 02 claims two bytes but the first is not 2, so it is refused;
  // sixteen bytes of 16 remove a whole block. The rows with an exact ending turn the fixture's
  // padding off, so their text must fill whole blocks.
  const Case cases[] = {
      {"PKCS#7", FixtureEncipher("{\"configs\":[]}"), "{\"configs\":[]}"},
      {"not Base64", "***", ""},
      {"17 bytes", "AAAAAAAAAAAAAAAAAAAAAAA=", ""},
      {"wrong pass phrase", wrongPhrase, ""},
      {"a full block of 16s", FixtureEncipher(block + std::string(16, '\x10'), kPassPhrase, false), block},
      {"last byte 0", FixtureEncipher(block + std::string(15, 'b') + '\0', kPassPhrase, false),
       block + std::string(15, 'b') + '\0'},
      {"last byte above 16", FixtureEncipher(block + std::string(15, 'b') + '\x11', kPassPhrase, false),
       block + std::string(15, 'b') + '\x11'},
      {"bad padding bytes", FixtureEncipher(block + std::string(14, 'b') + "\x01\x02", kPassPhrase, false), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(h.AesEcbDecrypt(c.base64), c.plaintext);
  }

  NetTryOptions options = HelpOptions();
  options.passPhrase = std::string();
  CNetTryHelp noPhrase(options);
  EXPECT_EQ(noPhrase.AesEcbDecrypt(FixtureEncipher("{}", "")), "");
}

TEST_F(NetTryConfigTest, TargetTableKeepsOnlyThisGamesUsableEntries) {
  struct Case {
    const char* name;
    std::string configs;
    std::vector<NetTryTarget> targets;
  };
  // gameId is compared as text, so the number 6828 matches and 6828.0 does not. A missing
  // gameSwitch counts as on, while 0 or text drops the entry. A port is text and is appended as
  // written when it is above zero, even beyond int32; otherwise the host stands alone, and a
  // numeric port drops the entry. A missing protocol becomes 0, and unknown numbers are kept,
  // since this step does not judge them.
  const Case cases[] = {
      {"id text, switch missing", R"([{"gameId":"6828","host":"h","protocol":1}])", {{"h", 1}}},
      {"id number", R"([{"gameId":6828,"host":"h","protocol":1}])", {{"h", 1}}},
      {"id 6828.0 reads 6828.0", R"([{"gameId":6828.0,"host":"h","protocol":1}])", {}},
      {"another game", R"([{"gameId":"6829","host":"h","protocol":1}])", {}},
      {"id missing", R"([{"host":"h","protocol":1}])", {}},
      {"switched off", R"([{"gameId":"6828","gameSwitch":0,"host":"h","protocol":1}])", {}},
      {"switch as text", R"([{"gameId":"6828","gameSwitch":"1","host":"h","protocol":1}])", {}},
      {"host empty", R"([{"gameId":"6828","host":"","protocol":1}])", {}},
      {"host an object", R"([{"gameId":"6828","host":{},"protocol":1}])", {}},
      {"port 0", R"([{"gameId":"6828","host":"h","port":"0","protocol":2}])", {{"h", 2}}},
      {"port -5", R"([{"gameId":"6828","host":"h","port":"-5","protocol":2}])", {{"h", 2}}},
      {"port empty", R"([{"gameId":"6828","host":"h","port":"","protocol":2}])", {{"h", 2}}},
      {"port 8443", R"([{"gameId":"6828","host":"h","port":"8443","protocol":2}])", {{"h:8443", 2}}},
      {"port beyond int32",
       R"([{"gameId":"6828","host":"h","port":"99999999999","protocol":2}])",
       {{"h:99999999999", 2}}},
      {"port a number", R"([{"gameId":"6828","host":"h","port":8443,"protocol":2}])", {}},
      {"protocol 4 kept", R"([{"gameId":"6828","host":"h","protocol":4}])", {{"h", 4}}},
      {"protocol missing", R"([{"gameId":"6828","host":"h"}])", {{"h", 0}}},
      {"protocol as text", R"([{"gameId":"6828","host":"h","protocol":"1"}])", {}},
      {"duplicates kept",
       R"([{"gameId":"6828","host":"h","protocol":1},{"gameId":"6828","host":"h","protocol":1}])",
       {{"h", 1}, {"h", 1}}},
      {"an entry that is no object", R"([7,{"gameId":"6828","host":"h","protocol":1}])", {{"h", 1}}},
      {"configs an object", R"({"gameId":"6828","host":"h","protocol":1})", {}},
      {"configs a number", "5", {}},
  };
  // One helper serves all rows, so each set-up must replace the table and not add to it: a row
  // that expects no targets would otherwise still show those of the row before.
  CNetTryHelp& h = MakeHelp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value targets;
    // Starts as true so that the false expected below proves the parser wrote it; the check after
    // the loop starts from false for the same reason.
    bool status = true;
    ASSERT_TRUE(h.ParserNettryData("{\"configs\":" + c.configs + "}", targets, status));
    EXPECT_FALSE(status);  // no checkInfo
    h.SetupNetTryConfig("6828", targets);
    EXPECT_EQ(h.GetTargets(), c.targets);
  }

  Json::Value targets;
  bool status = false;
  ASSERT_TRUE(h.ParserNettryData(R"({"checkInfo":{"switchStatus":"1"}})", targets, status));
  EXPECT_TRUE(status);
  // A missing list is not a parse error: the call succeeds and leaves the targets null, which the
  // set-up takes as an empty list.
  EXPECT_TRUE(targets.isNull());
  ASSERT_TRUE(h.ParserNettryData("[1,2]", targets, status));
  h.SetupNetTryConfig("6828", targets);
  EXPECT_FALSE(h.HasTargets());
  EXPECT_FALSE(h.ParserNettryData("", targets, status));
  // The nesting goes far beyond the depth JsonCpp accepts. The parser has to answer false here,
  // not let an exception out or run out of stack.
  EXPECT_FALSE(h.ParserNettryData(std::string(100000, '['), targets, status));
}

TEST_F(NetTryConfigTest, MissingConfigsGiveWorkCountZero) {
  Serve(200, Answer(FixtureEncipher(R"({"checkInfo":{"switchStatus":"0"}})")));
  CNetTryHelp& h = MakeHelp();
  h.ProcessNetTryCfg(Url(), "6828");
  EXPECT_FALSE(h.HasTargets());
  ASSERT_TRUE(WaitForEvent("probe_network.setup_cfg.end"));
  // With nothing cached and no list in the answer the set-up is still reported, with a count of
  // zero, so an empty configuration can be told from a failed one.
  EXPECT_EQ(EventsWithId("probe_network.setup_cfg.end")[0].extensions, R"({"work_count":"0"})");
}

TEST_F(NetTryConfigTest, SilentSwitchRunsTheDiagnosisOnTheConfigurationThread) {
  testsupport::DownloadServer files;
  files.AddFile("probe.bin", std::string(3000, 'p'));
  ASSERT_TRUE(files.Start());
  // Both targets point at the same local server, one as a download and one as a TCP connect to its
  // port, so the run can succeed at both without leaving the machine.
  const std::string plaintext = R"({"configs":[{"gameId":"6828","host":")" + files.FileUrl("probe.bin") +
                                R"(","protocol":6},{"gameId":"6828","host":"127.0.0.1","port":")" +
                                std::to_string(files.port()) + R"(","protocol":2}]})";
  Serve(200, Answer(FixtureEncipher(plaintext)));
  // Set before the configuration thread starts, since that thread decides after the set-up whether
  // to run.
  runtime->SetSlentSwitch(1);
  CNetTryHelp& h = MakeHelp();
  h.ExecuteNetTryCfg(Url(), "6828");
  // ExecuteNetTryCfg returns while its thread is still working; without this wait the folder and
  // the flag would be read in the middle of the run.
  ASSERT_TRUE(h.WaitForThreads(30s));
  // "Silent" in the name shows that the silent form of the run made the file, and the exact
  // listing shows that no partial file stays behind.
  EXPECT_EQ(testsupport::ListFolder(folder), std::vector<std::string>{"NetTryDownFormSilentprobe.bin"});
  for (const char* id : {"probe_network.silent_nettry.begin", "probe_network.net_try.start", "download", "tcp",
                         "probe_network.net_try.done"}) {
    EXPECT_TRUE(WaitForEvent(id)) << id;
  }
  EXPECT_FALSE(h.m_running);
}

TEST_F(NetTryConfigTest, SilentRunAfterTheCloseSendsNoRunEvents) {
  Serve(200, Answer(FixtureEncipher(R"({"configs":[{"gameId":"6828","host":"127.0.0.1","protocol":2}]})")));
  runtime->SetSlentSwitch(1);
  CNetTryHelp& h = MakeHelp();
  // Stop comes before the configuration is processed. The answer is still used and targets are set
  // up, but the run that follows must not report anything.
  h.Stop();
  h.ProcessNetTryCfg(Url(), "6828");
  EXPECT_TRUE(h.HasTargets());
  // This event proves that the silent branch was reached; without it the absences below would also
  // hold if no run had been tried.
  ASSERT_TRUE(WaitForEvent("probe_network.silent_nettry.begin"));
  DrainEvents();
  EXPECT_TRUE(EventsWithId("probe_network.net_try.start").empty());
  EXPECT_TRUE(EventsWithId("tcp_Error").empty());
  EXPECT_TRUE(EventsWithId("probe_network.net_try.done").empty());
}

}  // namespace
