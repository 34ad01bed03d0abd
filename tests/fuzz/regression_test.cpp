// Every kept input of every fuzz target (seeds and the inputs that once crashed
// a reader) goes through its reader again in the normal builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_targets.h"

namespace {

// The folder is both the input directory's name and the test's name suffix, so it must be unique
// and keep to letters and digits.
struct Reader {
  const char* folder;
  int (*entry)(const uint8_t*, size_t);
};

// A new target needs a row here and a folder with at least one kept input, or its inputs are not
// replayed.
const Reader kReaders[] = {
    {"registryfile", fuzz::RegistryFile},
    {"firewallstore", fuzz::FirewallStore},
    {"languagetable", fuzz::LanguageTable},
    {"skinindex", fuzz::SkinIndex},
    {"layout", fuzz::Layout},
    {"cloudreply", fuzz::CloudReply},
    {"adextparams", fuzz::AdExtParams},
    {"packagerecord", fuzz::PackageRecord},
    {"versionanswer", fuzz::VersionAnswer},
    {"repairlist", fuzz::RepairList},
    {"launcherinfo", fuzz::LauncherInfo},
    {"nettryconfig", fuzz::NetTryConfig},
    {"downloadedpicture", fuzz::DownloadedPicture},
};

// Names the reader in test listings.
void PrintTo(const Reader& reader, std::ostream* out) { *out << reader.folder; }

class KeptInputs : public ::testing::TestWithParam<Reader> {};

TEST_P(KeptInputs, EachReadsWithoutFault) {
  const std::filesystem::path folder = std::filesystem::path(VARNEL_FUZZ_INPUTS) / GetParam().folder;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes each run replay the inputs in the same order.
  std::sort(files.begin(), files.end());
  // An empty folder fails instead of passing with nothing read. A missing one fails earlier, when
  // directory_iterator throws.
  ASSERT_FALSE(files.empty()) << folder;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The entries return 0 for refused input too, so the real check is that the reader comes back
    // at all; the trace above names the file if the value is wrong.
    EXPECT_EQ(GetParam().entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, KeptInputs, ::testing::ValuesIn(kReaders),
                         [](const ::testing::TestParamInfo<Reader>& info) { return std::string(info.param.folder); });

}  // namespace
