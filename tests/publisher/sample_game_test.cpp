// The sample game: deterministic output, packages that extract to their
// trees, a diff that upgrades 1.0.0 to 1.1.0, repair lists that match.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "platform/files.h"
#include "tests/publisher/publisher_fixture.h"
#include "tests/support/temp_home.h"
#include "tools/publisher/sign_check.h"

namespace fs = std::filesystem;
using namespace publishertest;

namespace {

// Checks the generated sample game on disk, without starting a publisher. Packages are unpacked
// with the 7z command line tool through RunCommand, and Snapshot turns a folder into a map, so
// whole trees are compared with one equality. The tests read the shared game, and one also
// generates a fresh copy to compare with it. Quote makes a string one shell word by closing the
// quotes around an apostrophe, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a command line; returns its standard output, status in *status.
std::string RunCommand(const std::string& command, int* status = nullptr) {
  // Standard error is merged into the output, so a tool's messages reach the failure text. If the
  // shell cannot be started, the result is empty and *status is left alone, which is why callers
  // preset it to -1. Otherwise it holds the raw value from pclose, to be read with WEXITSTATUS.
  std::string out;
  FILE* pipe = popen(("LC_ALL=C.UTF-8 " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  const int rc = pclose(pipe);
  if (status != nullptr) *status = rc;
  return out;
}

std::string FileMd5(const fs::path& p) {
  std::string bytes;
  platform::ReadFileBytes(p.string(), bytes);
  return publisher::Md5Hex(bytes);
}

// Relative path -> "md5 mode" of every regular file, and the folders.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    struct stat st {};
    // lstat describes a link itself rather than its target.
    lstat(it->path().c_str(), &st);
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", st.st_mode & 07777);
    // Folders are recorded by presence alone, so their modes are not compared, but a missing or
    // extra folder still shows up as a difference.
    out[rel] = it->is_directory() ? "dir" : FileMd5(it->path()) + " " + mode;
  }
  return out;
}

// Without a target folder a new temporary one is made. With one, the archive is laid over what is
// there, and -y answers the overwrite questions that would otherwise wait for input.
fs::path Extract(const fs::path& archive, const std::string& hint, const fs::path& into = {}) {
  const fs::path out = into.empty() ? fs::path(testsupport::MakeTempDir(hint)) : into;
  int status = -1;
  const std::string log =
      RunCommand("7z x -y -bd " + Quote("-o" + out.string()) + " " + Quote(archive.string()), &status);
  EXPECT_EQ(status, 0) << log;
  return out;
}

}  // namespace

