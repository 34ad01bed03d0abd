// The publisher's services as the launcher meets them: signed forms, the
// version answer per preset, host switches, launcher information, network
// check, feature flags and the collector.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>

#include "foundation/curlbase.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "tests/publisher/publisher_fixture.h"
#include "tests/support/mock_collector.h"
#include "tests/support/temp_home.h"
#include "tools/publisher/launcherinfo.h"
#include "tools/publisher/sign_check.h"

using namespace publishertest;

namespace {

// Sends requests in the launcher's form to the publisher's listeners and checks the answers,
// working out signs and ciphers separately with OpenSSL. VersionForm builds a signed body with
// this value, PostForm sends it and VersionCheck returns the parsed answer. Each test starts its
// own publisher, then uses SetScenario to change behaviour between requests and Admin to read
// counters and events. This value must equal the signing_value in the default template; a test
// that swaps the template's value has to bring its own sign.
const char* kSigning = "7e57c0de5f0c1e2d3b4a69788796a5b4";  // deploy.conf.example's

std::string VersionForm(const std::string& key = "k3y", const std::string& ts = "1700000000") {
  return "downloader_key=" + key + "&downloader_version=1.6.0.0&game_id=6828&timestamp=" + ts +
         "&sign=" + TestSign(key + "1.6.0.06828" + ts, kSigning);
}

class ServicesTest : public PublisherTest {
 protected:
  // A headers argument replaces the standard set entirely, so a caller that changes one header
  // passes the others again.
  Reply PostForm(const std::string& listener, const std::string& path, const std::string& body,
                 std::vector<std::string> headers = FormHeaders(), long timeoutMs = 10000) {
    Request r;
    r.method = "POST";
    r.url = Url(listener, path);
    r.body = body;
    r.headers = headers;
    r.timeoutMs = timeoutMs;
    return Fetch(r);
  }
  // Takes no scenario of its own; the answer reflects the last one posted. A status other than 200
  // is recorded as a failure, but the test carries on with whatever the body parses to.
  Json::Value VersionCheck(const std::string& listener = "v1") {
    const Reply reply = PostForm(listener, "/sdk/pc/config/pkgVerCheck", VersionForm());
    EXPECT_EQ(reply.status, 200) << reply.body;
    return ParseJson(reply.body);
  }
  // The counter adds up over the life of one publisher, so tests compare running totals.
  int SignFailures() { return Admin("/_admin/counters")["sign_failures"].asInt(); }
};

TEST_F(ServicesTest, SignedFormTable) {
  StartPublisher();
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> headers;
    long status;
  };
  const std::string good = VersionForm();
  std::string changed = good;
  // Swaps the last digit of the sign for a different one. The body keeps its length and the sign
  // is still hexadecimal, so the refusal must come from the value.
  changed[changed.size() - 1] = changed.back() == '0' ? '1' : '0';
  // Correct for the plain field values, so the reordered and encoded cases below are refused for
  // their layout and not for a bad sign.
  const std::string sign = TestSign("k3y1.6.0.068281700000000", kSigning);
  // Removes the matching line and then adds the bare name with a colon, which tells libcurl not to
  // send a default of its own. Leaving the line out alone could still send a User-Agent.
  auto without = [](const std::string& name) {
    std::vector<std::string> h;
    for (const std::string& line : FormHeaders()) {
      if (line.rfind(name, 0) != 0) h.push_back(line);
    }
    h.push_back(name + ":");
    return h;
  };
  // Each refused row departs from the good request in one way. %6B is the letter k, so the encoded
  // row carries the same value once decoded, and the row for game 6829 has a sign that is right
  // for that id.
  const Case cases[] = {
      {"right", good, FormHeaders(), 200},
      {"a changed character", changed, FormHeaders(), 403},
      {"fields reordered",
       "downloader_version=1.6.0.0&downloader_key=k3y&game_id=6828&timestamp=1700000000&sign=" + sign, FormHeaders(),
       403},
      {"an extra field", good + "&extra=1", FormHeaders(), 403},
      {"an encoded value",
       "downloader_key=%6B3y&downloader_version=1.6.0.0&game_id=6828&timestamp=1700000000&sign=" + sign, FormHeaders(),
       403},
      {"another game",
       "downloader_key=k3y&downloader_version=1.6.0.0&game_id=6829&timestamp=1700000000&sign=" +
           TestSign("k3y1.6.0.068291700000000", kSigning),
       FormHeaders(), 403},
      {"no User-Agent", good, without("User-Agent"), 403},
      {"no X-Requested-With", good, without("X-Requested-With"), 403},
      {"another Content-Type",
       good,
       {"Content-Type: text/plain", "User-Agent: Mozilla/5.0 Pelloran", "X-Requested-With: keep-alive"},
       403},
  };
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = PostForm("v2", "/sdk/pc/config/pkgVerCheck", c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 403) ++refused;
    // Checked after every row: the first leaves it at 0 and each 403 adds one, ending at 8.
    // Refusals for headers and field order therefore count as sign failures too.
    EXPECT_EQ(SignFailures(), refused);
  }
}

