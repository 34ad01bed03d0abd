// The sample game "Sablethorn": versions 1.0.0 and 1.1.0 as folder trees, full
// and differential 7z packages, repair lists, launcher installers and a
// manifest, generated deterministically into the CDN folder.
//
// Layout under the output folder (the CDN root; the mirror serves the same):
//   files/<v>/...                                 the version's tree (repair downloads)
//   game/full/Sablethorn_<v>_full.7z              full packages
//   game/diff/Sablethorn_1.0.0_1.1.0_sdk_diff.7z  changed and added files (also ..._diff.7z)
//   repair/<v>/version_files.json                 repair list
//   repair-hostile/<v>/version_files.json         the same plus hostile entries
//   launcher/SablethornLauncherSetup_1.7.0.run    installer; launcher/tampered/ the copy with one byte changed
//   game/bench/Sablethorn_bench_full.7z           with --bench-mib only
//   manifest.json
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace publisher {

extern const char* const kGameVersions[2];  // "1.0.0", "1.1.0"

struct SampleGameOptions {
  std::string outDir;
  uint32_t seed = 1;
  int benchMib = 0;             // 0 = no bench package
  std::string gameProgram;      // the built game program (ELF)
  std::string installerScript;  // installer/launcher-setup.sh
};

struct FileEntry {
  int64_t size = 0;
  std::string md5;  // lower case
  int mode = 0644;
};

struct PackageEntry {
  std::string md5;  // lower case
  int64_t size = 0;
  int64_t uncompressedSize = 0;  // sum of its files
};

struct Manifest {
  int generator = 0;
  uint32_t seed = 0;
  int benchMib = 0;
  std::string gameProgramMd5;
  std::map<std::string, std::map<std::string, FileEntry>> files;  // version -> relative path -> entry
  std::map<std::string, PackageEntry> packages;                   // CDN path without the leading "/"
  std::string installerMd5, tamperedInstallerMd5;
  int64_t installerSize = 0;
};

std::string FullPackagePath(const std::string& version);
std::string DiffPackagePath(bool sdk);
std::string InstallerPath(bool tampered);
extern const char* const kBenchPackagePath;

// The hostile entries the hostile repair list adds.
const std::vector<std::string>& HostileRepairEntries();

// Generates (or keeps, when manifest.json says generator, seed, bench size and
// game program are unchanged) the sample game. False with a reason on failure.
bool MakeSampleGame(const SampleGameOptions& options, std::string& error, bool* regenerated = nullptr);

bool LoadManifest(const std::string& outDir, Manifest& manifest, std::string& error);

}  // namespace publisher