TEST(SampleGameTest, TwoGenerationsAreIdenticalAndListNonAsciiNames) {
  // The build tree's shared generation and a fresh one.
  const std::string a = testsupport::MakeTempDir("gen"), b = SharedSampleGame();
  std::string error;
  bool regenerated = false;
  ASSERT_TRUE(publisher::MakeSampleGame(SampleOptions(a), error, &regenerated)) << error;
  EXPECT_TRUE(regenerated);
  EXPECT_EQ(testsupport::ReadFile(a + "/manifest.json"), testsupport::ReadFile(b + "/manifest.json"));
  publisher::Manifest m;
  ASSERT_TRUE(publisher::LoadManifest(a, m, error)) << error;
  ASSERT_EQ(m.packages.size(), 4u);
  for (const auto& p : m.packages) {
    SCOPED_TRACE(p.first);
    // Matching the shared copy shows that the archive bytes are reproducible; the next check shows
    // that the manifest describes them correctly.
    EXPECT_EQ(FileMd5(fs::path(a) / p.first), FileMd5(fs::path(b) / p.first));
    EXPECT_EQ(FileMd5(fs::path(a) / p.first), p.second.md5);
  }
  struct stat st {};
  ASSERT_EQ(stat((a + "/files/1.0.0/Sablethorn").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions. The program must be executable
  // because it is started directly from this tree.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // A second run over the same folder keeps it.
  ASSERT_TRUE(publisher::MakeSampleGame(SampleOptions(a), error, &regenerated)) << error;
  // The flag was true after the first run, so the second call must have set it to false.
  EXPECT_FALSE(regenerated);
  const std::string listing = RunCommand("7z l " + Quote(a + "/" + publisher::FullPackagePath("1.0.0")));
  // The names cover a space, Chinese characters, accented letters and an emoji that takes four
  // bytes in UTF-8.
  for (const char* name : {"数据/地图 1.bin", "Données/éléphant.txt", "Data/🗡 sword.txt", "Saved"}) {
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
  }
}

TEST(SampleGameTest, PackagesExtractToTheirTreesAndTheDiffUpgrades) {
  const fs::path root = SharedSampleGame();
  for (const char* version : publisher::kGameVersions) {
    SCOPED_TRACE(version);
    const fs::path out = Extract(root / publisher::FullPackagePath(version), "full");
    EXPECT_EQ(Snapshot(out), Snapshot(root / "files" / version));
  }
  const fs::path diff = Extract(root / publisher::DiffPackagePath(true), "diff");
  std::map<std::string, std::string> inDiff;
  for (const auto& e : Snapshot(diff)) {
    // Folders are left out because unpacking Data/config.txt also creates Data, which is not a
    // change of its own.
    if (e.second != "dir") inDiff[e.first] = e.second;
  }
  // Just the keys matter here. Equal sizes and every key present together mean that the two sets
  // of names are the same.
  const std::map<std::string, std::string> expected = {
      {"Data/config.txt", ""}, {"Data/Paks/pak0.bin", ""}, {"Data/new.txt", ""}};
  ASSERT_EQ(inDiff.size(), expected.size());
  for (const auto& e : expected) EXPECT_EQ(inDiff.count(e.first), 1u) << e.first;
  EXPECT_EQ(FileMd5(root / publisher::DiffPackagePath(true)), FileMd5(root / publisher::DiffPackagePath(false)));

  // 1.0.0 plus the diff is 1.1.0.
  const fs::path upgraded = Extract(root / publisher::FullPackagePath("1.0.0"), "upgrade");
  // The order matters: the diff must replace the 1.0.0 files. Unpacking can add or replace but not
  // delete, so equality also shows that 1.1.0 drops nothing from 1.0.0.
  Extract(root / publisher::DiffPackagePath(true), "", upgraded);
  EXPECT_EQ(Snapshot(upgraded), Snapshot(root / "files" / "1.1.0"));
  EXPECT_EQ(testsupport::ReadFile((upgraded / "Data/config.txt").string()), "version=1.1.0\n");
}

TEST(SampleGameTest, RepairListsMatchTheServedFiles) {
  const fs::path root = SharedSampleGame();
  for (const char* version : publisher::kGameVersions) {
    SCOPED_TRACE(version);
    const Json::Value list =
        ParseJson(testsupport::ReadFile((root / "repair" / version / "version_files.json").string()));
    ASSERT_TRUE(list["version_files"].isArray());
    EXPECT_EQ(list["game_version"].asString(), version);
    std::set<std::string> listed;
    for (const Json::Value& e : list["version_files"]) {
      const std::string file = e["file"].asString();
      listed.insert(file);
      EXPECT_EQ(file.find('\\'), std::string::npos);
      const fs::path served = root / "files" / version / fs::u8path(file);
      // The list holds MD5s in upper case, while Md5Hex gives lower case.
      std::string upper = FileMd5(served);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(e["md5"].asString(), upper) << file;
      EXPECT_EQ(e["size"].asInt64(), static_cast<int64_t>(fs::file_size(served))) << file;
      EXPECT_TRUE(e["timestamp"].isIntegral());
    }
    // Every file of the tree, nothing the launcher writes.
    std::set<std::string> tree;
    for (const auto& e : Snapshot(root / "files" / version)) {
      if (e.second != "dir") tree.insert(e.first);
    }
    // Set equality catches both a served file that is not listed and a listed name that is not in
    // the tree.
    EXPECT_EQ(listed, tree);
    EXPECT_EQ(listed.count("version_files.json"), 0u);

    const Json::Value hostile =
        ParseJson(testsupport::ReadFile((root / "repair-hostile" / version / "version_files.json").string()));
    std::vector<std::string> extras;
    for (const Json::Value& e : hostile["version_files"]) {
      if (listed.count(e["file"].asString()) == 0) extras.push_back(e["file"].asString());
    }
    // The vectors are compared in order, so the added entries must appear in the sequence
    // HostileRepairEntries gives.
    EXPECT_EQ(extras, publisher::HostileRepairEntries());
    // Shows that the ordinary entries were kept: with 10 normal and 3 added entries, the list must
    // hold 13.
    EXPECT_EQ(hostile["version_files"].size(), list["version_files"].size() + extras.size());
  }
}

TEST(SampleGameTest, GameProgramReportsItsVersionAndHowItStarted) {
  const fs::path root = SharedSampleGame();
  const std::string marker = testsupport::MakeTempDir("marker") + "/marker.txt";
  int status = -1;
  const std::string out =
      RunCommand("cd /tmp && SABLETHORN_RUN_MS=0 SABLETHORN_EXIT=7 SABLETHORN_MARKER=" + Quote(marker) + " " +
                     Quote((root / "files/1.1.0/Sablethorn").string()) + " one",
                 &status);
  // An exact match also means the program wrote nothing to standard error, since RunCommand merges
  // the two. Its start details go to the marker file instead.
  EXPECT_EQ(out, "Sablethorn 1.1.0 running\n");
  // An exit code of 7 comes back from pclose inside a wait status, so it has to be unpacked.
  EXPECT_EQ(WEXITSTATUS(status), 7);
  const std::string record = testsupport::ReadFile(marker);
  EXPECT_NE(record.find("argv[1]=one"), std::string::npos) << record;
  EXPECT_NE(record.find("cwd=/tmp"), std::string::npos) << record;
  EXPECT_NE(record.find("fds=0,1,2"), std::string::npos) << record;
}