TEST_F(ServicesTest, LauncherInfoTakesTheLaunchersVectorAndItsPicturesMatch) {
  // The signing value of the launcher's own sign test, in the template.
  std::string text;
  ASSERT_TRUE(platform::ReadFileBytes(VARNEL_DEPLOY_TEMPLATE, text));
  const std::string from = "signing_value=7e57c0de5f0c1e2d3b4a69788796a5b4";
  // The template must contain the searched line, since replace throws when find returns npos.
  text.replace(text.find(from), from.size(), "signing_value=0123456789abcdef0123456789abcdef");
  StartPublisher(text);
  const Reply reply =
      PostForm("v3", "/sdk/pc/launcher/info",
               "downloader_key=K1&game_id=6828&lang=en&timestamp=1700000000&sign=ee1892a60c73fd7fd4e5da31e11a11e2");
  // The sign in this request is a fixed value, not one made by TestSign. It belongs to exactly
  // these fields and the signing value put in above, so changing any of them breaks it.
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json::Value answer = ParseJson(reply.body);
  EXPECT_EQ(answer["code"].asInt(), 0);
  const Json::Value& data = answer["data"];
  EXPECT_EQ(data["banners"].size(), 3u);
  EXPECT_GE(data["news"].size(), 2u);
  EXPECT_EQ(data["tool_bars"].size(), 4u);
  EXPECT_TRUE(data["download_app"]["enable"].asBool());

  // Every picture the answer names downloads from the cdn and matches its MD5, ignoring case.
  std::vector<std::pair<std::string, std::string>> pictures = {
      {data["launcher_background"]["url"].asString(), data["launcher_background"]["md5"].asString()},
      {data["webPay"]["imgUrl"].asString(), data["webPay"]["md5"].asString()}};
  for (const Json::Value& b : data["banners"]) pictures.emplace_back(b["img_url"].asString(), b["md5"].asString());
  for (const Json::Value& t : data["tool_bars"]) {
    pictures.emplace_back(t["icon"].asString(), t["icon_md5"].asString());
    pictures.emplace_back(t["icon_hover"].asString(), t["icon_hover_md5"].asString());
    for (const Json::Value& m : t["menus"]) {
      // Text menus are left out of the picture list; other menu types must name an image and its
      // MD5.
      if (m["type"].asString() != "MENU_TEXT") pictures.emplace_back(m["url"].asString(), m["md5"].asString());
    }
  }
  // The background and payment image make 2, the banners 3 and the four tool bars 8 with two icons
  // each, which leaves 2 from the menus.
  EXPECT_EQ(pictures.size(), 15u);
  bool anyUpper = false;
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.first);
    // Stops before fetching an address that does not lead to the cdn's image folder.
    ASSERT_EQ(p.first.rfind(m_publisher->baseUrl("cdn") + "/img/", 0), 0u);
    Request r;
    r.url = p.first;
    const Reply picture = Fetch(r);
    ASSERT_EQ(picture.status, 200);
    // A PNG file starts with the byte 0x89, followed by the letters PNG, so the comparison begins
    // at offset 1.
    EXPECT_EQ(picture.body.compare(1, 3, "PNG"), 0);
    const std::string lower = platform::AsciiLower(p.second);
    anyUpper = anyUpper || lower != p.second;
    EXPECT_EQ(publisher::Md5Hex(picture.body), lower);
  }
  // At least one MD5 must contain upper-case letters, otherwise the answer would not exercise a
  // comparison that ignores case.
  EXPECT_TRUE(anyUpper);

  // A wrong sign is refused and counted.
  const Reply wrong =
      PostForm("v1", "/sdk/pc/launcher/info",
               "downloader_key=K1&game_id=6828&lang=en&timestamp=1700000001&sign=ee1892a60c73fd7fd4e5da31e11a11e2");
  // The same sign is sent with a timestamp one second later, so it no longer fits the values. A
  // count of 1 also shows that the first request was not counted.
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(SignFailures(), 1);
}

