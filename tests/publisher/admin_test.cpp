// Admin routes, the written deploy.conf, and two publishers side by side.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "foundation/deployconfig.h"
#include "platform/files.h"
#include "tests/publisher/publisher_fixture.h"
#include "tests/support/temp_home.h"
#include "tools/publisher/deploy_writer.h"

using namespace publishertest;

namespace {

// Exercises the publisher itself over HTTPS, without a launcher window: its admin routes, the
// configuration it writes for a launcher, and its independence from a second instance. Requests go
// through the fixture's Fetch, which trusts the CA of the fixture's own publisher. Scenario, log
// and counters are shared by the listeners of one publisher, so a request to one listener shows up
// in the answers of the admin one. StartPublisher comes first in each case, because ports are
// known only once the listeners run.
class AdminTest : public PublisherTest {
 protected:
  Reply Post(const std::string& listener, const std::string& path, const std::string& body,
             const std::vector<std::string>& headers = {"Content-Type: application/json"}) {
    Request r;
    r.method = "POST";
    r.url = Url(listener, path);
    r.body = body;
    r.headers = headers;
    return Fetch(r);
  }
};

TEST_F(AdminTest, MalformedRequestsGetA4xxAndAreCounted) {
  StartPublisher();
  struct Case {
    const char* name;
    std::string listener, path, body;
    long status;
  };
  // The last two bodies are 70 * 1024 = 71680 bytes, over the limit of 65536, and are turned down
  // for size with 413; the other seven fail on their content with 400.
  const Case cases[] = {
      {"admin body not JSON", "admin", "/_admin/scenario", "{", 400},
      {"unknown preset", "admin", "/_admin/scenario", R"({"preset":"nope"})", 400},
      {"unknown switch", "admin", "/_admin/scenario", R"({"colour":"red"})", 400},
      {"wrong type", "admin", "/_admin/scenario", R"({"md5_upper":"yes"})", 400},
      {"host out of range", "admin", "/_admin/scenario", R"({"hosts":{"4":{"status":500}}})", 400},
      {"rule without glob", "admin", "/_admin/scenario", R"({"cdn":[{"status":404}]})", 400},
      {"repair override without files", "admin", "/_admin/scenario", R"({"repair_override":{"list":"/l.json"}})", 400},
      {"version body over 64 KiB", "v1", "/sdk/pc/config/pkgVerCheck", std::string(70 * 1024, 'a'), 413},
      {"admin body over 64 KiB", "admin", "/_admin/scenario", std::string(70 * 1024, ' '), 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Post(c.listener, c.path, c.body).status, c.status);
  }
  // Nothing of it changed the scenario.
  EXPECT_EQ(Admin("/_admin/scenario")["preset"].asString(), "fresh");
  // Seven is the number of 400 cases above; the lower bound leaves open whether the two oversized
  // bodies are counted as well.
  EXPECT_GE(Admin("/_admin/counters")["malformed"].asInt(), 7);
}

TEST_F(AdminTest, LogEventsAndResetShowNoSecret) {
  StartPublisher();
  Request page;
  page.url = Url("web", "/news/n1/1");
  page.headers = {"User-Agent: varnel/1.0.0 (Windows; PC)"};
  EXPECT_EQ(Fetch(page).status, 200);
  // The body is well formed but its sign does not match, so it counts as one signature failure.
  Post("v1", "/sdk/pc/config/pkgVerCheck", "downloader_key=x&sign=y",
       {"Content-Type: application/x-www-form-urlencoded"});
  Json::Value log = Admin("/_admin/log");
  bool webSeen = false;
  for (const Json::Value& e : log["requests"]) {
    if (e["listener"].asString() == "web" && e["path"].asString() == "/news/n1/1") {
      webSeen = true;
      EXPECT_EQ(e["user_agent"].asString(), "varnel/1.0.0 (Windows; PC)");
      EXPECT_EQ(e["status"].asInt(), 200);
    }
  }
  EXPECT_TRUE(webSeen);
  EXPECT_EQ(Admin("/_admin/counters")["sign_failures"].asInt(), 1);

  // Moves the scenario away from the default first, so the reset has something to undo in the
  // scenario as well as in the counters and the log.
  SetScenario(R"({"preset":"self-update"})");
  EXPECT_EQ(Post("admin", "/_admin/reset", "").status, 200);
  EXPECT_EQ(Admin("/_admin/counters")["sign_failures"].asInt(), 0);
  EXPECT_EQ(Admin("/_admin/scenario")["launcher"].asString(), "none");
  // Still zero after the two admin reads above, which means admin requests do not enter the log.
  EXPECT_EQ(Admin("/_admin/log")["requests"].size(), 0u);

  // The template's secrets appear in no admin answer.
  for (const char* path : {"/_admin/log", "/_admin/events", "/_admin/counters", "/_admin/scenario"}) {
    Request r;
    r.url = Url("admin", path);
    // The raw text is searched instead of parsed JSON, so a secret would be found in a key or a
    // nested value too.
    const std::string body = Fetch(r).body;
    for (const char* secret :
         {"7e24f24ebe26c3bd7a561530ccba5782", "test-netcheck-pass-phrase-37-chars-xx", "TestCipherKey-16"}) {
      EXPECT_EQ(body.find(secret), std::string::npos) << path;
    }
  }
}

TEST_F(AdminTest, WrittenDeployConfLoadsAndPointsAtTheListeners) {
  StartPublisher();
  const std::string out = testsupport::MakeTempDir("launcher") + "/deploy.conf";
  std::string error;
  ASSERT_TRUE(publisher::WriteDeployConf(m_template, out, m_publisher->Targets(), error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The mask drops the file type bits. The file carries the signing secret, so only its owner may
  // read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const DeployConfig config = DeployConfig::Load(out);
  EXPECT_TRUE(config.IsLoaded());
  // Zero means the loader accepted what the writer put out, so the values below come from the
  // file.
  EXPECT_EQ(config.RefusedCount(), 0);
  // Ports differ from run to run, so the expected values are built from the running publisher.
  // Host entries are host:port without a scheme, whereas the collector entry is a whole base URL.
  const std::string host = "127.0.0.1:";
  EXPECT_EQ(config.Get("SERVICE", "api_host_1"), host + std::to_string(m_publisher->port("v1")));
  EXPECT_EQ(config.Get("SERVICE", "api_host_3"), host + std::to_string(m_publisher->port("v3")));
  EXPECT_EQ(config.Get("SERVICE", "feature_flag_host"), host + std::to_string(m_publisher->port("flags")));
  EXPECT_EQ(config.Get("SERVICE", "netcheck_host"), host + std::to_string(m_publisher->port("netcheck")));
  EXPECT_EQ(config.Get("SERVICE", "web_host"), host + std::to_string(m_publisher->port("web")));
  EXPECT_EQ(config.Get("SERVICE", "collector_base_url"), m_publisher->baseUrl("collector"));
  EXPECT_EQ(config.Get("TLS", "ca_file"), m_publisher->caFile());
  // Entries that do not depend on the listeners, such as this one, must come through from the
  // template unchanged.
  EXPECT_EQ(config.Get("SECRETS", "signing_value"), "7e24f24ebe26c3bd7a561530ccba5782");
  EXPECT_EQ(config.Get("TELEMETRY", "app_id"), "test-app-id");
  EXPECT_FALSE(config.Get("STORAGE_2", "bucket").empty());

  // The live listeners answer at the written hosts.
  Request r;
  r.url = "https://" + config.Get("SERVICE", "web_host") + "/";
  EXPECT_EQ(Fetch(r).status, 200);

  // The writer refuses to overwrite its template.
  EXPECT_FALSE(publisher::WriteDeployConf(m_template, m_template, m_publisher->Targets(), error));
}

TEST_F(AdminTest, TwoPublishersOnTwoRootsCoexist) {
  StartPublisher();
  publisher::PublisherOptions second;
  second.root = testsupport::MakeTempDir("second-root");
  second.stateDir = testsupport::MakeTempDir("second-state");
  second.templatePath = m_template;
  std::string error;
  // The second root gets just the manifest, which is enough for Start; the game's packages are not
  // copied.
  ASSERT_TRUE(platform::AtomicReplace(second.root + "/manifest.json",
                                      testsupport::ReadFile(SharedSampleGame() + "/manifest.json")));
  publisher::Publisher other(second);
  ASSERT_TRUE(other.Start(error)) << error;
  // Both publishers are running at this point, so a shared port number would mean that one of them
  // is not really listening on its own.
  for (const std::string& name : publisher::ListenerNames()) {
    EXPECT_NE(other.port(name), m_publisher->port(name)) << name;
    EXPECT_GT(other.port(name), 0) << name;
  }
  // The state file is how another process can find a running publisher, so it must agree with the
  // live object on ports and CA path.
  const Json::Value state = ParseJson(testsupport::ReadFile(other.stateFile()));
  EXPECT_EQ(state["ports"]["admin"].asInt(), other.port("admin"));
  EXPECT_EQ(state["ca_file"].asString(), other.caFile());
  // Each answers with its own CA; ours does not trust the other's leaf.
  Request r;
  r.url = other.baseUrl("web") + "/";
  // This is libcurl's result, not an HTTP status: the request ends in the handshake and no status
  // exists.
  EXPECT_EQ(Fetch(r).code, CURLE_PEER_FAILED_VERIFICATION);
  // Stopping removes the state file of this publisher alone; the first must go on answering, which
  // the last request shows.
  other.Stop();
  EXPECT_FALSE(std::filesystem::exists(other.stateFile()));
  r.url = Url("web", "/");
  EXPECT_EQ(Fetch(r).status, 200);
}

}  // namespace
