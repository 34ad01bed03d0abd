/*
 * Prepares what the launcher-process tests run against, starts the processes and reads back what
 * they did. The sample trees are made on disk at the first request in a process, under a folder
 * lock, and later requests in that process get the same object. A test starts the publisher first,
 * because that start waits for deploy.conf, then starts the launcher in its own folder and polls
 * the publisher's admin address for events. HTTP and JSON failures come back as empty values, so a
 * poll treats them as "nothing seen yet" and tries again.
 */
#include "tests/launcherrun/launcherrun_support.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/configfile.h"
#include "platform/files.h"
#include "tests/support/listing.h"
#include "tests/support/net_util.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_bytes.h"

namespace fs = std::filesystem;

namespace launcherrun {

// A failed copy is recorded without ending the test: the folder is returned even if a file is
// missing from it.
std::string MakeLauncherFolder(const std::string& program, const std::string& name) {
  const std::string folder = testsupport::MakeTempDir("launcher") + "/";
  const std::vector<std::pair<std::string, std::string>> files = {
      {program, name}, {VARNEL_DOWNLOADER_LIB, "libdownloader.so"}, {VARNEL_SEVENZIP_LIB, "7z.so"}};
  for (const auto& file : files) {
    std::error_code ec;
    fs::copy_file(file.first, folder + file.second, ec);
    EXPECT_FALSE(ec) << file.first << ": " << ec.message();
    // The mode is set here, so the program can be executed whatever mode its source file had.
    chmod((folder + file.second).c_str(), 0755);
  }
  return folder;
}

const std::string& SampleGame() {
  // The lambda runs at the first call in the process and its result is kept, even after a failure:
  // the path is still returned and nothing is tried again.
  static const std::string dir = [] {
    const std::string out = VARNEL_SAMPLE_DIR;
    std::error_code ec;
    fs::create_directories(out, ec);
    // The lock is on the output folder itself, so the folder has to exist first. It is held until
    // the lambda returns, which covers the whole run of the publisher.
    platform::FolderLock lock(out, platform::FolderLock::Mode::Exclusive);
    testsupport::Child make;
    testsupport::Child::Options options;
    // The child's output goes to a folder of its own, which keeps it out of the tree that
    // MakeBigPackage links.
    options.outputPrefix = testsupport::MakeTempDir("make-sample") + "/make";
    const bool started = lock.locked() && make.Start({VARNEL_PUBLISHER, "make-sample-game", "--out", out}, options);
    if (!started || make.Wait(600000) != 0) ADD_FAILURE() << "sample game not made: " << make.Err();
    return out;
  }();
  return dir;
}

const Json::Value& SampleManifest() {
  // Calling SampleGame() inside the path makes sure the game has been generated before its
  // manifest is read.
  static const Json::Value manifest = ParseJson(testsupport::ReadFile(SampleGame() + "/manifest.json"));
  return manifest;
}

namespace {

// Declared early because MakeBigPackage hashes its archive; the definition is in the second
// unnamed namespace below, which is the same namespace within one source file.
std::string Md5Hex(const std::string& bytes);

constexpr int kBigPaks = 3;
// 32 << 20 is 33,554,432 bytes, so the three paks add 96 MiB to the 1.0.0 tree.
constexpr size_t kBigPakBytes = 32u << 20;

// Expects root and path to be set and the caller to hold the lock. It fills in tree, but the MD5
// and size go to big.json alone, from which the caller reads them.
bool MakeBigPackage(BigPackage& big) {
  const fs::path root = big.root;
  const fs::path stage = root / ".stage";
  std::error_code ec;
  // Removing hard links drops just these names, so the sample game's own files survive a rebuild.
  fs::remove_all(root, ec);
  fs::create_directories(root, ec);
  // The sample game, linked rather than copied.
  fs::copy(SampleGame(), root, fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
  if (ec) {
    ADD_FAILURE() << "linking the sample game: " << ec.message();
    return false;
  }
  // A real copy this time: the stage shares no file with the sample game, and it is deleted once
  // it has been packed and described.
  fs::copy(fs::path(SampleGame()) / "files" / "1.0.0", stage, fs::copy_options::recursive, ec);
  for (int i = 0; i < kBigPaks && !ec; ++i) {
    const std::string name = "Data/Paks/big" + std::to_string(i) + ".bin";
    if (!testsupport::WriteFile((stage / name).string(), testsupport::MakeTestBytes(kBigPakBytes, 7 + i))) return false;
  }
  // The leading "/" has to go: joining a path with an absolute one discards the left side, and
  // "/game/big/..." would then point at the file system's root.
  const fs::path archive = root / big.path.substr(1);
  fs::create_directories(archive.parent_path(), ec);
  testsupport::Child zip;
  testsupport::Child::Options options;
  // Packing "." from inside the stage gives entry names relative to it, the same form that
  // DescribeTree records.
  options.cwd = stage.string();
  // The output files lie in root, outside the stage, so 7zz does not pack its own output.
  options.outputPrefix = root.string() + "/7zz";
  if (!zip.Start({"7zz", "a", "-t7z", "-mx=1", "-bd", "-bso0", "-bsp0", archive.string(), "."}, options) ||
      zip.Wait(600000) != 0) {
    ADD_FAILURE() << "7zz: " << zip.Err();
    return false;
  }
  // The tree has to be described before the next line deletes the stage.
  big.tree = DescribeTree(stage.string());
  fs::remove_all(stage, ec);
  std::string lines;
  for (const std::string& line : big.tree) lines += line + "\n";
  const std::string bytes = testsupport::ReadFile(archive.string());
  // big.json is written last, and only if the tree list was written. Since root was emptied at the
  // start, its presence marks a finished package.
  return testsupport::WriteFile(root.string() + "/big-tree.txt", lines) &&
         testsupport::WriteFile(root.string() + "/big.json",
                                "{\"md5\":\"" + Md5Hex(bytes) + "\",\"size\":" + std::to_string(bytes.size()) + "}\n");
}

}  // namespace

// The strings are inserted without escaping, so path and md5 must not contain quotes or
// backslashes. The size is written as a JSON number, without quotes.
std::string BigPackage::OverrideJson() const {
  return R"({"package_override":{"path":")" + path + R"(","md5":")" + md5 + R"(","size":)" + std::to_string(size) +
         "}}";
}

// If the package cannot be made, the result has an empty md5 and size 0, and it is kept for the
// rest of the process.
const BigPackage& SampleBigPackage() {
  static const BigPackage big = [] {
    BigPackage b;
    b.root = std::string(VARNEL_SAMPLE_DIR) + "-big";
    b.path = "/game/big/Sablethorn_1.0.0_big.7z";
    std::error_code ec;
    fs::create_directories(b.root, ec);
    // The lock folder stands beside root because MakeBigPackage removes root entirely, which would
    // delete a lock folder inside it.
    const std::string lockFolder = b.root + ".lock";
    fs::create_directories(lockFolder, ec);
    // SampleGame() may take its own lock while this one is held. It does not ask for this one, so
    // the two are taken in one order and cannot deadlock.
    platform::FolderLock lock(lockFolder, platform::FolderLock::Mode::Exclusive);
    Json::Value made = ParseJson(testsupport::ReadFile(b.root + "/big.json"));
    // Made again when the sample game was made after it.
    std::error_code e1, e2;
    // A missing or broken big.json parses to null and counts as stale at once. Otherwise the times
    // decide: a manifest from 12:05 against a big.json from 12:00 means a rebuild. A time that
    // cannot be read also counts as stale.
    const bool stale =
        !made.isObject() ||
        fs::last_write_time(SampleGame() + "/manifest.json", e1) > fs::last_write_time(b.root + "/big.json", e2) ||
        e1 || e2;
    if (stale && (!lock.locked() || !MakeBigPackage(b))) return b;
    // Read again because a rebuild leaves its values in the file; new and reused packages are
    // loaded the same way from here on.
    made = ParseJson(testsupport::ReadFile(b.root + "/big.json"));
    b.md5 = made["md5"].asString();
    b.size = made["size"].asInt64();
    // A rebuild has already filled the list, and without this each entry would appear twice.
    b.tree.clear();
    const std::string lines = testsupport::ReadFile(b.root + "/big-tree.txt");
    // Takes the text before each newline: "a\nb\n" gives "a" and "b", and the search from index 4
    // finds nothing and ends the loop.
    for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
      b.tree.push_back(lines.substr(at, end - at));
    return b;
  }();
  return big;
}

// LC_ALL and LC_MESSAGES take precedence over LANG, so they must be unset for the LANG given in
// StartHeadless to choose the language.
std::vector<std::string> HeadlessUnsetEnv() { return {"DISPLAY", "LC_ALL", "LC_MESSAGES", "WAYLAND_DISPLAY"}; }

namespace {

// libcurl may deliver one body in several pieces, hence the append. Returning any count other than
// the one received would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    // The high half comes first, so the byte 0x4f becomes "4f"; the 16 bytes of an MD5 give 32
    // characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace

Reply Http(const std::string& url, const std::string& postBody, bool post) {
  // A static initialiser runs once even when threads race here, so the global set-up is finished
  // before the first handle is created.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
  Reply reply;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  // Keeps libcurl from using signals for its timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_slist* headers = nullptr;
  if (post) {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the text; postBody outlives the transfer because
    // the caller holds it during the call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody.c_str());
  }
  // Success here means that a response arrived, whatever its code: a 404 keeps its status and
  // body. A broken transfer leaves status 0, and a partial body is dropped.
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  } else {
    reply.body.clear();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

// Text that does not parse gives a null value, which callers detect with isObject() or read as an
// empty list.
Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return Json::Value();
  return value;
}

// Stops the server even when a failed ASSERT leaves the test early.
PublisherProcess::~PublisherProcess() { Stop(); }

bool PublisherProcess::Start(const std::string& preset, const std::string& deployConf,
                             const std::vector<std::string>& extraArgs, const std::string& root) {
  // Each start gets a new folder, so a state.json from an earlier run cannot be taken for this
  // one's.
  m_stateDir = testsupport::MakeTempDir("publisher");
  const std::string served = root.empty() ? SampleGame() : root;
  std::vector<std::string> argv = {VARNEL_PUBLISHER, "serve",    "--root", served,          "--state",
                                   m_stateDir,       "--preset", preset,   "--deploy-conf", deployConf};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  testsupport::Child::Options options;
  options.outputPrefix = m_stateDir + "/serve";
  m_child = std::make_unique<testsupport::Child>();
  if (!m_child->Start(argv, options)) return false;
  // state.json appears once every listener is up; deploy.conf is written
  // (renamed in whole) after it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    m_state = ParseJson(testsupport::ReadFile(m_stateDir + "/state.json"));
    // This tests existence alone: a deployConf left by an earlier run satisfies it at once, and an
    // empty name means there is nothing to wait for.
    const bool confWritten = deployConf.empty() || access(deployConf.c_str(), F_OK) == 0;
    if (m_state.isObject() && m_state["urls"].isObject() && confWritten) return true;
    if (kill(m_child->pid(), 0) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The child is kept after a failed wait, so Stop or the destructor still ends it.
  ADD_FAILURE() << "publisher did not start: " << m_child->Err();
  return false;
}

// Can be called again: once the child is reset, the first line returns. m_state is kept, so Url
// still gives the old addresses.
void PublisherProcess::Stop() {
  if (!m_child) return;
  kill(m_child->pid(), SIGTERM);
  m_child->Wait(20000);
  m_child.reset();
}

// An unknown listener, or a call before Start, gives "" because reading a missing member of a
// const value yields null.
std::string PublisherProcess::Url(const std::string& listener) const { return m_state["urls"][listener].asString(); }

Json::Value PublisherProcess::Admin(const std::string& path) const { return ParseJson(Http(Url("admin") + path).body); }

bool PublisherProcess::SetScenario(const std::string& json) const {
  return Http(Url("admin") + "/_admin/scenario", json, true).status == 200;
}

std::unique_ptr<testsupport::Child> StartHeadless(const std::string& folder, const std::string& name,
                                                  const std::string& outputPrefix,
                                                  const std::vector<std::string>& args) {
  testsupport::Child::Options options;
  options.cwd = folder;
  options.outputPrefix = outputPrefix;
  options.env = {{"LANG", "en_US.UTF-8"},
                 {"ASAN_OPTIONS", "handle_segv=0:handle_sigfpe=0:handle_abort=0:detect_leaks=0"}};
  options.unsetEnv = HeadlessUnsetEnv();
  // The parts are simply joined, so folder must end with "/".
  std::vector<std::string> argv = {folder + name};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = std::make_unique<testsupport::Child>();
  EXPECT_TRUE(child->Start(argv, options)) << argv[0];
  return child;
}

// With five events, from = 3 gives the last two; an index at or past the end gives an empty array.
Json::Value EventsFrom(const Json::Value& events, size_t from) {
  Json::Value out(Json::arrayValue);
  for (Json::ArrayIndex i = static_cast<Json::ArrayIndex>(from); i < events.size(); ++i) out.append(events[i]);
  return out;
}

// Every poll fetches the whole list and cuts it at from. Passing the count seen before an action
// keeps an older event with the same code from ending the wait.
bool WaitForStatus(const PublisherProcess& publisher, int code, int timeoutMs, size_t from) {
  return testsupport::WaitUntil(
      [&] {
        const std::vector<int> codes = StatusCodes(EventsFrom(publisher.Events(), from));
        return std::find(codes.begin(), codes.end(), code) != codes.end();
      },
      std::chrono::milliseconds(timeoutMs));
}

bool WaitForEvent(const PublisherProcess& publisher, const std::string& eventId, int timeoutMs, size_t from) {
  return testsupport::WaitUntil([&] { return HasEvent(EventsFrom(publisher.Events(), from), eventId); },
                                std::chrono::milliseconds(timeoutMs));
}

std::vector<Status> Statuses(const Json::Value& events) {
  std::vector<Status> out;
  for (const Json::Value& event : events) {
    if (event["event_id"].asString() != "launcher_mainInterface.0.show") continue;
    const Json::Value& ext = event["extensions"];
    // Events whose extensions are absent or not an object carry no status and are skipped.
    if (!ext.isObject()) continue;
    out.push_back({ext["status"].asInt(), ext["status_msg"].asString()});
  }
  return out;
}

std::vector<int> StatusCodes(const Json::Value& events) {
  std::vector<int> codes;
  for (const Status& status : Statuses(events)) codes.push_back(status.code);
  return codes;
}

bool HasEvent(const Json::Value& events, const std::string& eventId) {
  for (const Json::Value& event : events) {
    if (event["event_id"].asString() == eventId) return true;
  }
  return false;
}

bool WriteAutoDownloadSettings(const std::string& gameFolder) {
  return testsupport::WriteFile(
      CConfigFile::SettingsFilePath(),
      "[FEATURE_DOWN]\nEnableAutoDown=1\nReserveGameSwitch=1\nAutoDownPath=" + gameFolder + "\n");
}

std::vector<std::string> DescribeTree(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // Links to folders are not entered. An unreadable root sets ec and gives the end iterator, hence
  // the empty list.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root, ec).string();
    // lstat looks at a link itself; with stat, the S_ISLNK test below could not be true.
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    char mode[8];
    // The mask drops the file type: 0100644 becomes "0644". Four digits and the terminator fit in
    // the buffer.
    snprintf(mode, sizeof(mode), "%04o", st.st_mode & 07777);
    if (S_ISDIR(st.st_mode)) {
      // Folder modes and sizes are left out, so trees that differ in nothing else compare equal.
      out.push_back(relative + " dir");
    } else {
      const std::string kind = S_ISLNK(st.st_mode) ? " link " : " ";
      out.push_back(relative + kind + mode + " " + std::to_string(st.st_size) + " " +
                    Md5Hex(testsupport::ReadFile(it->path().string())));
    }
  }
  // Directory order is unspecified; sorting lets two lists be compared directly.
  std::sort(out.begin(), out.end());
  return out;
}

std::string LauncherLog(const std::string& folder) {
  std::string log;
  for (const std::string& name : testsupport::ListFolder(folder + "LauncherLog")) {
    // The length test comes first because size() - 4 would wrap around for a shorter name and
    // compare would throw.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
      log += testsupport::ReadFile(folder + "LauncherLog/" + name);
  }
  return log;
}

}  // namespace launcherrun