TEST_F(ServicesTest, PresetsAnswerTheirCase) {
  StartPublisher();
  const publisher::Manifest& m = m_publisher->manifest();
  const std::string cdn = m_publisher->baseUrl("cdn"), mirror = m_publisher->baseUrl("mirror");

  // No scenario has been posted yet, so this is the default answer: version 1.0.0, with the cdn as
  // first source and the mirror as backup.
  Json::Value data = VersionCheck()["data"];
  EXPECT_EQ(data["game_version"].asString(), "1.0.0");
  EXPECT_EQ(data["game_package"]["game_exe"].asString(), "Sablethorn");
  EXPECT_EQ(data["game_package"]["package_url"].asString(), cdn + "/game/full/Sablethorn_1.0.0_full.7z");
  EXPECT_EQ(data["game_package"]["package_url_backup"].asString(), mirror + "/game/full/Sablethorn_1.0.0_full.7z");
  EXPECT_TRUE(data["game_package"]["package_size"].isIntegral());
  EXPECT_EQ(data["game_package"]["package_md5"].asString(), m.packages.at("game/full/Sablethorn_1.0.0_full.7z").md5);
  EXPECT_EQ(data["launcher_info"]["launcher_version"].asString(), "1.6.0.0");
  EXPECT_EQ(data["game_repair_config"]["game_file_url"].asString(), cdn + "/files/1.0.0");

  SetScenario(R"({"preset":"diff-update"})");
  data = VersionCheck()["data"];
  ASSERT_EQ(data["diff_packages"].size(), 2u);
  EXPECT_EQ(data["diff_packages"][0]["diff_version"].asString(), "0.9.0");
  EXPECT_EQ(data["diff_packages"][1]["diff_version"].asString(), "1.0.0");
  EXPECT_NE(data["diff_packages"][1]["diff_package_url"].asString().find("_sdk_diff"), std::string::npos);
  Request missing;
  missing.url = data["diff_packages"][0]["diff_package_url"].asString();
  // The 0.9.0 diff is offered but its file is not served, so a client that picks the wrong entry
  // of the list gets an error.
  EXPECT_EQ(Fetch(missing).status, 404);

  SetScenario(R"({"preset":"diff-click","md5_upper":true})");
  data = VersionCheck()["data"];
  // The 1.0.0 diff has two names. The diff-update preset gives the one containing _sdk_diff, and
  // this preset gives the other.
  EXPECT_EQ(data["diff_packages"][1]["diff_package_url"].asString().find("_sdk_diff"), std::string::npos);
  const std::string md5 = data["diff_packages"][1]["diff_package_md5"].asString();
  // The length check is needed because an empty string would also pass the test for lower-case
  // letters.
  EXPECT_EQ(md5.size(), 32u);
  EXPECT_EQ(md5.find_first_of("abcdef"), std::string::npos);

  SetScenario(R"({"preset":"fresh","empty_package_md5":true,"empty_game_exe":true})");
  data = VersionCheck()["data"];
  // Both fields are present in a normal answer, so the empty strings come from the switches.
  EXPECT_EQ(data["game_package"]["package_md5"].asString(), "");
  EXPECT_EQ(data["game_package"]["game_exe"].asString(), "");

  for (const char* preset : {"self-update", "self-update-tampered", "self-update-no-md5"}) {
    SCOPED_TRACE(preset);
    SetScenario(std::string(R"({"preset":")") + preset + "\"}");
    const Json::Value launcher = VersionCheck()["data"]["launcher_info"];
    EXPECT_EQ(launcher["launcher_version"].asString(), "1.7.0.0");
    Request first, second;
    first.url = launcher["launcher_url"].asString();
    second.url = launcher["launcher_url_backup"].asString();
    const Reply a = Fetch(first), b = Fetch(second);
    ASSERT_EQ(a.status, 200);
    ASSERT_EQ(b.status, 200);
    EXPECT_EQ(b.body.compare(0, 9, "#!/bin/sh"), 0);
    // The expected MD5 is taken from the backup file, because in the tampered preset the first
    // file does not match it. A client is meant to reject the first download and succeed with the
    // second.
    const std::string expected = std::string(preset) == "self-update-no-md5" ? "" : publisher::Md5Hex(b.body);
    EXPECT_EQ(launcher["launcher_md5"].asString(), expected);
    if (std::string(preset) == "self-update-tampered") {
      // Equal sizes are required before the loop indexes both bodies. The altered file keeps its
      // length, so a size check alone would not notice the change.
      ASSERT_EQ(a.body.size(), b.body.size());
      int differing = 0;
      for (size_t i = 0; i < a.body.size(); ++i) differing += a.body[i] != b.body[i] ? 1 : 0;
      EXPECT_EQ(differing, 1);
    } else {
      EXPECT_EQ(a.body, b.body);
    }
  }
}

