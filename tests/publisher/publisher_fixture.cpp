/*
 * Runs a publisher inside the test process and talks to it as a libcurl client. StartPublisher
 * writes a template into a fresh temporary folder, starts the publisher and gives its CA file to
 * the shared curl settings, so it has to come before Url, Admin and SetScenario. The sample game
 * is shared by the whole process, while the publisher belongs to one test. TearDown stops the
 * publisher and clears the CA setting again.
 */
#include "tests/publisher/publisher_fixture.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>

#include "foundation/curlbase.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace publishertest {

// The fixed seed lets a second generation be compared byte for byte with the shared one.
publisher::SampleGameOptions SampleOptions(const std::string& outDir) {
  publisher::SampleGameOptions o;
  o.outDir = outDir;
  o.seed = 1;
  o.gameProgram = VARNEL_GAME_PROGRAM;
  o.installerScript = VARNEL_INSTALLER_SCRIPT;
  return o;
}

const std::string& SharedSampleGame() {
  // The static initialiser runs once per process, even with several threads; the folder lock
  // covers other processes. A failure is recorded in the test that asks first, and later callers
  // get the same path without a new attempt.
  static const std::string dir = [] {
    const std::string out = VARNEL_SAMPLE_DIR;
    std::error_code ec;
    fs::create_directories(out, ec);
    platform::FolderLock lock(out, platform::FolderLock::Mode::Exclusive);
    std::string error;
    if (!lock.locked() || !publisher::MakeSampleGame(SampleOptions(out), error)) {
      ADD_FAILURE() << "sample game: " << error;
    }
    return out;
  }();
  return dir;
}

namespace {

// libcurl calls this once per received piece and aborts the transfer if the returned count differs
// from the bytes offered.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Called once per header line. The status line has no colon and is skipped; "Content-Length: 5" is
// stored as content-length with value 5. A repeated name keeps the last value.
size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    const std::string name = platform::AsciiLower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
  }
  return size * count;
}

}  // namespace

// Uses a new handle per call, so no connection or option carries over. Failures are returned in
// the reply, and callers check both code and status.
Reply Fetch(const Request& request) {
  EnsureCurlGlobalInit();
  Reply reply;
  CURL* curl = curl_easy_init();
  ApplyCurlBaseline(curl);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Keeps ".." segments in the path, which the cdn tests for the folder root depend on.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  if (request.headOnly) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (!request.range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, request.range.c_str());
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the body must live until the transfer ends.
    // The explicit size lets a body hold NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  curl_slist* headers = nullptr;
  for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  reply.code = curl_easy_perform(curl);
  // Read after failures too: status stays 0 if no response came, and the time is what the timeout
  // test measures.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &reply.seconds);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // Text that does not parse gives a null value, which tests check with isNull.
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
  return value;
}

// The expected sign, computed here with EVP: MD5 of the encoded values and the signing value.
std::string TestSign(const std::string& joined, const std::string& signing) {
  std::string encoded;
  static const char* hex = "0123456789ABCDEF";
  // The unsigned type keeps bytes from 0x80 up as valid table indexes: 0xE6 gives 14 and 6, so
  // %E6.
  for (unsigned char c : joined) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
  }
  const std::string input = encoded + signing;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(input.data(), input.size(), digest, &n, EVP_md5(), nullptr);
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back("0123456789abcdef"[digest[i] >> 4]);
    out.push_back("0123456789abcdef"[digest[i] & 15]);
  }
  return out;
}

std::vector<std::string> FormHeaders() {
  return {"Content-Type: application/x-www-form-urlencoded", "User-Agent: Mozilla/5.0 Pelloran",
          "X-Requested-With: keep-alive", "Accept:"};
}

void PublisherTest::StartPublisher(const std::string& templateText, publisher::PublisherOptions options) {
  const std::string root = testsupport::MakeTempDir("publisher");
  m_template = root + "/deploy.conf.template";
  std::string text = templateText;
  if (text.empty()) {
    ASSERT_TRUE(platform::ReadFileBytes(VARNEL_DEPLOY_TEMPLATE, text));
  }
  ASSERT_TRUE(testsupport::WriteFile(m_template, text));
  // An empty root means the shared game. The state folder and template path are replaced whatever
  // the caller passed.
  if (options.root.empty()) options.root = SharedSampleGame();
  options.stateDir = root + "/state";
  options.templatePath = m_template;
  m_publisher = std::make_unique<publisher::Publisher>(options);
  std::string error;
  ASSERT_TRUE(m_publisher->Start(error)) << error;
  SetCurlCaFile(m_publisher->caFile());
}

void PublisherTest::TearDown() {
  // A test may already have called Stop itself, so Stop has to accept a second call.
  if (m_publisher) m_publisher->Stop();
  SetCurlCaFile("");
}

std::string PublisherTest::Url(const std::string& listener, const std::string& path) const {
  return m_publisher->baseUrl(listener) + path;
}

Json::Value PublisherTest::Admin(const std::string& path) {
  Request r;
  r.url = Url("admin", path);
  const Reply reply = Fetch(r);
  // EXPECT is used because ASSERT needs a void function; SetScenario returns void and can use it.
  EXPECT_EQ(reply.status, 200) << path;
  return ParseJson(reply.body);
}

void PublisherTest::SetScenario(const std::string& json) {
  Request r;
  r.method = "POST";
  r.url = Url("admin", "/_admin/scenario");
  r.body = json;
  r.headers = {"Content-Type: application/json"};
  const Reply reply = Fetch(r);
  ASSERT_EQ(reply.status, 200) << reply.body;
}

}  // namespace publishertest