TEST_F(ServicesTest, HostSwitchesAnswerTheirFault) {
  publisher::PublisherOptions options;
  // The wrong certificate is an option given before the start, unlike the other faults here, which
  // are switched while the publisher runs.
  options.wrongHosts = {3};
  StartPublisher("", options);
  SetScenario(R"({"hosts":{"1":{"status":500},"2":{"body":"not-json"}}})");
  EXPECT_EQ(PostForm("v1", "/sdk/pc/config/pkgVerCheck", VersionForm()).status, 500);
  Reply reply = PostForm("v2", "/sdk/pc/config/pkgVerCheck", VersionForm());
  EXPECT_EQ(reply.status, 200);
  // The status is still 200, so the fault shows only when the body is parsed.
  EXPECT_TRUE(ParseJson(reply.body).isNull());
  // Host 2's switch covers its launcher information too.
  EXPECT_TRUE(ParseJson(PostForm("v2", "/sdk/pc/launcher/info", "x").body).isNull());

  SetScenario(R"({"hosts":{"1":{"body":"code-1001"},"2":{"body":"code-0"}}})");
  const Json::Value code1001 = ParseJson(PostForm("v1", "/sdk/pc/config/pkgVerCheck", VersionForm()).body);
  EXPECT_EQ(code1001["code"].asInt(), 1001);
  EXPECT_EQ(code1001["message"].asString(), "maintenance");
  const Json::Value code0 = ParseJson(PostForm("v2", "/sdk/pc/config/pkgVerCheck", VersionForm()).body);
  EXPECT_EQ(code0["code"].asInt(), 0);
  // A code of 0 without data looks like success but carries nothing to use, which is a separate
  // case from an error code.
  EXPECT_FALSE(code0.isMember("data"));

  // The wronghost leaf: the launcher's verification refuses it.
  reply = PostForm("v3", "/sdk/pc/config/pkgVerCheck", VersionForm());
  // The connection fails during the TLS handshake, before any HTTP answer, so the libcurl code is
  // checked instead of the status.
  EXPECT_EQ(reply.code, CURLE_PEER_FAILED_VERIFICATION);

  // A delay beyond the launcher's 5 seconds.
  SetScenario(R"({"hosts":{"1":{"delay_ms":6000}}})");
  reply = PostForm("v1", "/sdk/pc/config/pkgVerCheck", VersionForm(), FormHeaders(), 5000);
  EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT);
  // The client gives up after 5 s, before the 6 s delay ends. The lower bound rules out an early
  // failure and leaves 0.1 s for timer rounding.
  EXPECT_GE(reply.seconds, 4.9);
  // Other hosts are untouched.
  EXPECT_EQ(VersionCheck("v2")["data"]["game_version"].asString(), "1.0.0");
}

TEST_F(ServicesTest, StalledHostIsLetGoByStop) {
  StartPublisher();
  SetScenario(R"({"hosts":{"2":{"stall":true}}})");
  // Stop has to come from a second thread, because this one is blocked in the stalled request. The
  // 300 ms give the request time to reach the publisher.
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_publisher->Stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // The client would wait 20 s by itself, so returning within the 10 s checked below means that
  // Stop released it.
  const Reply reply = PostForm("v2", "/sdk/pc/config/pkgVerCheck", VersionForm(), FormHeaders(), 20000);
  // The thread must be joined before it goes out of scope, since destroying a joinable std::thread
  // ends the program.
  stopper.join();
  EXPECT_NE(reply.status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(ServicesTest, NetcheckDataDeciphersWithThePassPhrase) {
  StartPublisher();
  const Reply reply = PostForm("netcheck", "/netcheck/config/safe", "gameId=6828",
                               {"Content-Type: application/x-www-form-urlencoded", "User-Agent: Mozilla/5.0 Pelloran",
                                "X-Requested-With: keep-alive", "X-UDID:", "X-UDID2:"});
  ASSERT_EQ(reply.status, 200);
  const Json::Value answer = ParseJson(reply.body);
  EXPECT_EQ(answer["code"].asInt(), 0);
  const std::string data = answer["data"].asString();
  ASSERT_FALSE(data.empty());
  // The Base64 text must be one line, as EVP_DecodeBlock does not accept line breaks in the
  // middle.
  EXPECT_EQ(data.find('\n'), std::string::npos);

  // Decipher here with EVP: key = SHA-1 of the template's pass phrase, first 16 bytes.
  const std::string phrase = "test-netcheck-pass-phrase-37-chars-xx";
  unsigned char key[EVP_MAX_MD_SIZE];
  unsigned int keyLength = 0;
  // SHA-1 yields 20 bytes; AES-128 reads the first 16 of them from the buffer, so no copy is
  // needed.
  EVP_Digest(phrase.data(), phrase.size(), key, &keyLength, EVP_sha1(), nullptr);
  std::string cipher(data.size(), '\0');
  const int decoded =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&cipher[0]), reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<int>(data.size()));
  ASSERT_GT(decoded, 0);
  // EVP_DecodeBlock counts padding as real bytes. A 16-byte cipher text is 24 characters ending in
  // two equals signs: it reports 18, and taking off 2 gives 16.
  size_t pad = 0;
  while (pad < data.size() && data[data.size() - 1 - pad] == '=') ++pad;
  cipher.resize(static_cast<size_t>(decoded) - pad);
  // ECB with padding produces whole 16-byte blocks, so any other length means the decoding went
  // wrong.
  ASSERT_EQ(cipher.size() % 16, 0u);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The extra block is room for the output that decryption may write beyond the input length.
  std::string plain(cipher.size() + 16, '\0');
  int out = 0, tail = 0;
  // ECB takes no initialisation vector, so that argument is null.
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr), 1);
  ASSERT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(&plain[0]), &out,
                              reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())),
            1);
  // Writes after the bytes already produced and checks the padding, so a wrong key will usually
  // fail here. The real length is the sum of both counts.
  ASSERT_EQ(EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&plain[out]), &tail), 1);
  EVP_CIPHER_CTX_free(ctx);
  plain.resize(static_cast<size_t>(out + tail));
  const Json::Value config = ParseJson(plain);
  ASSERT_TRUE(config["configs"].isArray()) << plain;
  std::set<int> kinds;
  const std::string web = std::to_string(m_publisher->port("web"));
  for (const Json::Value& c : config["configs"]) {
    EXPECT_EQ(c["gameId"].asString(), "6828");
    kinds.insert(c["protocol"].asInt());
    const std::string host = c["host"].asString();
    EXPECT_NE(host.find("127.0.0.1"), std::string::npos) << host;
    if (c["protocol"].asInt() != 3) {
      // The web port may stand inside the host text or in the separate port field, depending on
      // the entry. Entries with protocol 3 are exempt.
      EXPECT_TRUE(host.find(web) != std::string::npos || c["port"].asString() == web);
    }
  }
  // A set ignores order and repeats, so this checks which protocols occur and not how many entries
  // each one has.
  EXPECT_EQ(kinds, (std::set<int>{1, 2, 3, 5, 6}));

  // The targets answer: the download body and the WebSocket handshake.
  Request download;
  download.url = "https://127.0.0.1:" + web + "/netcheck/download.bin";
  EXPECT_EQ(Fetch(download).body.size(), 65536u);
  Request ws;
  ws.url = "https://127.0.0.1:" + web + "/netcheck/ws";
  ws.headers = {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
  // After the 101 answer the connection can stay open with no end of body, so a short timeout
  // bounds the wait. Fetch still fills in status and headers after a timeout, and for that reason
  // reply.code is not checked.
  ws.timeoutMs = 1500;
  Reply handshake = Fetch(ws);
  EXPECT_EQ(handshake.status, 101);
  // The value is the Base64 form of a SHA-1 over the key sent above and the protocol's fixed GUID,
  // so it fits that key alone.
  EXPECT_EQ(handshake.headers["sec-websocket-accept"], "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

  // A form that is not "gameId=..." is refused.
  EXPECT_EQ(PostForm("netcheck", "/netcheck/config/safe", "x=1").status, 400);
}

TEST_F(ServicesTest, FlagsAreOffAndOutOfOrderQueriesCounted) {
  StartPublisher();
  Request r;
  r.url = Url("flags", "/sdk-hot-deploy/featureFlag/client/config?channelId=2007&gameId=6828&os=android");
  Json::Value map = ParseJson(Fetch(r).body)["data"]["dataMap"];
  EXPECT_EQ(map["silent_nettry_switch_6828"].asString(), "0");
  EXPECT_EQ(map["game_log_path"].asString(), "0");
  // The flag's value is JSON text inside a string, so it has to be parsed a second time.
  EXPECT_EQ(ParseJson(map["vc_redist_6828"].asString())["switch"].asInt(), 0);
  EXPECT_EQ(Admin("/_admin/counters")["query_order_failures"].asInt(), 0);
  // Here gameId comes before channelId, the reverse of the accepted query above.
  r.url = Url("flags", "/sdk-hot-deploy/featureFlag/client/config?gameId=6828&channelId=2007");
  Fetch(r);
  EXPECT_EQ(Admin("/_admin/counters")["query_order_failures"].asInt(), 1);

  SetScenario(R"({"silent_diagnosis":true})");
  // Reuses the misordered query, which is still answered: wrong order is counted but not refused.
  map = ParseJson(Fetch(r).body)["data"]["dataMap"];
  EXPECT_EQ(map["silent_nettry_switch_6828"].asString(), "1");
}

TEST_F(ServicesTest, CollectorListsSignedEventsAndCountsWrongSigns) {
  StartPublisher();
  const std::string body =
      R"({"logs":[{"kvs":{"event_id":"launcher_mainInterface.start_launcher.show","extensions":"{\"launcher_version\":\"1.6.0\"}","page_name":"launcher_mainInterface"},"level":2,"log_id":"L1","trace_id":"T1","ts":1}]})";
  // The sign belongs to the exact bytes of the body, so the same string is signed and sent without
  // being rebuilt as JSON.
  auto post = [&](const std::string& sign) {
    Request r;
    r.method = "POST";
    r.url = Url("collector", "/collector/api/report");
    r.body = body;
    r.headers = {"Content-Type: application/json", "L-App-Id: test-app-id", "L-Topic-Id: test-topic-id",
                 "L-Sign: " + sign};
    return Fetch(r).status;
  };
  EXPECT_EQ(post(testsupport::EvpSha256Base64(body)), 200);
  EXPECT_EQ(post("AAAA"), 400);
  const Json::Value events = Admin("/_admin/events");
  // The refused report is listed too, with its own status, so two posts give two events. The size
  // is asserted before the entries are indexed.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event_id"].asString(), "launcher_mainInterface.start_launcher.show");
  // In the request, extensions is a string holding JSON; the event list returns it already parsed,
  // so its fields can be read directly.
  EXPECT_EQ(events[0]["extensions"]["launcher_version"].asString(), "1.6.0");
  EXPECT_EQ(events[0]["status"].asInt(), 200);
  EXPECT_EQ(events[1]["status"].asInt(), 400);
  EXPECT_EQ(Admin("/_admin/counters")["lsign_failures"].asInt(), 1);
}

}  // namespace
